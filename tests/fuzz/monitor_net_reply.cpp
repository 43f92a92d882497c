// status-monitor-net's reply as the connection delivers it, in pieces of any
// size, with a cycle ending it at any point. Each reply handed on is what
// arrived since the last one, cut at the limit, and goes through the parse
// the cycle runs on it.
#include <QBuffer>
#include <QByteArray>

#include "fuzz_input.h"
#include "printer_replies.h"
#include "reply_collector.h"

using namespace krv::monitor;
using krv::fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  QByteArray pending;  // what arrived since the last reply was handed on
  ReplyCollector collector(nullptr, [&](const QByteArray& reply) {
    KRV_FUZZ_CHECK(reply.size() <= kNetReplyLimit, "a reply within the limit");
    KRV_FUZZ_CHECK(reply == pending.left(kNetReplyLimit), "the reply is what arrived, cut at the limit");
    pending.clear();
    KRV_FUZZ_CHECK(statusLines(reply).size() <= kMaxStatusLinesPerReply, "a few status lines per reply");
    lastTonerLevel(tonerPieces(QString::fromUtf8(reply)));
  });
  // Pieces: a length byte, a byte that repeats the piece (a flooding printer:
  // up to 128 KiB) and may end the reply after it, then the piece's bytes.
  int fed = 0;
  while (!in.rest().empty() && fed < 4 * kNetReplyLimit) {
    const std::size_t length = in.byte();
    const std::uint8_t how = in.byte();
    const std::string_view bytes = in.rest().substr(0, length);
    for (std::size_t i = 0; i < bytes.size(); ++i) in.byte();
    QByteArray piece(bytes.data(), int(bytes.size()));
    if ((how & 0x80) && !piece.isEmpty()) piece = piece.repeated(((how & 0x3f) + 1) * 2048 / piece.size() + 1);
    fed += piece.size();
    QBuffer device(&piece);
    device.open(QIODevice::ReadOnly);
    pending.append(piece);
    const qint64 taken = collector.take(&device);
    KRV_FUZZ_CHECK(taken == piece.size(), "every byte taken, kept or discarded");
    if (how & 0x40) collector.finish();
  }
  collector.finish();
  KRV_FUZZ_CHECK(!collector.collecting() && pending.isEmpty(), "what arrived is handed on when the cycle ends");
  return 0;
}
