// What the printer sends on the back channel while pages stream: the filter
// puts it on one developer line of its standard error. Whatever the bytes,
// that is exactly one line, the DEBUG line, so none of them can start a line
// cupsd acts on (STATE:, ATTR:, PPD:, INFO:).
#include <algorithm>
#include <cstring>
#include <string>

#include "filter_core.h"
#include "fuzz_input.h"

using namespace krv::filter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The relay buffer holds at most kRelaySize - 1 bytes, read as a C string.
  const std::string buffer(reinterpret_cast<const char*>(data), std::min(size, kRelaySize - 1));
  const std::string line = relayDataText(buffer.c_str());
  static const std::string kPrefix = "[VESK-KRV610MX] DEBUG: data = ";
  KRV_FUZZ_CHECK(line.compare(0, kPrefix.size(), kPrefix) == 0, "the DEBUG line's prefix");
  KRV_FUZZ_CHECK(line.size() == kPrefix.size() + std::strlen(buffer.c_str()), "every byte kept");
  for (const char c : line)
    KRV_FUZZ_CHECK(!krv::fuzz::isControl(static_cast<unsigned char>(c)), "no control byte: one line");
  return 0;
}
