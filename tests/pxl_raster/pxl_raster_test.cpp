// The PCL XL raster encoder: exact bytes of a tiny page and of chosen rows,
// and whole jobs (the filter's header, the encoder's page data, the
// trailer) walked by the simulated printer's job checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "filter_core.h"
#include "job_checker.h"
#include "printer_commands.h"
#include "pxl_raster.h"
#include "sample_page.h"
#include "rig_support.h"

using krv::PxlCompression;
using krv::PxlDepth;
using krv::PxlRasterEncoder;
using krv::PxlRasterOptions;
using krv::PxlRasterPage;

namespace {

// Turns pairs of hex digits into bytes, so "C1 0300" gives C1 03 00. Spaces may stand between
// bytes but must not split one, because two characters are taken at a time. std::stoul throws on
// text that does not start with a hex digit.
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

// The length comes from the string_view, so the terminating zero of a literal is not part of the
// result.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Joins the parts in the order given, which lets an expected stream mix plain text and hex and be
// compared as one vector.
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Collects what the encoder writes. The sink holds this object's address, so a Capture has to stay
// in place and outlive the encoder that uses it. It accepts each write; refusals are tested with a
// separate sink.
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

// Names A4 whatever the raster size is, so a test can use a page of a few pixels and still have a
// medium the encoder accepts. Both custom sides stay 0 and the media source is 1, seen as C001
// F826 in the byte-for-byte test.
PxlRasterPage a4(unsigned w, unsigned h, unsigned dpi = 300) {
  PxlRasterPage p{w, h, dpi, "A4", 0, 0, 1};
  return p;
}

TEST(PxlRaster, ATinyPageIsTheSessionPageAndImageOperatorsByteForByte) {
  Capture out;
  // No options are given, so this test also pins the defaults: 8-bit gray, run-length coded.
  PxlRasterEncoder enc(out.sink());
  ASSERT_TRUE(enc.beginSession(300));
  ASSERT_TRUE(enc.beginPage(a4(3, 2)));
  const std::uint8_t row0[] = {0x00, 0x80, 0xFF};
  const std::uint8_t row1[] = {0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(enc.writeLine(row0));
  ASSERT_TRUE(enc.writeLine(row1));
  ASSERT_TRUE(enc.endPage());
  ASSERT_TRUE(enc.endSession());
  // Values of two bytes are low byte first: 2C01 is 0x012C = 300 and 0300 is 3. Run-length rows
  // are padded to a multiple of four bytes, so three pixels are coded as four. FB 09 announces
  // nine bytes of image data: five for row 0 (03 and four literals) and four for row 1 (FE FF,
  // then 00 00).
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

// The coded text must be uppercase hex without spaces, since it is compared with what hexOf
// returns.
struct PackCase {
  const char* what;
  std::vector<std::uint8_t> row;
  std::string coded;
};

// The parentheses matter: vector(n, v) makes n copies of v, while braces would make a list of two
// elements.
std::vector<std::uint8_t> repeat(std::uint8_t v, std::size_t n) { return std::vector<std::uint8_t>(n, v); }

// Byte i holds i modulo 256, so neighbours differ and no run forms. ramp(129) ends in 0x80, the
// single byte left over after a full literal of 128.
std::vector<std::uint8_t> ramp(std::size_t n) {
  std::vector<std::uint8_t> r(n);
  for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(i);
  return r;
}

// Two uppercase digits per byte and no separators, so fragments searched for in the result must be
// written the same way. The buffer holds two digits and the terminating zero.
std::string hexOf(const std::vector<std::uint8_t>& b) {
  std::string s;
  char h[3];
  for (std::uint8_t c : b) {
    std::snprintf(h, sizeof h, "%02X", c);
    s += h;
  }
  return s;
}

// A control byte from 00 to 7F is followed by that many plus one literal bytes; one from 81 to FF
// repeats the next byte 257 minus its value times. FD 05 is thus 257 - 253 = 4 fives, and 81 FF is
// 128 times FF. Both forms end at 128 bytes, which is why the cases sit at 128, 129 and 130.
TEST(PxlRaster, PackBitsCodesChosenRows) {
  const std::string ramp128 = hexOf(ramp(128));
  const PackCase cases[] = {
      {"one byte", {0x41}, "0041"},
      {"a pair alone repeats", {7, 7}, "FF07"},
      {"three alike repeat", {9, 9, 9}, "FE09"},
      {"a pair inside a literal stays literal", {1, 2, 2, 3}, "0301020203"},
      {"literal then run", {1, 2, 5, 5, 5, 5}, "010102FD05"},
      {"run then literal", {5, 5, 5, 1, 2}, "FE05010102"},
      {"128 alike in one repeat", repeat(0xFF, 128), "81FF"},
      {"129 alike: a repeat and a single", repeat(0xFF, 129), "81FF00FF"},
      {"130 alike: two repeats", repeat(0, 130), "8100FF00"},
      {"128 different in one literal", ramp(128), "7F" + ramp128},
      {"129 different: the literal splits", ramp(129), "7F" + ramp128 + "0080"},
  };
  for (const PackCase& c : cases) {
    std::vector<std::uint8_t> out;
    krv::pxlPackBits(c.row.data(), c.row.size(), out);
    EXPECT_EQ(hexOf(out), c.coded) << c.what;
  }
}

// The top three bits of a command hold the number of replaced bytes less one, the low five the
// offset from the byte after the last one replaced. E0 is therefore eight bytes at offset 0, and
// 02 one byte, two further on. Offset bits of 31 mean that more offset bytes follow and are added,
// up to and including the first one that is not 255.
TEST(PxlRaster, DeltaRowCodesChosenRowsAgainstTheirSeed) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> seed;  // empty: no seed, every byte replaced
    std::vector<std::uint8_t> row;
    std::string coded;
  };
  // 300 bytes are long enough for an offset that needs two extra bytes: index 299 is 31 + 255 +
  // 13.
  std::vector<std::uint8_t> zeros300(300, 0);
  // Copies the zero row and changes one byte, so the whole offset falls into a single command. The
  // index must be below 300.
  auto changed = [&](std::size_t at) {
    std::vector<std::uint8_t> r = zeros300;
    r[at] = 0xAA;
    return r;
  };
  const Case cases[] = {
      {"the same row is no command", {1, 2, 3}, {1, 2, 3}, ""},
      {"one byte at the start", {0, 0, 0}, {9, 0, 0}, "0009"},
      {"one byte two further", {0, 0, 0}, {0, 0, 9}, "0209"},
      {"two apart: a command each, offsets from the last replaced", {0, 0, 0, 0, 0}, {1, 0, 0, 2, 0}, "00010202"},
      {"nine in a row: eight, then one", repeat(0, 9), repeat(1, 9), "E0010101010101010100" "01"},
      {"offset 30 fits the command", changed(30), changed(30), ""},
      {"offset 30", zeros300, changed(30), "1EAA"},
      {"offset 31 takes one more byte", zeros300, changed(31), "1F00AA"},
      {"offset 286 = 31 + 255 + 0", zeros300, changed(286), "1FFF00AA"},
      {"offset 299 = 31 + 255 + 13", zeros300, changed(299), "1FFF0DAA"},
      {"no seed: ten bytes replaced in full", {}, {0, 0, 0, 0, 0, 0, 0, 0, 5, 5}, "E00000000000000000200505"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    // An empty seed is passed as null, which is different from a seed of zeros: against zeros a
    // zero byte is left out, without a seed it is sent. The one length covers both rows, so a seed
    // in the table has to be as long as its row.
    krv::pxlDeltaRow(c.row.data(), c.seed.empty() ? nullptr : c.seed.data(), c.row.size(), out);
    EXPECT_EQ(hexOf(out), c.coded) << c.what;
  }
}

TEST(PxlRaster, OneBitRowsAreCutAtTheThresholdIntoAnIndexedWhiteBlackImage) {
  Capture out;
  PxlRasterEncoder enc(out.sink(), PxlRasterOptions{PxlDepth::Mono1, PxlCompression::DeltaRow, 128, 0});
  ASSERT_TRUE(enc.beginSession(600));
  PxlRasterPage page = a4(10, 2, 600);
  ASSERT_TRUE(enc.beginPage(page));
  // 127 and 128 stand on either side of the threshold: the first becomes black, the second white.
  // Ten pixels take two bytes, and the six unused bits of the second stay 0, giving CF 80.
  const std::uint8_t dark[10] = {0, 127, 128, 255, 0, 0, 0, 0, 10, 200};
  const std::uint8_t light[10] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  ASSERT_TRUE(enc.writeLine(dark));
  ASSERT_TRUE(enc.writeLine(light));
  ASSERT_TRUE(enc.endPage());
  ASSERT_TRUE(enc.endSession());
  // In the row data searched for below, each row starts with its own byte count, low byte first:
  // 0300 is the command byte and two replaced bytes. Two such rows make 5 + 5 = 10 bytes, the 0A
  // after FB. Unlike run-length rows, these are not padded to four bytes.
  const std::string s = hexOf(out.vec());
  // Delta row needs protocol class 2.1.
  EXPECT_EQ(out.data.find(") HP-PCL XL;2;1;"), std::string(krv::cmd::kEnterPclXl).size());
  // Gray with the palette white, black; 1 bit indexed, 10 x 2.
  EXPECT_NE(s.find("C001F803" "C002F802" "C8C002FF00F806" "6A"), std::string::npos) << s;
  EXPECT_NE(s.find("C000F862" "C001F864" "C10A00F86C" "C10200F86B" "D10A000200F867" "B0"), std::string::npos) << s;
  // Row 0: 1100 1111 | 10 (pixels below 128 black) replaced in full; row 1
  // white: both bytes back to zero in one command.
  EXPECT_NE(s.find("C10000F86D" "C10200F863" "C003F865" "B1" "FB0A" "0300" "20CF80" "0300" "200000"), std::string::npos)
      << s;
}

TEST(PxlRaster, EachDeltaRowBlockBeginsWithARowThatStandsWithoutTheSeed) {
  Capture out;
  PxlRasterEncoder enc(out.sink(), PxlRasterOptions{PxlDepth::Gray8, PxlCompression::DeltaRow, 128, 2});
  ASSERT_TRUE(enc.beginSession(300));
  ASSERT_TRUE(enc.beginPage(a4(2, 3)));
  const std::uint8_t row[2] = {5, 5};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(enc.writeLine(row));
  ASSERT_TRUE(enc.endPage());
  const std::string s = hexOf(out.vec());
  // Lines 0-1: the first row in full, the second the same (no command);
  // line 2 opens a block and is sent in full again.
  EXPECT_NE(s.find("C10000F86D" "C10200F863" "C003F865" "B1" "FB07" "0300200505" "0000"
                   "C10200F86D" "C10100F863" "C003F865" "B1" "FB05" "0300200505" "B2"),
            std::string::npos)
      << s;
}

// ---- Whole jobs through the simulated printer's checker ----

// The row as the printer rebuilds it: gray samples, or bits set where a
// sample is below the threshold.
std::string sent(const std::vector<std::uint8_t>& gray, PxlDepth depth, std::uint8_t threshold) {
  // Gray samples are compared as they are; the threshold plays no part and the padding of
  // run-length rows is not included.
  if (depth == PxlDepth::Gray8) return std::string(gray.begin(), gray.end());
  // Rounded up to whole bytes, so 10 pixels give 2. The bits start as 0, which is white, and the
  // unused ones at the end stay so.
  std::string bits((gray.size() + 7) / 8, '\0');
  // The leftmost pixel is the highest bit: pixel 9 goes to byte 1 with mask 0x80 >> 1 = 0x40.
  for (std::size_t x = 0; x < gray.size(); ++x)
    if (gray[x] < threshold) bits[x / 8] = static_cast<char>(bits[x / 8] | (0x80 >> (x % 8)));
  return bits;
}

// digests[i] belongs to the page written as number i and is matched with the checker's page of the
// same index.
struct Encoded {
  std::string job;                     // header, page data, trailer
  std::vector<std::uint64_t> digests;  // per page, of the rows written
};

// The inputs are fixed, so repeated calls can be compared: the job test expects the header found
// by the checker to equal a fresh call.
std::string filterHeader() {
  // The inputs only point to the settings, so these must live until buildHeader returns.
  static const krv::filter::PpdSettings settings;
  krv::filter::HeaderInputs in;
  in.user = "tester";
  in.title = "raster job";
  in.printlogTime = "Tue,02,Jan 2024 10:00:00";
  in.jobTime = "20240102100000";
  in.hostName = "host";
  in.settings = &settings;
  return krv::filter::buildHeader(in);
}

// Encodes sample pages into a whole job and, independently of the encoder, digests the rows that
// went in. The checker later digests what it decodes, so equal digests show that the rows survived
// coding. The checks here do not stop the function, so a refused call is reported and the job is
// still returned.
Encoded encodeJob(unsigned dpi, const PxlRasterOptions& options, const std::vector<PxlRasterPage>& pages) {
  Encoded e;
  e.job = filterHeader();
  // The sink appends directly behind the header in e.job, so the trailer may be added only after
  // endSession has written its last bytes.
  PxlRasterEncoder enc(
      [&](const std::uint8_t* p, std::size_t n) {
        e.job.append(reinterpret_cast<const char*>(p), n);
        return true;
      },
      options);
  EXPECT_TRUE(enc.beginSession(dpi));
  for (const PxlRasterPage& page : pages) {
    EXPECT_TRUE(enc.beginPage(page));
    std::vector<std::uint8_t> row(page.widthPx);
    // The digest starts afresh for each page, and each row's result is the start for the next row.
    std::uint64_t digest = krv::sim::kXlDigestStart;
    for (unsigned y = 0; y < page.heightPx; ++y) {
      krv::test::sampleRow(row, y, page.heightPx);
      EXPECT_TRUE(enc.writeLine(row.data()));
      // The row is first reduced to what the options make of it; a 1-bit page would not match if
      // the gray samples were digested.
      digest = krv::sim::xlDigest(sent(row, options.depth, options.threshold), digest);
    }
    EXPECT_TRUE(enc.endPage());
    e.digests.push_back(digest);
  }
  EXPECT_TRUE(enc.endSession());
  EXPECT_EQ(enc.pagesDone(), pages.size());
  e.job += std::string(krv::cmd::kTrailer);
  return e;
}

// Takes the raster size from the filter's geometry table for this size and resolution. A failed
// lookup is reported with EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
PxlRasterPage named(const char* size, unsigned dpi, int source = 1, bool duplex = false, bool shortEdge = false) {
  krv::filter::Geometry g;
  EXPECT_TRUE(krv::filter::tableGeometry(size, static_cast<int>(dpi), g)) << size;
  PxlRasterPage p{static_cast<unsigned>(g.width), static_cast<unsigned>(g.height), dpi, size, 0, 0, source};
  p.duplex = duplex;
  p.duplexShortEdge = shortEdge;
  return p;
}

// The empty name makes this a custom size, described by its sides in inches. The pixel counts drop
// any fraction: 4 x 6.5 inches at 600 dpi is 2400 x 3900.
PxlRasterPage custom(double wInch, double hInch, unsigned dpi, int source = 1) {
  PxlRasterPage p{static_cast<unsigned>(wInch * dpi), static_cast<unsigned>(hInch * dpi), dpi, "", wInch, hInch,
                  source};
  return p;
}

// What BeginPage must say for one page.
struct PageWant {
  // 0 is portrait and 1 landscape, as the A5L case expects.
  int orientation;
  int mediaSize;                 // -1: a custom size
  float customW = 0, customH = 0;
  int source = 1;
  int duplexMode = -1;           // -1 simplex, 0 short edge, 1 long edge
  // 0 for the first side of a sheet, 1 for the second; looked at only when duplexMode is not
  // negative.
  int side = 0;
};

// want[i] describes pages[i], so the two lists must be equally long: the test loops over the pages
// and indexes both.
struct JobCase {
  const char* what;
  unsigned dpi;
  PxlRasterOptions options;
  std::vector<PxlRasterPage> pages;
  std::vector<PageWant> want;
};

TEST(PxlRaster, JobsOfSeveralPagesSizesSidesAndResolutionsPassTheChecker) {
  const PxlRasterOptions gray, mono{PxlDepth::Mono1, PxlCompression::Rle, 128, 0};
  const PxlRasterOptions grayDelta{PxlDepth::Gray8, PxlCompression::DeltaRow, 128, 100};
  // A threshold other than 128 shows that the option is used and not a fixed cut: samples from 128
  // to 159 turn black here.
  const PxlRasterOptions monoDelta{PxlDepth::Mono1, PxlCompression::DeltaRow, 160, 7};
  // 33 lines do not divide the page this is used for: 3900 rows make 118 full blocks and a last
  // one of 6.
  const PxlRasterOptions grayBands{PxlDepth::Gray8, PxlCompression::Rle, 128, 33};
  // The wanted values follow the order of PageWant: {0, 0, 0, 0, 1, 1, 1} is portrait, medium 0
  // (Letter), no custom sides, source 1, long edge, second side. Duplex pages alternate between
  // sides 0 and 1; in the last case a simplex page comes between two duplex pages, and the second
  // of these is side 0 again instead of 1.
  const JobCase cases[] = {
      {"three A4 pages at 300 dpi from tray 1", 300, gray,
       {named("A4", 300, 4), named("A4", 300, 4), named("A4", 300, 4)},
       {{0, 2, 0, 0, 4}, {0, 2, 0, 0, 4}, {0, 2, 0, 0, 4}}},
      {"Letter long-edge duplex at 600 dpi, 1 bit", 600, mono,
       {named("Letter", 600, 1, true), named("Letter", 600, 1, true), named("Letter", 600, 1, true),
        named("Letter", 600, 1, true)},
       {{0, 0, 0, 0, 1, 1, 0}, {0, 0, 0, 0, 1, 1, 1}, {0, 0, 0, 0, 1, 1, 0}, {0, 0, 0, 0, 1, 1, 1}}},
      {"DL envelopes short-edge duplex at 1200 dpi, delta row", 1200, grayDelta,
       {named("EnvDL", 1200, 3, true, true), named("EnvDL", 1200, 3, true, true)},
       {{0, 9, 0, 0, 3, 0, 0}, {0, 9, 0, 0, 3, 0, 1}}},
      {"A4 at 1200 dpi, full size, 8-bit", 1200, gray, {named("A4", 1200)}, {{0, 2}}},
      {"A4 at 1200 dpi, full size, 1 bit delta row in small bands", 1200, monoDelta, {named("A4", 1200)}, {{0, 2}}},
      {"custom 4 x 6.5 in from the by-pass tray", 600, grayBands, {custom(4, 6.5, 600, 3)}, {{0, -1, 4, 6.5f, 3}}},
      {"a size without a name of its own goes by its raster", 300, gray, {named("MexicoLegal", 300, 5)},
       {{0, -1, 8.5f, 13.38f, 5}}},
      {"landscape A5", 600, monoDelta, {named("A5L", 600)}, {{1, 16}}},
      {"sides start again after a simplex page and a new tray", 300, mono,
       {named("A4", 300, 1, true), named("A4", 300, 1, false), named("A4", 300, 1, true), named("A4", 300, 1, true),
        named("A4", 300, 4, true)},
       {{0, 2, 0, 0, 1, 1, 0}, {0, 2}, {0, 2, 0, 0, 1, 1, 0}, {0, 2, 0, 0, 1, 1, 1}, {0, 2, 0, 0, 4, 1, 0}}},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.what);
    Encoded e = encodeJob(c.dpi, c.options, c.pages);
    krv::sim::JobReport r = krv::sim::checkJob(e.job);
    // Stops here on an incomplete job, because the lines below go on to read r.xl.
    ASSERT_TRUE(r.complete) << krv::sim::describe(r);
    EXPECT_EQ(r.header, filterHeader());
    EXPECT_EQ(r.language, "PCLXL");
    EXPECT_EQ(r.afterPcl, std::string(krv::cmd::kUel));
    EXPECT_EQ(r.xl->session.at("UnitsPerMeasure").numbers, (std::vector<double>{double(c.dpi), double(c.dpi)}));
    // The count has to be right before the loop, which indexes the report's pages by the case's
    // pages.
    ASSERT_EQ(r.pages(), c.pages.size());
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const krv::sim::XlPage& p = r.xl->pages[i];
      const PageWant& w = c.want[i];
      const krv::sim::XlAttributes& a = p.attributes;
      EXPECT_EQ(a.at("Orientation").number(), w.orientation);
      // A page carries either a named medium or a custom size, so the presence of the one is
      // checked together with the absence of the other.
      if (w.mediaSize >= 0) {
        EXPECT_EQ(a.at("MediaSize").number(), w.mediaSize);
        EXPECT_EQ(a.count("CustomMediaSize"), 0u);
      } else {
        EXPECT_EQ(a.count("MediaSize"), 0u);
        // The wanted sides are floats widened to double. 13.38f widened is not the double 13.38,
        // so this exact comparison works only for a value carried in single precision.
        EXPECT_EQ(a.at("CustomMediaSize").numbers, (std::vector<double>{w.customW, w.customH}));
        EXPECT_EQ(a.at("CustomMediaSizeUnits").number(), 0);
      }
      EXPECT_EQ(a.at("MediaSource").number(), w.source);
      if (w.duplexMode < 0) {
        EXPECT_EQ(a.at("SimplexPageMode").number(), 0);
        EXPECT_EQ(a.count("DuplexPageMode"), 0u);
      } else {
        EXPECT_EQ(a.at("DuplexPageMode").number(), w.duplexMode);
        EXPECT_EQ(a.at("DuplexPageSide").number(), w.side);
        EXPECT_EQ(a.count("SimplexPageMode"), 0u);
      }
      EXPECT_EQ(p.images, 1u);
      EXPECT_TRUE(p.imageDecoded);
      EXPECT_EQ(p.imageRows, c.pages[i].heightPx);
      // Compares the rows as the checker decoded them with the rows handed to writeLine, reduced
      // to the page's depth.
      EXPECT_EQ(p.imageDigest, e.digests[i]);
    }
  }
}

// Pages of random sizes, options and rows (white, black, noise, runs, the
// row above with a few changes), some ended early: the checker rebuilds
// exactly the rows written, then white.
TEST(PxlRaster, RandomPagesRebuildToTheRowsWritten) {
  // The fixed seed makes a failing job come back on the next run with the same standard library;
  // the distribution's results may differ between libraries.
  std::mt19937 rng(20240102);
  // Both ends are included, so a list must be indexed with pick(0, size - 1).
  auto pick = [&](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
  const std::vector<std::string_view> sizes = krv::filter::knownPageSizes();
  for (int job = 0; job < 200; ++job) {
    SCOPED_TRACE("job " + std::to_string(job));
    // The picks in the braces are evaluated from left to right, which keeps the sequence of random
    // numbers fixed. With a threshold of at most 255, a sample of 255 is white at each one picked,
    // which the white filling below relies on.
    PxlRasterOptions options{pick(0, 1) ? PxlDepth::Mono1 : PxlDepth::Gray8,
                             pick(0, 1) ? PxlCompression::DeltaRow : PxlCompression::Rle,
                             static_cast<std::uint8_t>(pick(1, 255)), pick(0, 9)};
    const unsigned dpi = std::array<unsigned, 3>{300, 600, 1200}[pick(0, 2)];
    Capture out;
    PxlRasterEncoder enc(out.sink(), options);
    ASSERT_TRUE(enc.beginSession(dpi));
    std::vector<std::uint64_t> digests;
    const unsigned pages = pick(1, 3);
    for (unsigned n = 0; n < pages; ++n) {
      // About one page in three may be up to 2500 pixels wide, the others at most 90, which keeps
      // 200 jobs quick. The raster size is independent of the medium chosen next.
      PxlRasterPage page{pick(1, 3) == 1 ? pick(1, 2500) : pick(1, 90), pick(1, 40), dpi, "", 0, 0,
                         static_cast<int>(pick(0, 255))};
      if (pick(0, 1)) {
        page.mediaSize = std::string(sizes[pick(0, static_cast<unsigned>(sizes.size() - 1))]);
      } else {
        // Tenths of an inch from 0.1 to 200.0, the upper end being the largest side in the test of
        // refused pages that still stays below the refused 201.
        page.customWidthInch = pick(1, 2000) / 10.0;
        page.customHeightInch = pick(1, 2000) / 10.0;
      }
      page.duplex = pick(0, 1);
      page.duplexShortEdge = pick(0, 1);
      ASSERT_TRUE(enc.beginPage(page));
      // Starts white and is kept from line to line, so the case that changes a few samples has a
      // row above to start from even on the first line.
      std::vector<std::uint8_t> row(page.widthPx, 255);
      std::uint64_t digest = krv::sim::kXlDigestStart;
      const unsigned written = pick(0, 3) == 0 ? pick(0, page.heightPx) : page.heightPx;
      for (unsigned y = 0; y < page.heightPx; ++y) {
        // These lines are not given to the encoder. They are only digested as white, the way
        // endPage is expected to fill them in.
        if (y >= written) {
          std::fill(row.begin(), row.end(), 255);
        } else {
          switch (pick(0, 4)) {
            case 0: std::fill(row.begin(), row.end(), 255); break;
            case 1: std::fill(row.begin(), row.end(), 0); break;
            case 2: for (auto& v : row) v = static_cast<std::uint8_t>(pick(0, 255)); break;
            case 3:
              for (std::size_t x = 0; x < row.size();) {
                // A run is cut at the row's end: at x = 80 of 90 a pick of 300 gives 10. Lengths
                // up to 300 also cross the 128 bytes that one repeat can hold.
                const std::size_t run = std::min<std::size_t>(pick(1, 300), row.size() - x);
                std::fill(row.begin() + static_cast<std::ptrdiff_t>(x),
                          row.begin() + static_cast<std::ptrdiff_t>(x + run), static_cast<std::uint8_t>(pick(0, 255)));
                x += run;
              }
              break;
            default:
              // Zero to five samples change. With none, the row equals the one above, which delta
              // row codes without a command.
              for (unsigned k = pick(0, 5); k > 0; --k) row[pick(0, page.widthPx - 1)] = static_cast<std::uint8_t>(pick(0, 255));
          }
          ASSERT_TRUE(enc.writeLine(row.data()));
        }
        digest = krv::sim::xlDigest(sent(row, options.depth, options.threshold), digest);
      }
      ASSERT_TRUE(enc.endPage());
      digests.push_back(digest);
    }
    ASSERT_TRUE(enc.endSession());
    krv::sim::JobReport r = krv::sim::checkJob(filterHeader() + out.data + std::string(krv::cmd::kTrailer));
    ASSERT_TRUE(r.complete) << krv::sim::describe(r);
    ASSERT_EQ(r.pages(), pages);
    for (unsigned n = 0; n < pages; ++n) {
      EXPECT_TRUE(r.xl->pages[n].imageDecoded) << n;
      EXPECT_EQ(r.xl->pages[n].imageDigest, digests[n]) << n;
    }
  }
}

// A delta-row row counts its bytes in 16 bits: a page whose rows could need
// more goes run-length, within the same session.
TEST(PxlRaster, PagesTooWideForDeltaRowGoRunLength) {
  struct Case {
    unsigned width;
    std::string compressMode;  // as ReadImage gets it
  };
  // Eight replaced bytes need one command byte. 58000 bytes can grow by 7250 to 65250, which a
  // 16-bit count still holds; 58300 can grow by 7288 to 65588, which is above 65535.
  for (const Case& c : {Case{58000, "C003F865B1"}, Case{58300, "C001F865B1"}}) {
    Capture out;
    PxlRasterEncoder enc(out.sink(), PxlRasterOptions{PxlDepth::Gray8, PxlCompression::DeltaRow, 128, 0});
    ASSERT_TRUE(enc.beginSession(1200));
    ASSERT_TRUE(enc.beginPage(custom(c.width / 1200.0, 2 / 1200.0, 1200)));
    std::vector<std::uint8_t> row(c.width);
    std::uint64_t digest = krv::sim::kXlDigestStart;
    for (int y = 0; y < 2; ++y) {
      // Each sample of the second row is one higher, modulo 256, than the one above it, so delta
      // row has to replace the whole row. Neighbours differ by 13, so there are no runs either.
      for (unsigned x = 0; x < c.width; ++x) row[x] = static_cast<std::uint8_t>(x * 13 + y);
      ASSERT_TRUE(enc.writeLine(row.data()));
      digest = krv::sim::xlDigest(sent(row, PxlDepth::Gray8, 128), digest);
    }
    ASSERT_TRUE(enc.endPage());
    ASSERT_TRUE(enc.endSession());
    EXPECT_NE(hexOf(out.vec()).find(c.compressMode), std::string::npos) << c.width;
    krv::sim::JobReport r = krv::sim::checkJob(filterHeader() + out.data + std::string(krv::cmd::kTrailer));
    ASSERT_TRUE(r.complete) << c.width << "\n" << krv::sim::describe(r);
    EXPECT_EQ(r.xl->pages[0].imageDigest, digest) << c.width;
  }
}

// ---- The same page attributes as the filter's renderer ----

// Blank pages through Ghostscript with the filter's own renderer arguments
// for `settings`; the PCL XL stream of its output.
krv::sim::XlReport renderedByTheFilter(const krv::filter::PpdSettings& settings, int pages) {
  std::vector<std::string> args = krv::filter::rendererArgs(krv::filter::chooseRender(settings, ""));
  // Keeps the filter's own arguments and exchanges only the program for the Ghostscript the tests
  // were configured with.
  args[0] = KRV_GS_BIN;
  std::string ps = "%!PS\n";
  for (int i = 0; i < pages; ++i) ps += "showpage\n";
  std::string err;
  auto [rc, out] = krv::test::runCapture(args, ps, &err);
  EXPECT_EQ(rc, 0) << err;
  // The stream header is searched for because other output may stand before it.
  const std::size_t at = out.find(") HP-PCL XL");
  EXPECT_NE(at, std::string::npos) << out.size() << " bytes from " << KRV_GS_BIN;
  // A failed EXPECT does not return, so a missing header is still possible here. It is turned into
  // an empty view, since substr with npos as its start would throw.
  return krv::sim::walkPclXl(at == std::string::npos ? std::string_view() : std::string_view(out).substr(at));
}

TEST(PxlRaster, PagesSayWhatPxlmonoSaysForTheSameSettings) {
  // A build without Ghostscript fails this test instead of passing it unnoticed.
  ASSERT_NE(std::string(KRV_GS_BIN), "") << "Ghostscript is missing";
  struct Case {
    std::string pageSize, inputSlot, duplex, resolution;
  };
  std::vector<Case> cases;
  // Each known size is tried once with plain settings; the cases added below vary tray, duplex and
  // resolution on a few sizes only, which avoids rendering every combination.
  for (std::string_view size : krv::filter::knownPageSizes()) cases.push_back({std::string(size), "AUTO", "None", "600dpi"});
  cases.push_back({"A4", "TRAY1", "None", "300dpi"});
  cases.push_back({"EnvDL", "MPTRAY", "DuplexTumble", "1200dpi"});
  cases.push_back({"MexicoLegal", "TRAY3", "DuplexNoTumble", "1200dpi"});
  cases.push_back({"B5", "TRAY2", "DuplexNoTumble", "300dpi"});
  auto settingsOf = [](const Case& c) {
    krv::filter::PpdSettings settings;
    settings.pageSize = c.pageSize;
    settings.inputSlot = c.inputSlot;
    settings.duplex = c.duplex;
    settings.resolution = c.resolution;
    return settings;
  };
  // Three duplex pages show the first side, the second, and the first of a new sheet.
  auto pagesOf = [](const Case& c) { return c.duplex == "None" ? 1 : 3; };
  // Ghostscript runs side by side.
  std::vector<std::future<krv::sim::XlReport>> rendered;
  // std::launch::async makes each run start on its own thread instead of waiting for get(). If an
  // ASSERT below leaves the test early, the futures still held wait for their runs when they are
  // destroyed.
  for (const Case& c : cases)
    rendered.push_back(std::async(std::launch::async, renderedByTheFilter, settingsOf(c), pagesOf(c)));
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.pageSize + " " + c.inputSlot + " " + c.duplex + " " + c.resolution);
    const krv::filter::PpdSettings settings = settingsOf(c);
    const int pages = pagesOf(c);
    // The results are taken in the order of the cases, not in the order they finish; get() may be
    // called only once per future.
    krv::sim::XlReport gs = rendered[k].get();
    ASSERT_TRUE(gs.ok) << gs.error;
    ASSERT_EQ(gs.pages.size(), static_cast<std::size_t>(pages));

    const auto dpi = static_cast<unsigned>(krv::filter::renderDpi(settings.resolution));
    const int mode = krv::filter::duplexMode(settings.duplex);
    // Takes the number out of the filter's argument by skipping its first 16 characters. This
    // depends on the exact length of the text before the number.
    const int source = std::atoi(krv::filter::mediaPositionArg(settings.inputSlot).c_str() + 16);
    // A mode of 0 is simplex and 2 is the short edge; other values are taken as the long edge.
    PxlRasterPage page = named(c.pageSize.c_str(), dpi, source, mode != 0, mode == 2);
    Capture out;
    PxlRasterEncoder enc(out.sink());
    ASSERT_TRUE(enc.beginSession(dpi));
    // No line is written, so endPage fills the whole page with white, like the blank pages
    // Ghostscript rendered.
    for (int i = 0; i < pages; ++i) ASSERT_TRUE(enc.beginPage(page) && enc.endPage());
    ASSERT_TRUE(enc.endSession());
    krv::sim::XlReport ours = krv::sim::walkPclXl(std::string_view(out.data).substr(out.data.find(") HP-PCL XL")));
    ASSERT_TRUE(ours.ok) << ours.error;

    // Flattens the attributes into one line of names and numbers, so a difference shows both
    // complete sets. Numbers are compared to the six decimals std::to_string prints.
    auto text = [](const krv::sim::XlAttributes& a) {
      std::string t;
      for (const auto& [name, v] : a) {
        t += name + "=";
        for (double n : v.numbers) t += std::to_string(n) + ",";
        t += " ";
      }
      return t;
    };
    EXPECT_EQ(text(ours.session), text(gs.session));
    for (int i = 0; i < pages; ++i) EXPECT_EQ(text(ours.pages[i].attributes), text(gs.pages[i].attributes)) << i;
  }
}

// ---- What the encoder refuses ----

TEST(PxlRaster, RefusesPagesItCannotExpressAndCallsOutOfOrderWithoutWritingAndGoesOn) {
  Capture out;
  PxlRasterEncoder enc(out.sink());
  const std::uint8_t line[4] = {0, 0, 0, 0};
  // Nothing before the session.
  EXPECT_FALSE(enc.beginPage(a4(4, 1)));
  EXPECT_FALSE(enc.writeLine(line));
  EXPECT_FALSE(enc.endPage());
  EXPECT_FALSE(enc.endSession());
  // A refused resolution must not use up the session: the call with 600 below still has to
  // succeed.
  for (unsigned dpi : {0u, 72u, 400u, 2400u}) EXPECT_FALSE(enc.beginSession(dpi)) << dpi;
  EXPECT_TRUE(out.data.empty());

  ASSERT_TRUE(enc.beginSession(600));
  // The size after the session's opening is the mark each refused page is measured against; a
  // refusal must not leave even part of a page behind.
  const std::size_t sessionBytes = out.data.size();
  EXPECT_FALSE(enc.beginSession(600));
  EXPECT_FALSE(enc.writeLine(line));
  EXPECT_FALSE(enc.endPage());

  struct Bad {
    const char* what;
    PxlRasterPage page;
  };
  // Starts from a page that is accepted as it stands and applies one change, so that the change is
  // the only reason for the refusal.
  auto with = [](auto change) {
    PxlRasterPage p = a4(4, 1, 600);
    change(p);
    return p;
  };
  const Bad bad[] = {
      {"no width", with([](PxlRasterPage& p) { p.widthPx = 0; })},
      {"no height", with([](PxlRasterPage& p) { p.heightPx = 0; })},
      {"wider than 16 bits", with([](PxlRasterPage& p) { p.widthPx = 65536; })},
      {"taller than 16 bits", with([](PxlRasterPage& p) { p.heightPx = 70000; })},
      {"another resolution than the session's", with([](PxlRasterPage& p) { p.dpi = 300; })},
      {"a size the geometry table does not have", with([](PxlRasterPage& p) { p.mediaSize = "A3"; })},
      {"a media source below 0", with([](PxlRasterPage& p) { p.mediaSource = -1; })},
      {"a media source above a byte", with([](PxlRasterPage& p) { p.mediaSource = 256; })},
      {"custom without a width", with([](PxlRasterPage& p) { p.mediaSize.clear(), p.customHeightInch = 11; })},
      {"custom with a negative side",
       with([](PxlRasterPage& p) { p.mediaSize.clear(), p.customWidthInch = -8, p.customHeightInch = 11; })},
      {"custom not a number",
       with([](PxlRasterPage& p) { p.mediaSize.clear(), p.customWidthInch = 8, p.customHeightInch = std::nan(""); })},
      {"custom beyond 200 inches",
       with([](PxlRasterPage& p) { p.mediaSize.clear(), p.customWidthInch = 8, p.customHeightInch = 201; })},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(enc.beginPage(b.page)) << b.what;
    EXPECT_EQ(out.data.size(), sessionBytes) << b.what;
  }

  // The session goes on: a good page, then a line too many and calls that
  // do not belong inside a page.
  ASSERT_TRUE(enc.beginPage(a4(4, 1, 600)));
  // Inside a page, neither a second page nor the end of the session is accepted.
  EXPECT_FALSE(enc.beginPage(a4(4, 1, 600)));
  EXPECT_FALSE(enc.endSession());
  // A null row is refused and does not count as a line: the page has a single line, and the next
  // call still gets to write it.
  EXPECT_FALSE(enc.writeLine(nullptr));
  ASSERT_TRUE(enc.writeLine(line));
  const std::size_t pageBytes = out.data.size();
  EXPECT_FALSE(enc.writeLine(line));
  EXPECT_EQ(out.data.size(), pageBytes);
  ASSERT_TRUE(enc.endPage());
  ASSERT_TRUE(enc.endSession());
  // An encoder serves one session; it cannot be opened again after endSession.
  EXPECT_FALSE(enc.beginSession(600));
  // Refused calls are not failures. failed() reports a sink that did not take the bytes, which did
  // not happen here.
  EXPECT_FALSE(enc.failed());

  krv::sim::JobReport r = krv::sim::checkJob(filterHeader() + out.data + std::string(krv::cmd::kTrailer));
  ASSERT_TRUE(r.complete) << krv::sim::describe(r);
  ASSERT_EQ(r.pages(), 1u);
  EXPECT_EQ(r.xl->pages[0].imageRows, 1u);
}

TEST(PxlRaster, APageEndedEarlyIsFinishedWithWhiteRows) {
  for (PxlDepth depth : {PxlDepth::Gray8, PxlDepth::Mono1}) {
    for (PxlCompression compression : {PxlCompression::Rle, PxlCompression::DeltaRow}) {
      Capture out;
      PxlRasterEncoder enc(out.sink(), PxlRasterOptions{depth, compression, 128, 4});
      ASSERT_TRUE(enc.beginSession(300));
      ASSERT_TRUE(enc.beginPage(a4(13, 10)));
      // 13 pixels do not fill whole bytes: a 1-bit row takes two bytes, with three bits unused.
      std::vector<std::uint8_t> dark(13, 0), white(13, 255);
      std::uint64_t digest = krv::sim::kXlDigestStart;
      for (int y = 0; y < 5; ++y) {
        ASSERT_TRUE(enc.writeLine(dark.data()));
        digest = krv::sim::xlDigest(sent(dark, depth, 128), digest);
      }
      // Continues the digest of the dark rows with the five white ones, which the encoder must
      // supply itself.
      for (int y = 5; y < 10; ++y) digest = krv::sim::xlDigest(sent(white, depth, 128), digest);
      ASSERT_TRUE(enc.endPage());
      ASSERT_TRUE(enc.endSession());
      krv::sim::JobReport r = krv::sim::checkJob(filterHeader() + out.data + std::string(krv::cmd::kTrailer));
      ASSERT_TRUE(r.complete) << krv::sim::describe(r);
      EXPECT_EQ(r.xl->pages[0].imageRows, 10u);
      EXPECT_EQ(r.xl->pages[0].imageDigest, digest);
    }
  }
}

TEST(PxlRaster, ASinkThatRefusesBytesFailsThatCallAndEveryOneAfter) {
  // The sink takes the first `room` writes, then refuses.
  for (int room = 0; room < 5; ++room) {
    int calls = 0;
    // With room = 2 the session and page writes are accepted and the first line's write is
    // refused. Blocks of one line make each writeLine reach the sink at once instead of being held
    // back.
    PxlRasterEncoder enc([&](const std::uint8_t*, std::size_t) { return calls++ < room; },
                         PxlRasterOptions{PxlDepth::Gray8, PxlCompression::Rle, 128, 1});
    const std::uint8_t line[2] = {1, 2};
    // Session, page, first band, second band, end of page: one write each.
    bool ok = enc.beginSession(300) && enc.beginPage(a4(2, 2)) && enc.writeLine(line) && enc.writeLine(line) &&
              enc.endPage();
    EXPECT_FALSE(ok) << room;
    EXPECT_TRUE(enc.failed()) << room;
    EXPECT_FALSE(enc.endPage()) << room;
    EXPECT_FALSE(enc.endSession()) << room;
    // The refused write is the last one. endPage and endSession above must return false without
    // trying the sink again, so for room = 2 the count stays at 3.
    EXPECT_EQ(calls, room + 1) << room;
  }
}

}  // namespace
