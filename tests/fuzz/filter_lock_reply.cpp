// What the printer answers to the lock query, as the back channel delivers
// it: in one read, or cut in two where TCP may cut it. A reply cut inside or
// right after "CODE=" is read on before it is parsed, and then parses as the
// whole reply does. The answer and the code agree: granted is code 1, busy
// code 2, no answer code 255, and a code that is read again is none of those.
#include <string>
#include <string_view>

#include "filter_core.h"
#include "fuzz_input.h"
#include "print_job.h"

using namespace krv::filter;
using krv::fuzz::Input;

namespace {

void checkAgrees(const LockParse& p) {
  switch (p.answer) {
    case LockAnswer::Granted: KRV_FUZZ_CHECK(p.code == 1, "granted is code 1"); break;
    case LockAnswer::Busy: KRV_FUZZ_CHECK(p.code == 2, "busy is code 2"); break;
    case LockAnswer::NoAnswer: KRV_FUZZ_CHECK(p.code == 255, "no answer is code 255"); break;
    case LockAnswer::ReadAgain:
      KRV_FUZZ_CHECK(p.code != 1 && p.code != 2 && p.code != 255, "read again on another code");
      break;
  }
  KRV_FUZZ_CHECK(p.code >= 0 && p.code <= 99999, "a code of at most five digits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  static const int kCarried[] = {255, 12, 10001, 2};
  const int before = in.pick(kCarried);
  const std::size_t cut = in.byte();
  // The reply buffer holds at most kLockReplySize - 1 bytes and a zero byte.
  const std::string reply(in.rest().substr(0, kLockReplySize - 1));
  const LockParse whole = parseLockReply(reply.c_str(), before);
  checkAgrees(whole);

  // The first read ends at `cut`; a cut inside the marker or just after it
  // is what the filter reads on for.
  if (cut == 0 || cut >= reply.size()) return 0;
  const std::string_view first(reply.data(), cut);
  static constexpr std::string_view kMarker = "CODE=";
  for (std::size_t from = cut > kMarker.size() ? cut - kMarker.size() : 0; from < cut; ++from) {
    if (std::string_view(reply).substr(from, kMarker.size()) == kMarker) {
      KRV_FUZZ_CHECK(krv::job::lockReplyCutShort(first), "a reply cut at its marker is read on");
    }
  }
  if (!krv::job::lockReplyCutShort(first)) checkAgrees(parseLockReply(std::string(first).c_str(), before));
  return 0;
}
