// Printer states told to CUPS: the code table against every code of the
// monitors' status catalogue, and the STATE lines the filter writes for the
// printer's text as it arrives.
#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include "cups_status.h"
#include "printer_commands.h"
#include "printer_reasons.h"
#include "printer_states.h"
#include "status_catalogue.h"

using krv::states::Effect;
using krv::states::stateOfCode;
using krv::filter::stateLines;

namespace {

// The size test comes first because the subtraction is unsigned: for an s shorter than end it
// would wrap round, and substr would throw instead of the answer being false.
bool endsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// An IPP keyword: lower-case letters, digits and hyphens, starting with a letter.
bool keyword(std::string_view s) {
  // An empty word is refused here, before s[0] is read.
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Walks all numbers of up to five digits, the longest code StatusCodeReader reads, and holds the
// state table against the catalogue in both directions: a catalogued code needs the effect of its
// kind, and a code without an entry must have none.
TEST(StateTable, EveryCatalogueCodeHasAStateOfItsKind) {
  int catalogued = 0;
  for (int code = 0; code <= 99999; ++code) {
    const auto entry = krv::monitor::lookupStatus(code, QStringLiteral("A4"), krv::monitor::Build::Usb);
    const krv::states::CodeState state = stateOfCode(code);
    // The test for a missing entry also guards entry->kind below, which is reached only with an
    // entry.
    if (!entry || code == krv::cmd::kCodeNoAnswer || code == krv::cmd::kCodeBadPin) {
      // Outside the catalogue, or the filter's own codes, which it tells CUPS itself.
      EXPECT_EQ(state.effect, Effect::None) << code;
      continue;
    }
    ++catalogued;
    switch (entry->kind) {
      case krv::monitor::kNormal:
        EXPECT_EQ(state.effect, Effect::Clear) << code;
        break;
      case krv::monitor::kWarning:
        EXPECT_EQ(state.effect, Effect::Raise) << code;
        EXPECT_TRUE(endsWith(state.reason, "-warning")) << code << " " << state.reason;
        break;
      case krv::monitor::kError:
        // No suffix counts as an error as well.
        EXPECT_EQ(state.effect, Effect::Raise) << code;
        // A reason such as input-tray-missing passes, since it carries neither suffix.
        EXPECT_FALSE(endsWith(state.reason, "-warning") || endsWith(state.reason, "-report"))
            << code << " " << state.reason;
        break;
      // A kind other than these three fails the test but does not stop it, so one run lists every
      // such code.
      default:
        ADD_FAILURE() << code << " has kind " << entry->kind;
    }
    // The keyword check refuses an empty word too, so a raised state cannot come without a reason.
    if (state.effect == Effect::Raise) {
      EXPECT_TRUE(keyword(state.reason)) << code << " " << state.reason;
    }
  }
  // Without this floor an empty catalogue and an empty table would agree on every code and the
  // test would pass having compared nothing.
  EXPECT_GT(catalogued, 800);
}

// Pins the exact words, where the walk over the catalogue checks only their form and suffix.
// Several codes may share a reason: 44102 and 65004 both give media-jam-error.
TEST(StateTable, NamesWhatThePrinterReports) {
  const struct {
    int code;
    std::string_view reason;
  } cases[] = {
      {40021, "door-open-error"},      {60021, "door-open-error"},     {44102, "media-jam-error"},
      {44116, "media-jam-error"},      {65004, "media-jam-error"},     {65008, "media-jam-error"},
      {11203, "media-empty-error"},    {11202, "media-empty-warning"}, {41202, "media-empty-error"},
      {41950, "media-empty-error"},    {65003, "media-empty-error"},   {65009, "media-empty-error"},
      {12201, "input-tray-missing"},   {12401, "input-tray-missing"},  {10209, "toner-low-warning"},
      {40309, "toner-empty-error"},    {10205, "marker-supply-low-warning"},
      {10305, "marker-supply-low-warning"}, {62123, "other-warning"},  {10316, "other-warning"},
      {30016, "other-error"},          {60185, "other-error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stateOfCode(c.code).effect, Effect::Raise) << c.code;
    EXPECT_EQ(stateOfCode(c.code).reason, c.reason) << c.code;
  }
  for (int code : {krv::cmd::kLockGranted, krv::cmd::kLockBusy, 0, 10003, 12345})
    EXPECT_EQ(stateOfCode(code).effect, Effect::None) << code;
}

// One conversation with the printer, run on its own PrinterReasons. An empty atEnd means that no
// reason is left raised when the job ends.
struct ReasonsCase {
  const char* name;
  std::vector<std::string> pieces;  // back-channel reads, in order
  std::string lines;                // the STATE lines they give
  std::string atEnd;                // the line at the end of the job
};

// In the lock reply case, the C of the second read ends the code 1, which changes nothing, and
// 12201 is then read as a code of its own instead of being joined to the 1. Among the unknown
// codes, the thirteen-digit number is read as 12345, its first five digits, while "CODE=" and
// "CODE=x1" have no digit after the marker and give no code.
const ReasonsCase kReasonsCases[] = {
    {"a code raises its reason", {"CODE=40021\r\n"}, "STATE: +door-open-error\n", "STATE: -door-open-error\n"},
    {"ready removes it", {"CODE=40021\r\n", "CODE=10001\r\n"},
     "STATE: +door-open-error\nSTATE: -door-open-error\n", ""},
    {"a repeated code is told once", {"CODE=44102\r\n", "CODE=44102\r\n"}, "STATE: +media-jam-error\n",
     "STATE: -media-jam-error\n"},
    {"every code of a message", {"@PJL USTATUS DEVICE\r\nCODE=40021\r\nCODE=10209\r\nDISPLAY=\"\"\r\n"},
     "STATE: +door-open-error\nSTATE: +toner-low-warning\n", "STATE: -door-open-error,toner-low-warning\n"},
    {"a code split between reads", {"CO", "DE=400", "21", "\r\n"}, "STATE: +door-open-error\n",
     "STATE: -door-open-error\n"},
    {"a lock reply, then a status message", {"CODE=1", "CODE=12201\r\n"}, "STATE: +input-tray-missing\n",
     "STATE: -input-tray-missing\n"},
    {"lock answers and unknown codes", {"CODE=2", "\r\nCODE=12345\r\nCODE=\r\nCODE=x1\r\nCODE=1234567890123\r\n"},
     "", ""},
    {"ready with nothing raised", {"CODE=10001\r\n"}, "", ""},
    {"any normal state ends the reasons", {"CODE=60003\r\nCODE=10023\r\n"},
     "STATE: +other-error\nSTATE: -other-error\n", ""},
};

TEST(PrinterReasons, TellCupsWhatThePrinterSays) {
  for (const ReasonsCase& c : kReasonsCases) {
    krv::filter::PrinterReasons reasons;
    std::string lines;
    for (const std::string& piece : c.pieces) lines += stateLines(reasons.feed(piece));
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(stateLines(reasons.clear()), c.atEnd) << c.name;
    // This is the second clear; the one above has already taken back what was raised, so nothing
    // may be told again.
    EXPECT_TRUE(reasons.clear().empty()) << c.name;
  }
}

TEST(PrinterReasons, GiveTheSameLinesWhereverTheTextIsCut) {
  const std::string text = "CODE=40021\r\nCODE=44113\r\nCODE=10001\r\nCODE=41003\r\n";
  krv::filter::PrinterReasons whole;
  const std::string expected = stateLines(whole.feed(text));
  // An ASSERT, so that a wrong result for the whole text ends the test before it is used as the
  // measure for every cut.
  ASSERT_EQ(expected,
            "STATE: +door-open-error\nSTATE: +media-jam-error\nSTATE: -door-open-error,media-jam-error\n"
            "STATE: +media-empty-error\n");
  // Both ends are included, so one piece may be empty. With the cut at 7 the first read is
  // "CODE=40", which must be held until "021" arrives and not be told as code 40.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    krv::filter::PrinterReasons reasons;
    std::string lines = stateLines(reasons.feed(text.substr(0, cut)));
    lines += stateLines(reasons.feed(text.substr(cut)));
    EXPECT_EQ(lines, expected) << "cut at " << cut;
  }
}

// A code is complete when a byte that is no digit follows, when it has its
// full five digits, or once the printer has been quiet for 200 ms.
TEST(StatusCodeReader, ACodeAtTheEndOfARead) {
  // One reader serves all the steps, so their order matters. The second argument is the time in
  // milliseconds, given by the test, which therefore never has to wait.
  krv::filter::StatusCodeReader r;
  EXPECT_EQ(r.feed("CODE=40021", 1000), std::vector<int>{40021});
  EXPECT_EQ(r.feed("CODE=10001\r", 1000), std::vector<int>{10001});
  EXPECT_EQ(r.feed("CODE=123456", 1000), std::vector<int>{12345});  // digits beyond are not read
  // Two digits may be the start of a longer code, so 12 is held; at 1199 only 199 ms have passed.
  EXPECT_EQ(r.feed("CODE=12", 1000), std::vector<int>{});
  EXPECT_EQ(r.quiet(1199), std::vector<int>{});
  EXPECT_EQ(r.feed("3", 1100), std::vector<int>{});  // more digits: the quiet counts from here
  EXPECT_EQ(r.quiet(1299), std::vector<int>{});
  // 200 ms after the read at 1100 the limit is reached, and the digits of both reads come out as
  // one code, 12 and 3 making 123.
  EXPECT_EQ(r.quiet(1300), std::vector<int>{123});
  EXPECT_EQ(r.quiet(5000), std::vector<int>{});       // told once
  EXPECT_EQ(r.feed("CODE=", 6000), std::vector<int>{});
  EXPECT_EQ(r.quiet(7000), std::vector<int>{});       // no digits: no code
}

// Neither text has a line end, and the reads are 10 ms apart, well under the quiet time: the fifth
// digit alone completes each code.
TEST(PrinterReasons, ALoneCodeIsRaisedAndAReadyCodeClearsAtOnce) {
  krv::filter::PrinterReasons reasons;
  EXPECT_EQ(stateLines(reasons.feed("CODE=40021", 0)), "STATE: +door-open-error\n");
  EXPECT_EQ(stateLines(reasons.feed("CODE=10001", 10)), "STATE: -door-open-error\n");
}

}  // namespace
