// A status reply as the monitors read it into their reply buffer (USB) or
// from the socket (network), split into its status lines. The reply never
// runs past the buffer or its first zero byte, and each status line is a
// piece of the reply between carriage returns that holds a code, in reply
// order, a few of them at most.
#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "printer_replies.h"

using namespace krv::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The read buffer as the USB cycle fills it: cleared, then the bytes read,
  // at most the whole buffer. A full buffer has no zero byte to stop at.
  std::vector<unsigned char> buffer(kReplyBufferSize, 0);
  const std::size_t got = std::min<std::size_t>(size, kReplyBufferSize);
  std::copy(data, data + got, buffer.begin());
  const QByteArray reply = replyOfBuffer(buffer.data(), kReplyBufferSize);
  KRV_FUZZ_CHECK(reply.size() <= kReplyBufferSize, "reply within the buffer");
  KRV_FUZZ_CHECK(!reply.contains('\0'), "reply ends at the first zero byte");
  KRV_FUZZ_CHECK(std::memcmp(reply.constData(), buffer.data(), std::size_t(reply.size())) == 0,
                 "reply is the buffer's start");

  const QList<QByteArray> lines = statusLines(reply);
  KRV_FUZZ_CHECK(lines.size() <= reply.count('\r') + 1, "at most one line per piece");
  KRV_FUZZ_CHECK(lines.size() <= kMaxStatusLinesPerReply, "a few status lines per reply");
  int from = 0;
  for (const QByteArray& line : lines) {
    KRV_FUZZ_CHECK(line.contains("CODE=") && !line.contains('\r'), "a status line is a piece with a code");
    const int at = reply.indexOf(line, from);
    KRV_FUZZ_CHECK(at >= 0, "lines in reply order");
    from = at + line.size();
  }
  return 0;
}
