/*
 * Checks and trims data from outside before the rest of the program uses it, with functions that
 * depend only on their arguments. Text is decoded one UTF-8 sequence at a time and rebuilt from
 * the sequences that pass. For images, the PNG and JPEG readers take the size from the header
 * bytes alone, and imageProblem then judges that size, so a decision is possible before anything
 * is decoded. Settings that cannot be used fall back to a default instead of raising an error.
 */
#include "client_limits.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <cups/cups.h>

namespace krv::app {

namespace {

// Length of the valid UTF-8 sequence at text[i] (0 when invalid) and its code point.
std::size_t utf8Sequence(std::string_view text, std::size_t i, char32_t& cp) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and fail
  // the comparisons below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  std::size_t length = 0;
  char32_t min = 0;
  // The lead byte gives the length, the top bits of the code point and the smallest value that
  // needs this length. E2 82 AC, for example, starts with cp = 2 and grows to 0x82, then 0x20AC.
  if ((b & 0xE0) == 0xC0) {
    length = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop, which would otherwise read past the end of a sequence cut short.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below its minimum of 0x80), values beyond Unicode
  // and UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::string cleanClientText(std::string_view text, std::size_t maxBytes) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = utf8Sequence(text, i, cp);
    if (n == 0) {  // not UTF-8: the byte is dropped
      ++i;
      continue;
    }
    if (!isControl(cp)) {
      // Stops instead of skipping, so that no shorter character from further on slips in: "abc"
      // and a three-byte character with maxBytes 4 give "abc".
      if (out.size() + n > maxBytes) break;
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

bool isCleanClientText(std::string_view text, std::size_t maxBytes) {
  return cleanClientText(text, maxBytes) == text;
}

bool adminPasswordMatches(std::string_view stored, std::string_view password) {
  const std::size_t tilde = stored.find('~');
  // Without a nonce before the tilde there is no stored password, and nothing matches.
  if (tilde == std::string_view::npos || tilde == 0) return false;
  const std::string text = std::string(stored.substr(0, tilde)) + ":" + std::string(password);
  unsigned char hash[32];
  char hex[2 * sizeof hash + 1];
  if (cupsHashData("sha2-256", text.data(), text.size(), hash, sizeof hash) != static_cast<ssize_t>(sizeof hash))
    return false;
  cupsHashString(hash, sizeof hash, hex, sizeof hex);
  return stored.substr(tilde + 1) == hex;
}

std::optional<std::string> imageProblem(const ImageSize& size) {
  // Sorting the sides makes the bounds independent of orientation: 16800 x 10200 passes as 10200 x
  // 16800 does.
  const std::uint32_t shortSide = std::min(size.width, size.height);
  const std::uint32_t longSide = std::max(size.width, size.height);
  if (shortSide == 0) return std::string("The image has no pixels.");
  if (shortSide > kMaxImageShortSide || longSide > kMaxImageLongSide)
    return "The image (" + std::to_string(size.width) + " x " + std::to_string(size.height) +
           " pixels) is larger than the printer's largest page at 1200 dpi (" + std::to_string(kMaxImageShortSide) +
           " x " + std::to_string(kMaxImageLongSide) + ").";
  // Multiplied in 64 bits, as 32 could wrap. A full 10200 x 16800 page takes 171,360,000 bytes in
  // grey and fits; with three channels it takes 514,080,000 and is refused.
  if (std::uint64_t{size.width} * size.height * std::max(1u, size.channels) > kMaxImageBytes)
    return "The image needs more than " + std::to_string(kMaxImageBytes >> 20) + " MiB to decode.";
  return std::nullopt;
}

std::optional<ImageSize> pngHeaderSize(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Signature, IHDR length and type, width, height, bit depth, colour type.
  constexpr std::size_t kHeaderBytes = 8 + 8 + 4 + 4 + 2;
  // The size test comes first, so the reads up to data[25] stay inside the buffer.
  if (size < kHeaderBytes || std::memcmp(data, kSignature, sizeof kSignature) != 0 ||
      std::memcmp(data + 12, "IHDR", 4) != 0)
    return std::nullopt;
  constexpr std::uint8_t kColourBit = 2;
  ImageSize s;
  s.width = bigEndian32(data + 16);
  s.height = bigEndian32(data + 20);
  s.channels = (data[25] & kColourBit) ? 3 : 1;
  return s;
}

std::optional<ImageSize> jpegHeaderSize(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint8_t kMarker = 0xFF, kStartOfImage = 0xD8;
  if (size < 2 || data[0] != kMarker || data[1] != kStartOfImage) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= size) {
    if (data[at] != kMarker) return std::nullopt;
    const std::uint8_t marker = data[at + 1];
    if (marker == kMarker) {  // fill byte
      ++at;
      continue;
    }
    // The length counts its own two bytes but not the marker, so a segment at 2 with length 16 is
    // followed by one at 20.
    const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
    // Start of frame: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Eight is the length field plus the six bytes read through f.
      if (length < 8 || at + 2 + 8 > size) return std::nullopt;
      const std::uint8_t* f = data + at + 4;  // precision, height, width, components
      ImageSize s;
      s.height = (std::uint32_t{f[1]} << 8) | f[2];
      s.width = (std::uint32_t{f[3]} << 8) | f[4];
      s.channels = f[5] == 1 ? 1 : 3;
      return s;
    }
    // A smaller value cannot even cover the length field itself.
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

long limitSetting(const char* text, long fallback, long min, long max) {
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  // strtol reports overflow only through errno, which it does not clear on success.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // Trailing text such as "30s" and values out of range give the fallback; they are not clamped to
  // the nearest bound.
  if (errno != 0 || *end != '\0' || value < min || value > max) return fallback;
  return value;
}

std::vector<std::string> listenAddresses(const char* setting) {
  if (setting == nullptr || *setting == '\0') return {"127.0.0.1", "[::1]"};
  if (std::strcmp(setting, "*") == 0) return {"0.0.0.0", "[::]"};
  return {setting};
}

bool loopbackOnly(const char* setting) {
  for (const std::string& a : listenAddresses(setting))
    if (a != "localhost" && a != "[::1]" && a.compare(0, 4, "127.") != 0) return false;
  return true;
}

}  // namespace krv::app
