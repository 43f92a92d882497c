// Texts and image headers from the printer application's clients: whatever
// bytes arrive, a cleaned text is UTF-8 without control characters within
// its length (cleaning it again changes nothing), and a PNG or JPEG header
// gives a size only for its own signature.
#include <cstring>
#include <string>

#include "client_limits.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  krv::fuzz::Input in(data, size);
  const std::size_t max = in.byte();
  const std::string_view text = in.field();
  const std::string clean = krv::app::cleanClientText(text, max);
  KRV_FUZZ_CHECK(clean.size() <= max, "within its length");
  for (const char c : clean)
    KRV_FUZZ_CHECK(!krv::fuzz::isControl(static_cast<unsigned char>(c)), "no control character");
  KRV_FUZZ_CHECK(krv::app::isCleanClientText(clean, max), "cleaning twice changes nothing");
  const std::string whole = krv::app::cleanClientText(text, text.size());
  KRV_FUZZ_CHECK(whole.compare(0, clean.size(), clean) == 0, "a cut keeps the beginning");
  const std::optional<krv::app::ImageSize> png = krv::app::pngHeaderSize(data, size);
  if (png) KRV_FUZZ_CHECK(size >= 26 && std::memcmp(data + 1, "PNG", 3) == 0, "a size only from a PNG header");
  if (png) (void)krv::app::imageProblem(*png);
  const std::optional<krv::app::ImageSize> jpeg = krv::app::jpegHeaderSize(data, size);
  if (jpeg) KRV_FUZZ_CHECK(size >= 12 && data[0] == 0xFF && data[1] == 0xD8, "a size only from a JPEG header");
  return 0;
}
