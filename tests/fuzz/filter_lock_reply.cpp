// What the printer answers to the lock query, as the back channel delivers
// it. The answer and the code agree: granted is code 1, busy code 2, no
// answer code 255, and a code that is read again is none of those.
#include <string>

#include "filter_core.h"
#include "fuzz_input.h"

using namespace krv::filter;
using krv::fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  static const int kCarried[] = {255, 12, 10001, 2};
  const int before = in.pick(kCarried);
  // The reply buffer holds at most kLockReplySize - 1 bytes and a zero byte.
  std::string reply(in.rest().substr(0, kLockReplySize - 1));
  const LockParse p = parseLockReply(reply.c_str(), before);
  switch (p.answer) {
    case LockAnswer::Granted: KRV_FUZZ_CHECK(p.code == 1, "granted is code 1"); break;
    case LockAnswer::Busy: KRV_FUZZ_CHECK(p.code == 2, "busy is code 2"); break;
    case LockAnswer::NoAnswer: KRV_FUZZ_CHECK(p.code == 255, "no answer is code 255"); break;
    case LockAnswer::ReadAgain:
      KRV_FUZZ_CHECK(p.code != 1 && p.code != 2 && p.code != 255, "read again on another code");
      break;
  }
  KRV_FUZZ_CHECK(p.code >= 0 && p.code <= 99999, "a code of at most five digits");
  return 0;
}
