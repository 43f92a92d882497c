// What the printer application takes from clients: texts cleaned and cut,
// image sizes against the printable page, the PNG header, the administrator
// password's hash, the limit settings and the listen addresses.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_limits.h"

namespace {

using namespace krv::app;

TEST(ClientText, ControlCharactersDroppedAndLengthKept) {
  // The texts are std::string because one row holds a zero byte, which a plain literal would end
  // at; hence its explicit length of 6. The limit counts bytes, not characters: a limit of 7 on
  // three 3-byte characters leaves two, 6 bytes, rather than a split third.
  const struct {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"Office 2", 127, "Office 2"},
      {"a\r\nLocation evil\r\n", 127, "aLocation evil"},
      {std::string("x\0y\tz\x7f", 6), 127, "xyz"},
      {"\xc2\x85next line\xc2\x9f", 127, "next line"},          // C1 controls
      {"\xff\xfe" "bad\xc3" "utf8\xe4\xb8", 127, "badutf8"},      // not UTF-8
      {"\xed\xa0\x80surrogate", 127, "surrogate"},
      {"\xe6\x89\x93\xe5\x8d\xb0\xe6\x9c\xba", 7, "\xe6\x89\x93\xe5\x8d\xb0"},  // cut at a character
      {std::string(300, 'n'), kMaxNameBytes, std::string(255, 'n')},
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanClientText(c.in, c.max), c.out) << c.in;
    // The check must agree with the cleaning: a text is clean exactly when cleaning would leave it
    // as it is, so one that is merely too long is not clean.
    EXPECT_EQ(isCleanClientText(c.in, c.max), c.in == c.out) << c.in;
  }
}

TEST(ImageBounds, LargestPrintablePageAndMemory) {
  // The page limit is 8.5 x 14 inches at 1200 dpi, 10200 x 16800, either way round. 10201 x 10201
  // has fewer pixels but fits neither way. Memory is a separate limit on width x height x
  // channels: 9000 x 12000 x 3 is 324 million bytes and refused, 8000 x 11000 x 3 is 264 million
  // and accepted.
  const struct {
    ImageSize size;
    bool fits;
  } cases[] = {
      {{10200, 16800, 1}, true},   // legal at 1200 dpi, gray
      {{16800, 10200, 1}, true},   // the same, landscape
      {{10200, 16801, 1}, false},
      {{10201, 10201, 1}, false},
      {{16000, 16000, 3}, false},  // 765 MB decoded
      {{30000, 30000, 1}, false},
      {{9000, 12000, 3}, false},   // within the page, 309 MiB decoded
      {{8000, 11000, 3}, true},
      {{0, 100, 1}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!imageProblem(c.size).has_value(), c.fits) << c.size.width << " x " << c.size.height;
}

void appendBigEndian(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes) {
  // Highest byte first: 480 in two bytes gives 0x01, 0xE0. The shift must be signed, since the
  // loop ends when it drops below zero.
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Stops after the colour type, 26 bytes in all, the least the parser needs to tell size and
// channels.
std::vector<std::uint8_t> pngHeader(std::uint32_t w, std::uint32_t h, std::uint8_t colourType) {
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  appendBigEndian(b, w, 4);
  appendBigEndian(b, h, 4);
  b.push_back(8);
  b.push_back(colourType);
  return b;
}

using HeaderParser = std::optional<ImageSize> (*)(const std::uint8_t*, std::size_t);

void expectSize(const std::vector<std::uint8_t>& header, HeaderParser parse, ImageSize want) {
  const std::optional<ImageSize> s = parse(header.data(), header.size());
  // Guards the reads below from an empty result. It leaves only this helper, so the calling test
  // goes on.
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, want.width);
  EXPECT_EQ(s->height, want.height);
  EXPECT_EQ(s->channels, want.channels);
}

TEST(ImageBounds, PngHeader) {
  expectSize(pngHeader(30000, 20000, 0), pngHeaderSize, {30000, 20000, 1});
  // Alpha is not counted: colour type 6 gives three channels.
  expectSize(pngHeader(1, 2, 6), pngHeaderSize, {1, 2, 3});  // RGBA
  auto header = pngHeader(1, 2, 6);
  // One byte less takes away the colour type, and with it the channel count.
  EXPECT_FALSE(pngHeaderSize(header.data(), header.size() - 1));
  header[1] = 'Q';
  EXPECT_FALSE(pngHeaderSize(header.data(), header.size()));
}

std::vector<std::uint8_t> jpegHeader(std::uint32_t w, std::uint32_t h, std::uint8_t components) {
  // SOI, an APP0 segment, SOF0 with its size.
  std::vector<std::uint8_t> b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 6, 'J', 'F', 'I', 'F', 0xFF, 0xC0, 0, 11, 8};
  // A JPEG frame header has the height before the width, the reverse of PNG.
  appendBigEndian(b, h, 2);
  appendBigEndian(b, w, 2);
  b.push_back(components);
  return b;
}

TEST(ImageBounds, JpegHeader) {
  expectSize(jpegHeader(30000, 20000, 3), jpegHeaderSize, {30000, 20000, 3});
  expectSize(jpegHeader(640, 480, 1), jpegHeaderSize, {640, 480, 1});
  auto header = jpegHeader(640, 480, 1);
  EXPECT_FALSE(jpegHeaderSize(header.data(), header.size() - 1));  // frame header cut
  header[5] = 1;  // a segment length below its own two bytes
  EXPECT_FALSE(jpegHeaderSize(header.data(), header.size()));
  // Starts again from a whole header; with the bad length still in it, the next check would fail
  // for the wrong reason.
  header = jpegHeader(640, 480, 1);
  header[11] = 0xC4;  // a table, not a frame: no frame follows
  EXPECT_FALSE(jpegHeaderSize(header.data(), header.size()));
  header[0] = 0x00;
  EXPECT_FALSE(jpegHeaderSize(header.data(), header.size()));
}

TEST(AdminPassword, WholeHashCompared) {
  // As PAPPL's Security page stores it: NONCE~SHA256("NONCE:PASSWORD").
  const std::string nonce = "0123456789abcdef";
  const std::string text = nonce + ":Secret123";
  unsigned char hash[32];
  // 32 bytes make 64 hexadecimal digits, plus the closing zero.
  char hex[65];
  cupsHashData("sha2-256", text.data(), text.size(), hash, sizeof hash);
  cupsHashString(hash, sizeof hash, hex, sizeof hex);
  const std::string stored = nonce + "~" + hex;
  EXPECT_TRUE(adminPasswordMatches(stored, "Secret123"));
  // A shortened, a lengthened and a differently cased password are all refused.
  for (const char* wrong : {"", "Secret12", "Secret1234", "secret123", "x"})
    EXPECT_FALSE(adminPasswordMatches(stored, wrong)) << wrong;
  // With no stored hash no password matches.
  EXPECT_FALSE(adminPasswordMatches("", "Secret123"));
  EXPECT_FALSE(adminPasswordMatches(std::string("~") + hex, "Secret123"));
  // A comparison over only the shorter length would accept this hash, which lacks its last digit.
  EXPECT_FALSE(adminPasswordMatches(stored.substr(0, stored.size() - 1), "Secret123"));
}

TEST(LimitSettings, NumbersInTheirRangeOrTheDefault) {
  EXPECT_EQ(limitSetting(nullptr, 30, 1, 100), 30);
  EXPECT_EQ(limitSetting("", 30, 1, 100), 30);
  EXPECT_EQ(limitSetting("5", 30, 1, 100), 5);
  EXPECT_EQ(limitSetting("0", 30, 1, 100), 30);
  // Out of range means the default, not the nearest bound: 101 gives 30, not 100.
  EXPECT_EQ(limitSetting("101", 30, 1, 100), 30);
  EXPECT_EQ(limitSetting("5s", 30, 1, 100), 30);
  // Too large for a 64-bit integer, so the overflow must be noticed and not wrap into the range.
  EXPECT_EQ(limitSetting("99999999999999999999", 30, 1, 100), 30);
}

TEST(Listening, LoopbackUnlessTheSettingOpensIt) {
  // No setting means loopback in both address families; "*" opens both in the same way.
  EXPECT_EQ(listenAddresses(nullptr), (std::vector<std::string>{"127.0.0.1", "[::1]"}));
  EXPECT_EQ(listenAddresses("*"), (std::vector<std::string>{"0.0.0.0", "[::]"}));
  EXPECT_EQ(listenAddresses("192.168.1.5"), (std::vector<std::string>{"192.168.1.5"}));
  // The cast gives the null the same type as the literals, without which the list's type cannot be
  // deduced.
  for (const char* local : {static_cast<const char*>(nullptr), "", "localhost", "127.0.0.1", "127.0.0.2", "[::1]"})
    EXPECT_TRUE(loopbackOnly(local)) << (local ? local : "(none)");
  // A host name other than localhost counts as open.
  for (const char* open : {"*", "0.0.0.0", "[::]", "192.168.1.5", "printer.example.com"})
    EXPECT_FALSE(loopbackOnly(open)) << open;
}

}  // namespace
