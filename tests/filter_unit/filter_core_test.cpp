// The filter's pure parts, called directly: PIN, PJL header, renderer
// arguments and geometry, page-count scan, lock reply, record formats, times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "filter_core.h"
#include "print_options.h"
#include "printer_commands.h"

using namespace krv::filter;

namespace {

// Splits at each LF and drops it. A final LF adds no empty entry, so "a\nb\n" gives two lines and
// the entry count equals the number of LFs in text that ends in one; the line-count checks below
// rely on that. An empty line in the middle is kept as an empty string.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      // Text after the last LF is kept as a line of its own, so a header cut off in the middle of
      // a line still shows up in the checks.
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return out;
}

// Checks structure only: each lead byte must be followed by its full number of continuation bytes.
// Overlong forms and surrogates are not refused. That is enough here, because the question is
// whether a cut fell inside a character: the first two bytes of a three-byte character ask for n =
// 3 with only 2 left and give false.
bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the sequence length: 0xE6 >> 4 is 14, so three bytes. A
    // stray continuation byte (0x80 to 0xBF) matches no pattern and gets 0, which the next line
    // refuses.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Must come before the loop: it proves that s[i + k] stays inside the string for every k below
    // n, and refusing n == 0 keeps i moving forward.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Baseline job for the header tests: default settings, default Pin, plain ASCII names. Each test
// changes just the field it is about and calls build(), so a difference from the byte-exact
// default header comes from that one change.
struct HeaderFixture {
  PpdSettings settings;
  Pin pin;
  std::string user = "alice";
  std::string title = "report.ps";

  std::string build() const {
    HeaderInputs in;
    in.user = user;
    in.title = title;
    in.printlogTime = "Tue,05,Mar 2024 09:08:07";
    in.jobTime = "20240305090807";
    in.hostName = "desk1";
    // Pin and settings go in as pointers to the fixture's own members, so the fixture has to live
    // until buildHeader returns. The header comes back as a std::string that does not depend on
    // it.
    in.pin = &pin;
    in.settings = &settings;
    return buildHeader(in);
  }
};

// ---------------------------------------------------------------- PJL header

TEST(Header, DefaultJobWithoutPinIsByteExact) {
  const std::string expected =
      "\x1b%-12345X@PJL SET RENDERMODE=GRAYSCALE\n"
      "@PJL SET REPRINT=OFF\n"
      "@PJL SET HOLD=OFF\n"
      "@PJL SET USERNAME=\"alice\"\n"
      "@PJL SET JOBNAME=\"report.ps\"\n"
      "@PJL PRINTLOG ITEM = 1,PRINTER\n"
      "@PJL PRINTLOG ITEM = 2,Tue,05,Mar 2024 09:08:07\n"
      "@PJL PRINTLOG ITEM = 3,alice\n"
      "@PJL PRINTLOG ITEM = 4,desk1\n"
      "@PJL SET JOBTIME = 20240305090807\n"
      "@PJL JOB NAME=\"report.ps\"\n"
      "@PJL SET RESOLUTION=600\n"
      "@PJL SET HQMMODE=OFF\n"
      "@PJL SET ECONOMODE=OFF\n"
      "@PJL SET SOURCETRAY=AUTO\n"
      "@PJL SET MEDIATYPE=REGULAR\n"
      "@PJL SET LESSPAPERCURL=OFF\n"
      "@PJL SET FIXINTENSITYUP=OFF\n";
  EXPECT_EQ(HeaderFixture{}.build(), expected);
}

// A PIN turns HOLD=OFF into HOLD=STORE and adds three lines: HOLDTYPE, HOLDKEY and LOGINUSER. The
// first PRINTLOG line therefore moves from index 5 to index 8.
TEST(Header, PinAddsHoldLinesAndLoginUserInOrder) {
  HeaderFixture f;
  f.pin = {PinState::Present, "1234"};
  const auto l = lines(f.build());
  const std::vector<std::string> head(l.begin() + 1, l.begin() + 8);
  EXPECT_EQ(head, (std::vector<std::string>{"@PJL SET REPRINT=OFF", "@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE",
                                            "@PJL SET HOLDKEY=1234", "@PJL SET USERNAME=\"alice\"",
                                            "@PJL SET LOGINUSER=\"alice\"", "@PJL SET JOBNAME=\"report.ps\""}));
  EXPECT_EQ(l[8], "@PJL PRINTLOG ITEM = 1,PRINTER");
}

// One row changes one setting of a default job and states which lines must follow from it. The
// setter is a plain function pointer, so the lambdas in the table cannot capture anything.
struct OptionCase {
  const char* name;
  void (*set)(PpdSettings&);
  std::vector<std::string> expected;  // contiguous lines that must appear
  const char* absentPrefix;           // no line may start with this (nullptr: no check)
};

// Rows often list unchanged neighbours next to the line under test, which pins its place too:
// jisB5 wants PAPER=JISB5 directly between SOURCETRAY and MEDIATYPE. Unknown values differ by
// option: an unknown tray falls back to AUTO without a PCL fix line, an unknown resolution,
// economy mode or media type writes no line, and an unknown sleep text is passed through as it
// stands. The media keyword matched for labels is "LABLE"; "LABEL" counts as unknown.
const OptionCase kOptionCases[] = {
    {"res300", [](PpdSettings& s) { s.resolution = "300dpi"; },
     {"@PJL SET RESOLUTION=300", "@PJL SET HQMMODE=OFF", "@PJL SET ECONOMODE=OFF"}, "@PJL SET PAPERFEEDSPEED"},
    {"res600", [](PpdSettings& s) { s.resolution = "600dpi"; },
     {"@PJL SET RESOLUTION=600", "@PJL SET HQMMODE=OFF", "@PJL SET ECONOMODE=OFF"}, "@PJL SET PAPERFEEDSPEED"},
    {"res1200", [](PpdSettings& s) { s.resolution = "1200dpi"; },
     {"@PJL SET RESOLUTION=TR1200", "@PJL SET PAPERFEEDSPEED=FULL", "@PJL SET HQMMODE=OFF"}, nullptr},
    {"res2400", [](PpdSettings& s) { s.resolution = "2400dpi"; },
     {"@PJL SET RESOLUTION=HQ1200", "@PJL SET PAPERFEEDSPEED=FULL", "@PJL SET HQMMODE=OFF"}, nullptr},
    {"resOther", [](PpdSettings& s) { s.resolution = "450dpi"; },
     {"@PJL JOB NAME=\"report.ps\"", "@PJL SET ECONOMODE=OFF"}, "@PJL SET RESOLUTION"},
    {"economyOn", [](PpdSettings& s) { s.tonerSaveMode = "ON"; },
     {"@PJL SET HQMMODE=OFF", "@PJL SET ECONOMODE=ON", "@PJL SET SOURCETRAY=AUTO"}, nullptr},
    {"economyOther", [](PpdSettings& s) { s.tonerSaveMode = "Auto"; },
     {"@PJL SET HQMMODE=OFF", "@PJL SET SOURCETRAY=AUTO"}, "@PJL SET ECONOMODE"},
    {"trayMp", [](PpdSettings& s) { s.inputSlot = "MPTRAY"; },
     {"@PJL SET SOURCETRAY=MPTRAY", "@PJL SET PCLMPFIX=ON", "@PJL SET MEDIATYPE=REGULAR"}, nullptr},
    {"tray1", [](PpdSettings& s) { s.inputSlot = "TRAY1"; },
     {"@PJL SET SOURCETRAY=TRAY1", "@PJL SET PCLT1FIX=ON"}, nullptr},
    {"tray2", [](PpdSettings& s) { s.inputSlot = "TRAY2"; },
     {"@PJL SET SOURCETRAY=TRAY2", "@PJL SET PCLT2FIX=ON"}, nullptr},
    {"tray3", [](PpdSettings& s) { s.inputSlot = "TRAY3"; },
     {"@PJL SET SOURCETRAY=TRAY3", "@PJL SET PCLT3FIX=ON"}, nullptr},
    {"trayOther", [](PpdSettings& s) { s.inputSlot = "TRAY9"; },
     {"@PJL SET ECONOMODE=OFF", "@PJL SET SOURCETRAY=AUTO", "@PJL SET MEDIATYPE=REGULAR"}, "@PJL SET PCL"},
    {"jisB5", [](PpdSettings& s) { s.pageSize = "B5"; },
     {"@PJL SET SOURCETRAY=AUTO", "@PJL SET PAPER=JISB5", "@PJL SET MEDIATYPE=REGULAR"}, nullptr},
    {"isoB5", [](PpdSettings& s) { s.pageSize = "ISOB5"; },
     {"@PJL SET SOURCETRAY=AUTO", "@PJL SET MEDIATYPE=REGULAR"}, "@PJL SET PAPER="},
    {"mediaThin", [](PpdSettings& s) { s.mediaType = "THIN"; }, {"@PJL SET MEDIATYPE=THIN"}, nullptr},
    {"mediaThick", [](PpdSettings& s) { s.mediaType = "THICK"; }, {"@PJL SET MEDIATYPE=THICK"}, nullptr},
    {"mediaThick2", [](PpdSettings& s) { s.mediaType = "THICKERPAPER2"; }, {"@PJL SET MEDIATYPE=THICK2"}, nullptr},
    {"mediaBond", [](PpdSettings& s) { s.mediaType = "BOND"; }, {"@PJL SET MEDIATYPE=BOND"}, nullptr},
    {"mediaEnv", [](PpdSettings& s) { s.mediaType = "ENV"; }, {"@PJL SET MEDIATYPE=ENVELOPES"}, nullptr},
    {"mediaEnvThick", [](PpdSettings& s) { s.mediaType = "ENVTHICK"; }, {"@PJL SET MEDIATYPE=ENVTHICK"}, nullptr},
    {"mediaEnvThin", [](PpdSettings& s) { s.mediaType = "ENVTHIN"; }, {"@PJL SET MEDIATYPE=ENVTHIN"}, nullptr},
    {"mediaRecycled", [](PpdSettings& s) { s.mediaType = "RECYCLED"; }, {"@PJL SET MEDIATYPE=RECYCLED"}, nullptr},
    {"mediaLabel", [](PpdSettings& s) { s.mediaType = "LABLE"; }, {"@PJL SET MEDIATYPE=LABEL"}, nullptr},
    {"mediaColor", [](PpdSettings& s) { s.mediaType = "COLOR"; }, {"@PJL SET MEDIATYPE=COLOR"}, nullptr},
    {"mediaLetterhead", [](PpdSettings& s) { s.mediaType = "LETTERHEAD"; }, {"@PJL SET MEDIATYPE=LETTERHEAD"},
     nullptr},
    {"mediaHolePunched", [](PpdSettings& s) { s.mediaType = "HOLEPUNCHED"; }, {"@PJL SET MEDIATYPE=HOLEPUNCHED"},
     nullptr},
    {"mediaOther", [](PpdSettings& s) { s.mediaType = "LABEL"; },
     {"@PJL SET SOURCETRAY=AUTO", "@PJL SET LESSPAPERCURL=OFF"}, "@PJL SET MEDIATYPE"},
    {"densityMinus2", [](PpdSettings& s) { s.printDensity = "-2"; },
     {"@PJL SET MEDIATYPE=REGULAR", "@PJL SET DENSITY=-2", "@PJL SET DEVBIASADJUST=-2", "@PJL SET LESSPAPERCURL=OFF"},
     nullptr},
    {"density3", [](PpdSettings& s) { s.printDensity = "3"; },
     {"@PJL SET DENSITY=3", "@PJL SET DEVBIASADJUST=3"}, nullptr},
    {"densityZero", [](PpdSettings& s) { s.printDensity = "0"; }, {}, "@PJL SET DENSITY"},
    {"curlReduce", [](PpdSettings& s) { s.improvePrintOutput = "ReducePaperCurl"; },
     {"@PJL SET LESSPAPERCURL=ON", "@PJL SET FIXINTENSITYUP=OFF"}, nullptr},
    {"fixingImprove", [](PpdSettings& s) { s.improvePrintOutput = "ImproveTonerFixing"; },
     {"@PJL SET LESSPAPERCURL=OFF", "@PJL SET FIXINTENSITYUP=ON"}, nullptr},
    {"curlOther", [](PpdSettings& s) { s.improvePrintOutput = "Both"; }, {}, "@PJL SET LESSPAPERCURL"},
    {"quietOn", [](PpdSettings& s) { s.quiteMode = "ON"; },
     {"@PJL SET FIXINTENSITYUP=OFF", "@PJL SET QUIETMODE=ON"}, nullptr},
    {"quietOff", [](PpdSettings& s) { s.quiteMode = "OFF"; }, {}, "@PJL SET QUIETMODE"},
    {"sleepDefault", [](PpdSettings& s) { s.sleep = "PrinterDefault"; }, {}, "@PJL DEFAULT"},
    {"sleep2", [](PpdSettings& s) { s.sleep = "2minutes"; },
     {"@PJL SET FIXINTENSITYUP=OFF", "@PJL DEFAULT AUTOSLEEP=ON", "@PJL DEFAULT TIMEOUTSLEEP=2",
      "@PJL SET AUTOSLEEP=ON", "@PJL SET TIMEOUTSLEEP=2"},
     nullptr},
    {"sleep5", [](PpdSettings& s) { s.sleep = "5minutes"; },
     {"@PJL DEFAULT TIMEOUTSLEEP=5", "@PJL SET AUTOSLEEP=ON", "@PJL SET TIMEOUTSLEEP=5"}, nullptr},
    {"sleep10", [](PpdSettings& s) { s.sleep = "10minutes"; },
     {"@PJL DEFAULT TIMEOUTSLEEP=10", "@PJL SET AUTOSLEEP=ON", "@PJL SET TIMEOUTSLEEP=10"}, nullptr},
    {"sleep30", [](PpdSettings& s) { s.sleep = "30minutes"; },
     {"@PJL DEFAULT TIMEOUTSLEEP=30", "@PJL SET AUTOSLEEP=ON", "@PJL SET TIMEOUTSLEEP=30"}, nullptr},
    {"sleepPassThrough", [](PpdSettings& s) { s.sleep = "15minutes"; },
     {"@PJL DEFAULT AUTOSLEEP=ON", "@PJL DEFAULT TIMEOUTSLEEP=15minutes", "@PJL SET AUTOSLEEP=ON",
      "@PJL SET TIMEOUTSLEEP=15minutes"},
     nullptr},
};

class HeaderOption : public ::testing::TestWithParam<OptionCase> {};

// Builds the header with the row's single change, then checks presence and absence separately; a
// row may use either check or both.
TEST_P(HeaderOption, WritesItsLinesInPlace) {
  const OptionCase& c = GetParam();
  HeaderFixture f;
  c.set(f.settings);
  const std::string header = f.build();
  const auto l = lines(header);
  // Rows with an empty list, such as densityZero, test absence only. std::search finds an empty
  // pattern at the start, so the check would say nothing for them.
  if (!c.expected.empty()) {
    // Looks for the expected lines as one unbroken run in the given order. A foreign line between
    // two of them, or a swapped pair, makes the search return end().
    auto at = std::search(l.begin(), l.end(), c.expected.begin(), c.expected.end());
    EXPECT_NE(at, l.end()) << header;
  }
  if (c.absentPrefix != nullptr) {
    // rfind with position 0 can match only at the start of the line, so 0 means "starts with the
    // prefix" and npos means it does not. One prefix can cover several lines: "@PJL SET PCL" rules
    // out the fix lines of all four trays.
    for (const std::string& line : l) EXPECT_NE(line.rfind(c.absentPrefix, 0), 0u) << line;
  }
}

// The row name becomes part of the test name. GoogleTest accepts only letters, digits and
// underscores there and needs each name to be unique within the suite, so new rows must keep to
// that.
INSTANTIATE_TEST_SUITE_P(Table, HeaderOption, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets every option that adds a line at once, which fixes the order of the optional lines relative
// to each other; the single-option rows above cannot show that.
TEST(Header, EveryOptionLineInItsOrder) {
  HeaderFixture f;
  // Filled by position, in the member order of PpdSettings: page size, media type, input slot,
  // duplex, resolution, toner saving, curl or fixing, density, sleep, quiet mode. Reordering
  // members of the same type would still compile and shift the values. The duplex value leaves no
  // trace in the PJL lines expected below.
  f.settings = {"B5", "LABLE", "TRAY2", "DuplexTumble", "2400dpi", "ON", "ReducePaperCurl", "-1", "5minutes", "ON"};
  const auto l = lines(f.build());
  const std::vector<std::string> tail(l.begin() + 11, l.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "@PJL SET RESOLUTION=HQ1200", "@PJL SET PAPERFEEDSPEED=FULL", "@PJL SET HQMMODE=OFF",
                      "@PJL SET ECONOMODE=ON", "@PJL SET SOURCETRAY=TRAY2", "@PJL SET PCLT2FIX=ON",
                      "@PJL SET PAPER=JISB5", "@PJL SET MEDIATYPE=LABEL", "@PJL SET DENSITY=-1",
                      "@PJL SET DEVBIASADJUST=-1", "@PJL SET LESSPAPERCURL=ON", "@PJL SET FIXINTENSITYUP=OFF",
                      "@PJL SET QUIETMODE=ON", "@PJL DEFAULT AUTOSLEEP=ON", "@PJL DEFAULT TIMEOUTSLEEP=5",
                      "@PJL SET AUTOSLEEP=ON", "@PJL SET TIMEOUTSLEEP=5"}));
}

// User and title come from outside, and a quote or LF in them would end the quoted value or the
// PJL line and let the rest be read as a command. Each such character must turn into one blank,
// with the rest of the text left in place.
TEST(Header, UserAndTitleCannotStartCommandsOfTheirOwn) {
  HeaderFixture f;
  // The quote, CR and LF become three blanks, hence the three spaces in the expected "eve   @PJL
  // SET X=1". The same blanked text is expected in the unquoted PRINTLOG line.
  f.user = "eve\"\r\n@PJL SET X=1";
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and the next letter, e, is one.
  f.title = std::string("a\"b\nc\x1b%-12345Xd\x7f" "e\tf");
  const std::string header = f.build();
  const auto l = lines(header);
  // The same number of lines as the default job shows that no LF from the user or title got
  // through.
  EXPECT_EQ(l.size(), lines(HeaderFixture{}.build()).size());
  // The search starts at 1 because byte 0 is the header's own ESC. A second one would mean that
  // the title's escape sequence had survived.
  EXPECT_EQ(header.find('\x1b', 1), std::string::npos);
  EXPECT_NE(header.find("@PJL SET USERNAME=\"eve   @PJL SET X=1\"\n"), std::string::npos);
  EXPECT_NE(header.find("@PJL PRINTLOG ITEM = 3,eve   @PJL SET X=1\n"), std::string::npos);
  EXPECT_NE(header.find("@PJL SET JOBNAME=\"a b c %-12345Xd e f\"\n"), std::string::npos);
  EXPECT_NE(header.find("@PJL JOB NAME=\"a b c %-12345Xd e f\"\n"), std::string::npos);
}

// Only control characters and quotes may be blanked. Bytes from 0x80 up are negative where char is
// signed, so a "less than 0x20" test on plain char would destroy UTF-8 titles like this one.
TEST(Header, NonAsciiTitleIsWrittenByteForByte) {
  HeaderFixture f;
  f.title = "年度 报告 (终稿).pdf";
  EXPECT_NE(f.build().find("@PJL SET JOBNAME=\"年度 报告 (终稿).pdf\"\n"), std::string::npos);
}

// Overlong values are shortened so that the closing quote and the LF still fit on the line, and
// the cut may not split a multi-byte character.
TEST(Header, LongTitleIsCutAtACharacterBoundaryWithinItsLine) {
  HeaderFixture f;
  // Appends to the fixture's "report.ps", so the title is 9 + 900 = 909 bytes. What remains on the
  // JOBNAME line is 9 + 75 * 3 = 234 bytes, the same length as 78 three-byte characters; one more
  // character would need 237 of the 235 bytes available.
  for (int i = 0; i < 300; ++i) f.title += "文";  // 3 bytes each
  f.user = std::string(400, 'u');
  const std::string header = f.build();
  for (const std::string& line : lines(header)) {
    // The + 1 restores the LF that lines() removed; the - 1 on the right leaves one byte of the
    // capacity unused.
    EXPECT_LE(line.size() + 1, kLineCapacity - 1);
    EXPECT_TRUE(validUtf8(line)) << line;
  }
  const auto l = lines(header);
  // JOBNAME: 18 bytes of prefix and quote, 2 of quote and LF: 235 bytes left, 78 characters.
  EXPECT_EQ(l[4].size(), 18u + 78 * 3 + 1);
  // The closing quote must survive the cut, otherwise the value would run open to the end of the
  // line.
  EXPECT_EQ(l[4].back(), '"');
  // 19 bytes of prefix with its opening quote, 234 of the 400 letters and the closing quote make
  // 254. One-byte characters can use the space fully, whereas the title line above stays a byte
  // shorter.
  EXPECT_EQ(l[3].size(), 254u);  // USERNAME line plus LF fills the 255 bytes
}

// Combines a PIN, the options that add extra lines and 5000-byte texts in the fields that are
// copied into lines, sleep and density included, to make the header as long as these inputs allow.
// Both limits must hold: the one per line and the one for the whole header.
TEST(Header, NeverOverflowsItsBuffer) {
  HeaderFixture f;
  f.pin = {PinState::Present, "9999"};
  f.user = std::string(5000, 'u');
  f.title = std::string(5000, 't');
  f.settings.sleep = std::string(5000, 's');
  f.settings.printDensity = std::string(5000, 'd');
  f.settings.resolution = "2400dpi";
  f.settings.inputSlot = "MPTRAY";
  f.settings.pageSize = "B5";
  f.settings.quiteMode = "ON";
  const std::string header = f.build();
  EXPECT_LE(header.size(), kHeaderCapacity - 1);
  // The header has to end with a complete line. If it stopped mid-line, whatever is sent next
  // would be joined to an unfinished PJL command.
  EXPECT_EQ(header.back(), '\n');
  for (const std::string& line : lines(header)) EXPECT_LE(line.size() + 1, kLineCapacity - 1);
}

// 9 bytes of escape sequence, 9 of "@PJL EOJ" with its LF, and 9 of escape sequence again make 27.
// EOJ carries no NAME, although the header's JOB line does.
TEST(Trailer, Is27BytesWithoutJobName) {
  EXPECT_EQ(krv::cmd::kTrailer, std::string_view("\x1b%-12345X@PJL EOJ\n\x1b%-12345X", 27));
}

// ---------------------------------------------------------------- PIN

struct PinCase {
  const char* name;
  // One entry per PIN digit. Both a null pointer and the text "False" stand for a digit that was
  // not chosen.
  const char* choices[4];
  PinState state;
  const char* text;
};

// The rule is all or nothing. Four one-character digits give Present, no digit at all gives None,
// and a partial or overlong choice gives Invalid with empty text, so a half-entered PIN is never
// mistaken for no PIN. "0" is a real digit, as the zeros row shows, and "1234" in the first place
// is not accepted as a complete PIN.
const PinCase kPinCases[] = {
    {"unmarked", {nullptr, nullptr, nullptr, nullptr}, PinState::None, ""},
    {"allFalse", {"False", "False", "False", "False"}, PinState::None, ""},
    {"fourDigits", {"1", "2", "3", "4"}, PinState::Present, "1234"},
    {"zeros", {"0", "0", "0", "0"}, PinState::Present, "0000"},
    {"twoOfFour", {"1", "2", "False", "False"}, PinState::Invalid, ""},
    {"oneOfFour", {"False", "False", "False", "7"}, PinState::Invalid, ""},
    {"threeOfFour", {"1", nullptr, "3", "4"}, PinState::Invalid, ""},
    {"longChoice", {"12", "3", "4", "5"}, PinState::Invalid, ""},
    {"longChoiceAlone", {"1234", "False", "False", "False"}, PinState::Invalid, ""},
};

class PinTable : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinTable, Collects) {
  const PinCase& c = GetParam();
  const Pin pin = collectPin(c.choices);
  EXPECT_EQ(pin.state, c.state);
  EXPECT_EQ(pin.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, PinTable, ::testing::ValuesIn(kPinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- text safety

TEST(Text, BlankingAndUtf8Cut) {
  // Each control character and quote becomes exactly one blank. The literals are split before e
  // and f because both are hex digits and would otherwise be read into the escape before them.
  EXPECT_EQ(blankPjlValue("a\"b\rc\nd\x1b" "e\x7f" "f\x01g"), "a b c d e f g");
  // Same blanking, but quotes are kept: this variant suits text that does not stand between
  // quotes.
  EXPECT_EQ(blankControls("a\"b\nc\x1b"), "a\"b c ");
  EXPECT_EQ(blankControls("中文"), "中文");
  EXPECT_EQ(cutUtf8("abc", 5), "abc");
  EXPECT_EQ(cutUtf8("abcdef", 3), "abc");
  EXPECT_EQ(cutUtf8("a中b", 1), "a");
  // The middle character takes bytes 1 to 3, so limits 2 and 3 both end inside it and the cut
  // backs up to 1. A limit of 4 is the first that holds it whole.
  EXPECT_EQ(cutUtf8("a中b", 2), "a");
  EXPECT_EQ(cutUtf8("a中b", 3), "a");
  EXPECT_EQ(cutUtf8("a中b", 4), "a中");
  EXPECT_EQ(cutUtf8("中", 0), "");
}

// What the printer sends on the back channel stays on its one DEBUG line:
// cupsd reads the filter's standard error line by line and acts on STATE:,
// ATTR:, PPD: and INFO: lines.
struct DataLineCase {
  const char* name;
  const char* data;
  const char* line;
};

// Blanks replace control characters one for one, so CR LF shows up as two spaces and the length of
// the data is kept. In the forged row the words STATE: and ATTR: remain readable but no longer
// stand at the start of a line. Bytes from 0x80 up pass unchanged.
const DataLineCase kDataLineCases[] = {
    {"Empty", "", "[VESK-KRV610MX] DEBUG: data = "},
    {"PlainText", "CODE=10001", "[VESK-KRV610MX] DEBUG: data = CODE=10001"},
    {"StatusMessageLineBreaks", "@PJL USTATUS DEVICE\r\nCODE=10001\r\n",
     "[VESK-KRV610MX] DEBUG: data = @PJL USTATUS DEVICE  CODE=10001  "},
    {"ForgedCupsLines", "x\nSTATE: +media-empty-error\nATTR: marker-levels=0\nINFO:\xe7\xa9\xba\x1b\x7f",
     "[VESK-KRV610MX] DEBUG: data = x STATE: +media-empty-error ATTR: marker-levels=0 INFO:\xe7\xa9\xba  "},
    {"TabsAndOtherControls", "a\tb\x01" "c\x1f" "d", "[VESK-KRV610MX] DEBUG: data = a b c d"},
};

class DataLineTable : public ::testing::TestWithParam<DataLineCase> {};

TEST_P(DataLineTable, StaysOneLine) {
  const DataLineCase& c = GetParam();
  const std::string line = relayDataText(c.data);
  EXPECT_EQ(line, c.line);
  // Counts LFs independently of the expected text, so a row whose expectation itself contained a
  // line break would still fail.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, DataLineTable, ::testing::ValuesIn(kDataLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- renderer

TEST(RendererArgs, VectorsOfTheThreeDuplexModes) {
  // Filled by hand rather than through chooseRender, so the test depends only on how the arguments
  // are put in order.
  RenderChoice c;
  c.resolutionArg = "-r600x600";
  c.geometryArg = "-g4961x7016";
  c.mediaArg = "-dMediaPosition=4";
  c.duplexMode = 0;
  // The whole vector is compared, order included, starting with the program name as argument 0.
  // "-sOutputFile=-" sends the rendered pages to standard output, so "-sstdout=%stderr" is needed
  // to keep the interpreter's own messages out of the print data.
  EXPECT_EQ(rendererArgs(c), (std::vector<std::string>{
                                 "gs", "-dBATCH", "-dPARANOIDSAFER", "-dNOMEDIAATTRS", "-dNOINTERPOLATE",
                                 "-sDEVICE=pxlmono", "-dNumRenderingThreads=4", "-r600x600", "-g4961x7016", "-q",
                                 "-dMediaPosition=4", "-dNOPAUSE", "-dSAFER", "-sstdout=%stderr", "-sOutputFile=-",
                                 "-_"}));
  // Long-edge duplex differs from simplex only by -dDuplex, placed before -dNOINTERPOLATE.
  c.duplexMode = 1;
  EXPECT_EQ(rendererArgs(c), (std::vector<std::string>{
                                 "gs", "-dBATCH", "-dPARANOIDSAFER", "-dNOMEDIAATTRS", "-dDuplex", "-dNOINTERPOLATE",
                                 "-sDEVICE=pxlmono", "-dNumRenderingThreads=4", "-r600x600", "-g4961x7016", "-q",
                                 "-dMediaPosition=4", "-dNOPAUSE", "-dSAFER", "-sstdout=%stderr", "-sOutputFile=-",
                                 "-_"}));
  // Short-edge duplex adds -dTumble as well and also moves the media position: here it stands
  // between resolution and geometry, while the other two modes have it after -q.
  c.duplexMode = 2;
  EXPECT_EQ(rendererArgs(c), (std::vector<std::string>{
                                 "gs", "-dBATCH", "-dPARANOIDSAFER", "-dNOMEDIAATTRS", "-dDuplex", "-dTumble",
                                 "-dNOINTERPOLATE", "-sDEVICE=pxlmono", "-dNumRenderingThreads=4", "-r600x600",
                                 "-dMediaPosition=4", "-g4961x7016", "-q", "-dNOPAUSE", "-dSAFER",
                                 "-sstdout=%stderr", "-sOutputFile=-", "-_"}));
}

// Standard input read in blocks ("-_"), or a file the renderer reads itself:
// only an absolute path, never a word it would take for an option or device.
TEST(RendererArgs, DocumentFromStandardInputOrAnAbsolutePath) {
  // Any valid choice will do, since only the last argument is checked. The settings keep their
  // defaults and the options are empty.
  const RenderChoice c = chooseRender(PpdSettings{}, "");
  const struct {
    const char* path;
    const char* last;
  } rows[] = {{"", "-_"},
              {"/var/spool/cups/d00007-001", "/var/spool/cups/d00007-001"},
              {"-dNOSAFER", "-_"},
              {"%pipe%id", "-_"},
              {"relative/file", "-_"}};
  // The path must begin with a slash to be used; the other rows fall back to "-_". The path is
  // added to the message because all rows share one assertion.
  for (const auto& r : rows) EXPECT_EQ(rendererArgs(c, r.path).back(), r.last) << r.path;
}

// Both lookups compare exact text and have a default: an unknown or differently cased duplex value
// means simplex, and an unknown tray gets the same position as AUTO. The positions do not follow
// the tray numbers (TRAY2 is 5, TRAY3 is 7), so they cannot be computed from them.
TEST(RendererArgs, DuplexAndMediaPositionTables) {
  EXPECT_EQ(duplexMode("None"), 0);
  EXPECT_EQ(duplexMode("DuplexNoTumble"), 1);
  EXPECT_EQ(duplexMode("DuplexTumble"), 2);
  EXPECT_EQ(duplexMode("duplextumble"), 0);
  EXPECT_EQ(mediaPositionArg("MPTRAY"), "-dMediaPosition=3");
  EXPECT_EQ(mediaPositionArg("TRAY1"), "-dMediaPosition=4");
  EXPECT_EQ(mediaPositionArg("TRAY2"), "-dMediaPosition=5");
  EXPECT_EQ(mediaPositionArg("TRAY3"), "-dMediaPosition=7");
  EXPECT_EQ(mediaPositionArg("AUTO"), "-dMediaPosition=1");
  EXPECT_EQ(mediaPositionArg("TRAY4"), "-dMediaPosition=1");
}

// One page size and resolution with the job's option text, and the renderer arguments they must
// lead to. The option text matters only for page size "Custom", whose measurements are looked up
// there.
struct GeometryCase {
  const char* name;
  const char* pageSize;
  const char* resolution;
  const char* options;
  const char* resolutionArg;
  const char* geometryArg;
  // Length in bytes of the renderer's opening PJL lines: 63 with a three-digit resolution, 64 with
  // a four-digit one.
  std::size_t preamble;
  bool note;  // a developer line tells of a fallback
};

// The dots are pinned figures, not plain points / 72 * dpi: 300 points at 600 dpi would be 2500,
// the row wants 2499. 2400dpi renders at 1200. A Custom size that is unusable (not finite, not
// positive, beyond int range, or rounding to 0 dots, as 0.1 / 72 * 300 = 0.4 does) falls back to
// A4 at the same resolution with a note; a missing one falls back without a note. The last
// PageSize option wins, and one inside another option's value does not count.
const GeometryCase kGeometryCases[] = {
    {"a4At300", "A4", "300dpi", "", "-r300x300", "-g2480x3508", 63, false},
    {"a4At600", "A4", "600dpi", "", "-r600x600", "-g4961x7016", 63, false},
    {"a4At1200", "A4", "1200dpi", "", "-r1200x1200", "-g9922x14032", 64, false},
    {"a4At2400", "A4", "2400dpi", "", "-r1200x1200", "-g9922x14032", 64, false},
    {"letter600", "Letter", "600dpi", "", "-r600x600", "-g5100x6600", 63, false},
    {"a5lNotTransposedA5", "A5L", "600dpi", "", "-r600x600", "-g4960x3496", 63, false},
    {"a5", "A5", "600dpi", "", "-r600x600", "-g3505x4960", 63, false},
    {"custom1", "CUSTOM1", "600dpi", "", "-r600x600", "-g4958x7016", 63, false},
    {"custom3At1200", "CUSTOM3", "1200dpi", "", "-r1200x1200", "-g9916x14032", 64, false},
    {"envDl300", "EnvDL", "300dpi", "", "-r300x300", "-g1299x2598", 63, false},
    {"b5", "B5", "2400dpi", "", "-r1200x1200", "-g8536x12082", 64, false},
    {"mmSize", "197x273mm", "600dpi", "", "-r600x600", "-g4654x6449", 63, false},
    {"fourBySix", "4x6", "300dpi", "", "-r300x300", "-g1204x1795", 63, false},
    {"customAt600", "Custom", "600dpi", "PageSize=Custom.200x300", "-r600x600", "-g1667x2499", 63, false},
    {"customAt300", "Custom", "300dpi", "PageSize=Custom.200x300", "-r300x300", "-g833x1249", 63, false},
    {"customAt1200", "Custom", "1200dpi", "PageSize=Custom.200x300", "-r1200x1200", "-g3334x4999", 64, false},
    {"customAt2400", "Custom", "2400dpi", "PageSize=Custom.200x300", "-r1200x1200", "-g3334x4999", 64, false},
    {"customAmongOptions", "Custom", "600dpi", "Duplex=None PageSize=Custom.200x300pt MediaType=PLAIN", "-r600x600",
     "-g1667x2499", 63, false},
    {"customUnitIgnored", "Custom", "600dpi", "PageSize=Custom.200x300mm", "-r600x600", "-g1667x2499", 63, false},
    {"customAbsent", "Custom", "600dpi", "Duplex=None", "-r600x600", "-g4961x7016", 63, false},
    {"customInsideAnotherValue", "Custom", "600dpi", "note=PageSize=Custom.9000x9000 PageSize=Custom.200x300",
     "-r600x600", "-g1667x2499", 63, false},
    {"customOnlyInsideAnotherValue", "Custom", "600dpi", "note='PageSize=Custom.200x300'", "-r600x600",
     "-g4961x7016", 63, false},
    {"customQuoted", "Custom", "600dpi", "Duplex=None PageSize=\"Custom.200x300\"", "-r600x600", "-g1667x2499",
     63, false},
    {"customLastPageSizeWins", "Custom", "600dpi", "PageSize=Custom.100x100 PageSize=Custom.200x300", "-r600x600",
     "-g1667x2499", 63, false},
    // lp -o pagesize=... reaches the filter as written; the PPD marks PageSize all the same.
    {"customNameInAnyCase", "Custom", "600dpi", "pagesize=Custom.100x100 PAGESIZE=Custom.200x300", "-r600x600",
     "-g1667x2499", 63, false},
    // A brace inside a value opens nothing; only a value that starts with one is a collection.
    {"customAfterABraceInAnotherValue", "Custom", "600dpi", "note=a{b c={x PageSize=Custom.1x1} PageSize=Custom.200x300",
     "-r600x600", "-g1667x2499", 63, false},
    {"customAbsent300", "Custom", "300dpi", "", "-r300x300", "-g2480x3508", 63, false},
    {"customNan", "Custom", "600dpi", "PageSize=Custom.nanxnan", "-r600x600", "-g4961x7016", 63, true},
    {"customInf", "Custom", "600dpi", "PageSize=Custom.infx300", "-r600x600", "-g4961x7016", 63, true},
    {"customZero", "Custom", "600dpi", "PageSize=Custom.0x300", "-r600x600", "-g4961x7016", 63, true},
    {"customNegative", "Custom", "600dpi", "PageSize=Custom.-200x300", "-r600x600", "-g4961x7016", 63, true},
    {"customHuge", "Custom", "1200dpi", "PageSize=Custom.1e30x1e30", "-r1200x1200", "-g9922x14032", 64, true},
    {"customBigInt", "Custom", "600dpi", "PageSize=Custom.400000000x300", "-r600x600", "-g4961x7016", 63, true},
    {"customText", "Custom", "600dpi", "PageSize=Custom.wide", "-r600x600", "-g4961x7016", 63, true},
    {"customOneNumber", "Custom", "600dpi", "PageSize=Custom.200", "-r600x600", "-g4961x7016", 63, true},
    {"customEmpty", "Custom", "600dpi", "PageSize=Custom.", "-r600x600", "-g4961x7016", 63, true},
    {"customTinyRoundsToZero", "Custom", "300dpi", "PageSize=Custom.0.1x0.1", "-r300x300", "-g2480x3508", 63,
     true},
    {"unknownSize", "A3", "600dpi", "", "-r600x600", "-g4961x7016", 63, true},
    {"unknownSizeKeepsDpi", "Tabloid", "300dpi", "", "-r300x300", "-g2480x3508", 63, true},
    {"unknownResolution", "Letter", "720dpi", "", "-r600x600", "-g5100x6600", 63, true},
};

class GeometryTable : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTable, Chooses) {
  const GeometryCase& c = GetParam();
  PpdSettings s;
  s.pageSize = c.pageSize;
  s.resolution = c.resolution;
  const RenderChoice r = chooseRender(s, c.options);
  EXPECT_EQ(r.resolutionArg, c.resolutionArg);
  EXPECT_EQ(r.geometryArg, c.geometryArg);
  EXPECT_EQ(r.preambleLength, c.preamble);
  // Checked in both directions: a fallback must leave a note, and an ordinary choice must leave
  // none.
  EXPECT_EQ(!r.notes.empty(), c.note);
  // Notes quote or describe job input and end up as single developer lines, so an LF inside one
  // would break it into two.
  for (const std::string& n : r.notes) EXPECT_EQ(n.find('\n'), std::string::npos) << n;
}

INSTANTIATE_TEST_SUITE_P(Table, GeometryTable, ::testing::ValuesIn(kGeometryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The printer's own pixel figures of every size agree with the size's points
// in the PPDs (its largest departure: B5, 1.5 mm short on either side).
TEST(Geometry, EverySizeRendersAtItsPointsAtEveryResolution) {
  // 1.6 mm in inches, about 0.063, just above the largest known departure of 1.5 mm. That is about
  // 19 dots at 300 dpi and 76 at 1200.
  constexpr double kToleranceInch = 1.6 / 25.4;
  for (const krv::options::MediaSize& m : krv::options::kMediaSizes) {
    for (const char* resolution : {"300dpi", "600dpi", "1200dpi", "2400dpi"}) {
      // Names the size and resolution in every failure message; without it the nested loops would
      // not tell which pair failed.
      SCOPED_TRACE(std::string(m.keyword) + " " + resolution);
      PpdSettings s;
      s.pageSize = std::string(m.keyword);
      s.resolution = resolution;
      const RenderChoice r = chooseRender(s, "");
      // Without this check, a size missing from the pixel table would be rendered with the A4
      // fallback and could pass unnoticed if it were close to A4.
      EXPECT_TRUE(r.notes.empty());
      int width = 0;
      int height = 0;
      // ASSERT rather than EXPECT: if the text does not parse, width and height stay 0 and the
      // comparisons below would only add misleading failures.
      ASSERT_EQ(std::sscanf(r.geometryArg.c_str(), "-g%dx%d", &width, &height), 2);
      // Has to be the resolution really rendered, not the one asked for: 2400dpi gives A4 a width
      // of 9922 dots, which is 8.27 inches only when divided by 1200. Being a double, it also
      // keeps the divisions below from truncating.
      const double dpi = renderDpi(resolution);
      EXPECT_NEAR(width / dpi, m.widthPt / 72.0, kToleranceInch);
      EXPECT_NEAR(height / dpi, m.heightPt / 72.0, kToleranceInch);
    }
  }
}

// 9 bytes of escape sequence, 30 of the RENDERMODE line and 24 of the RESOLUTION line make 63; a
// fourth digit makes 64. preambleLength has to reach the same figure from the -r argument alone.
TEST(Geometry, PreambleLengthFollowsTheResolutionDigits) {
  EXPECT_EQ(rendererPreamble(600), "\x1b%-12345X@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET RESOLUTION=600\n");
  EXPECT_EQ(rendererPreamble(300).size(), 63u);
  EXPECT_EQ(rendererPreamble(1200).size(), 64u);
  EXPECT_EQ(preambleLength("-r300x300"), 63u);
  EXPECT_EQ(preambleLength("-r600x600"), 63u);
  EXPECT_EQ(preambleLength("-r1200x1200"), 64u);
  // Only the number of digits counts, so the length is also defined for a resolution that
  // chooseRender replaces by 1200.
  EXPECT_EQ(preambleLength("-r2400x2400"), 64u);
}

// ---------------------------------------------------------------- page count

TEST(SpoolPath, JobNumberPaddedToFiveDigits) {
  // Five digits is a minimum width: shorter job numbers get leading zeros, longer ones are neither
  // cut nor refused. The directory is put in front as given, and the suffix is always -001, the
  // job's first document.
  EXPECT_EQ(spoolPath("/var/spool/cups", "7"), "/var/spool/cups/d00007-001");
  EXPECT_EQ(spoolPath("/var/spool/cups", "123456"), "/var/spool/cups/d123456-001");
  EXPECT_EQ(spoolPath("/var/spool/cups", "12345678"), "/var/spool/cups/d12345678-001");
  EXPECT_EQ(spoolPath("/var/spool/cups", "2000000000"), "/var/spool/cups/d2000000000-001");
  EXPECT_EQ(spoolPath("/r/var/spool/cups", "42"), "/r/var/spool/cups/d00042-001");
}

struct ScanCase {
  const char* name;
  // A std::string rather than a pointer, so a row can build its document, as the one with 399
  // filler bytes does.
  std::string document;
  int pages;
  int copies;
};

// The last usable Pages value wins, so "(atend)" is passed over and the trailer counts; 2147483648
// exceeds int and leaves the earlier 3 standing. For copies, the last /#copies value wins,
// numcopies is used only when that value is 0, and without a usable line the result is 1. Both
// must stand at a line start, but a long line is read in pieces of 399 bytes and each piece counts
// as a start, so the 7 after 399 filler bytes is found.
const ScanCase kScanCases[] = {
    {"atendThenTwelve", "%!PS\n%%Pages: (atend)\n%%Page: 1 1\nshowpage\n%%Trailer\n%%Pages: 12\n%%EOF\n", 12, 1},
    {"lastPagesLineWins", "%%Pages: 3\n%%BeginDocument\n%%Pages: 1\n%%EndDocument\n%%Pages: 5\n", 5, 1},
    {"hashCopies", "%!PS\n/#copies 3 def\n%%Pages: 2\n", 2, 3},
    {"numcopiesWhenHashCopiesZero", "%%Requirements: numcopies(2) collate\n/#copies 0 def\n", 0, 2},
    {"hashCopiesBeforeNumcopies", "/#copies 4 def\n%%Requirements: numcopies(2)\n", 0, 4},
    {"lastHashCopies", "/#copies 4 def\n/#copies 6 def\n", 0, 6},
    {"hashCopiesZeroAlone", "/#copies 0 def\n", 0, 0},
    {"noCopiesLine", "%!PS\n%%Pages: 1\n", 1, 1},
    {"empty", "", 0, 1},
    {"notAtLineStart", "x %%Pages: 9\n /#copies 3 def\n", 0, 1},
    {"leadingBlankIsNotLineStart", " %%Pages: 9\n\t%%Requirements: numcopies(2)\n", 0, 1},
    {"pagesOutOfRangeIgnored", "%%Pages: 3\n%%Pages: 2147483648\n", 3, 1},
    {"pagesLargestInt", "%%Pages: 2147483647\n", 2147483647, 1},
    {"copiesOutOfRangeIsNoCopiesLine", "/#copies 99999999999 def\n", 0, 1},
    {"blankInFormatMatchesNone", "%%Pages:4\n/#copies2 def\n", 4, 2},
    {"longLineReadInPieces", std::string(399, 'x') + "%%Pages: 7\n", 7, 1},
    {"pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n", 0, 1},
};

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, Counts) {
  const ScanCase& c = GetParam();
  std::FILE* f = std::tmpfile();
  // Stops the test here, since the writes below need an open file.
  ASSERT_NE(f, nullptr);
  std::fwrite(c.document.data(), 1, c.document.size(), f);
  // Goes back to the first byte. The C library also requires a repositioning call between writing
  // to a stream and reading from it.
  std::rewind(f);
  const PageCount r = scanPageCount(f);
  std::fclose(f);
  EXPECT_EQ(r.pages, c.pages);
  EXPECT_EQ(r.copies, c.copies);
  // The same document as a byte buffer.
  const PageCount b = scanPageCount(std::string_view(c.document));
  // Both overloads must agree on every row, including the long line: the buffer version has to use
  // the same piece length as the file version.
  EXPECT_EQ(b.pages, c.pages);
  EXPECT_EQ(b.copies, c.copies);
}

INSTANTIATE_TEST_SUITE_P(Table, ScanTable, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scan, MissingDocumentCountsNothing) {
  // A null pointer literal picks the FILE* overload, as that needs no user-defined conversion. A
  // document that could not be opened thus counts like an empty one: no pages, one copy.
  const PageCount r = scanPageCount(nullptr);
  EXPECT_EQ(r.pages, 0);
  EXPECT_EQ(r.copies, 1);
}

// ---------------------------------------------------------------- lock reply

struct LockCase {
  const char* name;
  const char* reply;
  // The code known from earlier reads. It is returned unchanged when the reply holds no usable
  // code, and it also affects the answer.
  int codeBefore;
  LockAnswer answer;
  int code;
};

// The reply is taken piece by piece, split at line ends. CODE=1 settles it at once, even with a
// status code behind it; otherwise the last valid code decides, so 2 followed by 10001 means read
// again. At most five characters of a code are used, so 123456 reads as 12345, and a piece with a
// non-digit is skipped. With no valid piece the earlier code decides: 255 gives NoAnswer, while 12
// gives ReadAgain.
const LockCase kLockCases[] = {
    {"granted", "CODE=1", 255, LockAnswer::Granted, 1},
    {"busy", "CODE=2", 255, LockAnswer::Busy, 2},
    {"otherCodeReadsAgain", "CODE=12", 255, LockAnswer::ReadAgain, 12},
    {"notAllDigits", "CODE=1A", 255, LockAnswer::NoAnswer, 255},
    {"fiveCharactersOnly", "CODE=123456", 255, LockAnswer::ReadAgain, 12345},
    {"statusPieceBeforeAnswer", "@PJL USTATUS DEVICE\r\nCODE=10001\r\nCODE=1\r\n", 255, LockAnswer::Granted, 1},
    {"grantedBeforeStatus", "CODE=1\rCODE=10001\r", 255, LockAnswer::Granted, 1},
    {"lastPieceDecides", "CODE=2\rCODE=10001\r", 255, LockAnswer::ReadAgain, 10001},
    {"statusOnly", "CODE=10001\r\n", 255, LockAnswer::ReadAgain, 10001},
    {"empty", "", 255, LockAnswer::NoAnswer, 255},
    {"noCodePiece", "hello printer", 255, LockAnswer::NoAnswer, 255},
    {"noCodeKeepsEarlierCode", "hello", 12, LockAnswer::ReadAgain, 12},
    {"codeWithoutDigits", "CODE=", 255, LockAnswer::NoAnswer, 255},
    {"badPieceThenGranted", "CODE=X\rCODE=1", 255, LockAnswer::Granted, 1},
};

class LockTable : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockTable, Parses) {
  const LockCase& c = GetParam();
  const LockParse r = parseLockReply(c.reply, c.codeBefore);
  EXPECT_EQ(r.answer, c.answer);
  // The code is checked along with the answer because a caller can feed it into the next parse as
  // codeBefore.
  EXPECT_EQ(r.code, c.code);
}

INSTANTIATE_TEST_SUITE_P(Table, LockTable, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- records

TEST(Records, PrinterInfoIsByteExact) {
  PpdSettings s;
  s.pageSize = "Custom";
  s.duplex = "DuplexTumble";
  s.resolution = "1200dpi";
  s.inputSlot = "TRAY1";
  s.mediaType = "THICK";
  EXPECT_EQ(printerInfoText(s),
            "resolution:1200dpi;\npapersize:Custom;\ninputslot:TRAY1;\nmediatype:THICK;\nduplex:DuplexTumble;\n");
}

// Builds an entry in which only the duplex value and the queue name vary. The entry points at the
// local settings, which must outlive the printLogEntry call; the returned text is independent of
// them.
std::string logFor(const char* duplex, const char* queue = "KRV610MX") {
  PpdSettings s;
  s.duplex = duplex;
  LogEntry e;
  e.queueName = queue;
  e.logDate = "2024年03月05日09:08:07 Tuesday";
  e.jobId = "17";
  e.user = "alice";
  e.title = "report.ps";
  e.copies = 2;
  e.pages = 12;
  e.settings = &s;
  return printLogEntry(e);
}

TEST(Records, PrintLogEntryIsByteExact) {
  // Everything before the duplex line, ending in its LF. The semicolons are uneven on purpose of
  // the byte-exact check: the resolution line has none, the three lines after it do, and the
  // duplex lines below have none.
  const std::string head = std::string(51, '*') +
                           "\n打印机名称：KRV610MX\n日期:2024年03月05日09:08:07 Tuesday\n任务ID：17\n用户名：alice\n"
                           "文件名：report.ps\n打印份数：2\n文档页数：12\nresolution:600dpi\npapersize:A4;\n"
                           "inputslot:AUTO;\nmediatype:PLAIN;\n";
  EXPECT_EQ(logFor("None"), head + "duplex:单面打印\n");
  EXPECT_EQ(logFor("DuplexTumble"), head + "duplex:短边翻转\n");
  EXPECT_EQ(logFor("DuplexNoTumble"), head + "duplex:长边翻转\n");
  // An unknown duplex value drops the line altogether, unlike duplexMode, which treats such a
  // value as simplex.
  EXPECT_EQ(logFor("Simplex"), head);
  EXPECT_NE(logFor("None", "KRV610MX-net").find("\n打印机名称：KRV610MX-net\n"), std::string::npos);
  // Both closing texts begin with an LF as well as ending with one, so after an entry that ends in
  // LF they are set off by an empty line.
  EXPECT_EQ(kLogDone, "\n打印任务完成\n");
  EXPECT_EQ(kLogCancelled, "\n打印任务被用户取消\n");
}

TEST(Records, PrintLogUserAndTitleCannotForgeLines) {
  PpdSettings s;
  LogEntry e;
  e.queueName = "KRV610MX";
  e.jobId = "1";
  // The text after the LF is what the log writes for a finished job; left as it is, it would stand
  // on a line of its own like a real closing record.
  e.user = "mallory\n打印任务完成";
  e.title = "t\r\x1b\"q\"";
  e.settings = &s;
  const std::string log = printLogEntry(e);
  EXPECT_NE(log.find("\n用户名：mallory 打印任务完成\n"), std::string::npos);
  // CR and ESC become two blanks, but the quotes stay, because log values are not quoted.
  EXPECT_NE(log.find("\n文件名：t  \"q\"\n"), std::string::npos);
  // One line of asterisks, seven for the job and five for the settings, the last being the duplex
  // line of the default settings. A line break let through from the user or title would raise the
  // count.
  EXPECT_EQ(lines(log).size(), 13u);
}

// ---------------------------------------------------------------- time texts

std::tm utcDay(int year, int month, int day, int h, int m, int s) {
  std::tm t {};
  // std::tm counts years from 1900 and months from 0, while the parameters use ordinary calendar
  // numbers.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  const std::time_t when = timegm(&t);
  std::tm out {};
  gmtime_r(&when, &out);
  return out;
}

// The year written is that of the ISO week, which belongs to the year its Thursday falls in, while
// month and day stay those of the calendar. Friday 1 January 2021 has its Thursday on 31 December
// 2020 and is written as 20200101; Monday 30 December 2024 has its Thursday on 2 January 2025 and
// is written as 20251230. All three texts share this rule; away from the turn of the year both
// kinds of year agree.
TEST(Times, FormatsWithTheIsoWeekYear) {
  struct Case {
    std::tm when;
    const char* printlog;
    const char* job;
    const char* date;
  } cases[] = {
      {utcDay(2024, 3, 5, 9, 8, 7), "Tue,05,Mar 2024 09:08:07", "20240305090807",
       "2024年03月05日09:08:07 Tuesday"},
      // 1 January 2021 belongs to ISO week 53 of 2020.
      {utcDay(2021, 1, 1, 23, 59, 58), "Fri,01,Jan 2020 23:59:58", "20200101235958",
       "2020年01月01日23:59:58 Friday"},
      // 30 December 2024 belongs to ISO week 1 of 2025.
      {utcDay(2024, 12, 30, 0, 0, 1), "Mon,30,Dec 2025 00:00:01", "20251230000001",
       "2025年12月30日00:00:01 Monday"},
      {utcDay(2023, 9, 27, 12, 0, 0), "Wed,27,Sep 2023 12:00:00", "20230927120000",
       "2023年09月27日12:00:00 Wednesday"},
  };
  for (const Case& c : cases) {
    const TimeTexts t = formatTimes(c.when);
    EXPECT_EQ(t.printlogTime, c.printlog);
    EXPECT_EQ(t.jobTime, c.job);
    EXPECT_EQ(t.logDate, c.date);
    // Sizes are in bytes: "Tue,05,Mar 2024 09:08:07" is exactly 24, and the job time is always 14
    // digits. In the log date each of the three Chinese characters takes 3 bytes, so the longest
    // row, with Wednesday, comes to 35.
    EXPECT_LE(t.printlogTime.size(), 24u);
    EXPECT_EQ(t.jobTime.size(), 14u);
    EXPECT_LE(t.logDate.size(), 49u);
  }
}

}  // namespace
