// The PCL XL raster encoder: exact bytes of a tiny page and of chosen rows,
// and whole jobs (the filter's header, the encoder's page data, the
// trailer) walked by the simulated printer's job checker.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filter_core.h"
#include "job_checker.h"
#include "printer_commands.h"
#include "pxl_raster.h"

using krv::PxlCompression;
using krv::PxlDepth;
using krv::PxlRasterEncoder;
using krv::PxlRasterOptions;
using krv::PxlRasterPage;

namespace {

std::vector<std::uint8_t> hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Capture {
  std::string data;
  PxlRasterEncoder::Sink sink() {
    return [this](const std::uint8_t* p, std::size_t n) {
      data.append(reinterpret_cast<const char*>(p), n);
      return true;
    };
  }
  std::vector<std::uint8_t> vec() const { return {data.begin(), data.end()}; }
};

PxlRasterPage a4(unsigned w, unsigned h, unsigned dpi = 300) {
  PxlRasterPage p{w, h, dpi, "A4", 0, 0, 1};
  return p;
}

TEST(PxlRaster, ATinyPageIsTheSessionPageAndImageOperatorsByteForByte) {
  Capture out;
  PxlRasterEncoder enc(out.sink());
  ASSERT_TRUE(enc.beginSession(300));
  ASSERT_TRUE(enc.beginPage(a4(3, 2)));
  const std::uint8_t row0[] = {0x00, 0x80, 0xFF};
  const std::uint8_t row1[] = {0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(enc.writeLine(row0));
  ASSERT_TRUE(enc.writeLine(row1));
  ASSERT_TRUE(enc.endPage());
  ASSERT_TRUE(enc.endSession());
  const auto expected = cat({
      bytes("@PJL ENTER LANGUAGE = PCLXL\n) HP-PCL XL;1;1;Comment KRV610MX raster\n"),
      // BeginSession: 300 units per inch, errors to the back channel and a page.
      hex("D1 2C01 2C01 F889  C000 F886  C003 F88F  41"),
      // OpenDataSource: default source, low byte first.
      hex("C000 F888  C001 F882  48"),
      // BeginPage: portrait, A4, auto select, simplex.
      hex("C000 F828  C002 F825  C001 F826  C000 F834  43"),
      // Gray, source copy, cursor at the corner.
      hex("C001 F803 6A  C0CC F82C 7B  D3 0000 0000 F84C 6B"),
      // BeginImage: 8 bits direct, 3 x 2 onto 3 x 2.
      hex("C002 F862  C000 F864  C1 0300 F86C  C1 0200 F86B  D1 0300 0200 F867  B0"),
      // ReadImage lines 0-1 run-length: (00 80 FF + pad 00) literal, (FF x3) repeat + pad literal.
      hex("C1 0000 F86D  C1 0200 F863  C001 F865  B1  FB 09  03 0080FF00  FEFF 0000"),
      hex("B2  C1 0100 F831 44  49 42"), bytes("\x1b%-12345X"),
  });
  EXPECT_EQ(out.vec(), expected);
}

}  // namespace
