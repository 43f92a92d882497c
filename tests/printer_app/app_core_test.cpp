// The printer application's own rules: IPP attributes to the filter's job
// settings, the PIN of job-password, and the printer's status and
// maintenance replies, the print job's events as PAPPL calls, what the service
// keeps across a restart and the order of its queue.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ipp_job.h"
#include "library_job.h"
#include "printer_status.h"
#include "service_state.h"

namespace {

using krv::app::IppJob;
using krv::filter::PinState;

// One row of the settings test. The job goes into ppdJobOf, and the fields after it are the exact
// keywords expected back, so a row must fill in all of them, defaults included.
struct SettingsCase {
  const char* name;
  IppJob job;
  const char* pageSize;
  const char* options;
  const char* inputSlot;
  const char* mediaType;
  const char* duplex;
  const char* resolution;
  const char* density;
  const char* tonerSave;
};

// Sizes are in hundredths of a millimetre: A4, 210 x 297 mm, is 21000 x 29700. The other
// attributes stay at IppJob's defaults, so a row shows only what it sets.
IppJob job(const char* media, int w, int l) {
  IppJob j;
  j.media = media;
  j.widthHmm = w;
  j.lengthHmm = l;
  return j;
}

// Takes the job by value and edits the copy, which lets a row of the table change a few attributes
// inside its initializer. A lambda passed here must capture nothing, or it does not convert to the
// function pointer.
IppJob with(IppJob j, void (*f)(IppJob&)) {
  f(j);
  return j;
}

TEST(PpdJob, IppAttributesGiveThePpdKeywords) {
  // A custom size is written in points: 100 mm is 10000 / 2540 x 72 = 283.46, and 200 mm is
  // 566.93. Such a size needs both the Custom keyword and the option text. A width of 300 mm is
  // refused, and the job falls back to A4 with no option text.
  const SettingsCase cases[] = {
      {"defaults", job("iso_a4_210x297mm", 21000, 29700), "A4", "", "AUTO", "PLAIN", "None", "600dpi", "0", "OFF"},
      {"jis b5 by name", job("jis_b5_182x257mm", 18200, 25700), "B5", "", "AUTO", "PLAIN", "None", "600dpi", "0", "OFF"},
      {"letter by size alone", job("", 21590, 27940), "Letter", "", "AUTO", "PLAIN", "None", "600dpi", "0", "OFF"},
      {"custom size in range", job("custom_100x200mm", 10000, 20000), "Custom", "PageSize=Custom.283.46x566.93",
       "AUTO", "PLAIN", "None", "600dpi", "0", "OFF"},
      {"custom size too wide", job("custom_300x200mm", 30000, 20000), "A4", "", "AUTO", "PLAIN", "None", "600dpi",
       "0", "OFF"},
      {"tray, type, sides, 1200 dpi",
       with(job("iso_a4_210x297mm", 21000, 29700),
            [](IppJob& j) {
              // The expected keywords are compared letter by letter, so "labels" has to give
              // LABLE, spelt just so.
              j.source = "tray-3";
              j.type = "labels";
              j.sides = "two-sided-short-edge";
              j.resolution = 1200;
            }),
       "A4", "", "TRAY3", "LABLE", "DuplexTumble", "1200dpi", "0", "OFF"},
      {"high quality at 1200 dpi is the HQ1200 mode",
       with(job("iso_a4_210x297mm", 21000, 29700),
            [](IppJob& j) {
              // Both attributes are needed for 2400dpi: the row above asks for 1200 without high
              // quality and gets 1200dpi.
              j.quality = "high";
              j.resolution = 1200;
            }),
       "A4", "", "AUTO", "PLAIN", "None", "2400dpi", "0", "OFF"},
      {"manual feed, draft, darkest",
       with(job("iso_a4_210x297mm", 21000, 29700),
            [](IppJob& j) {
              j.source = "manual";
              j.quality = "draft";
              // The two darkness rows fix both directions of the scale: 100 gives density 3, and
              // -40 gives -1.
              j.darkness = 100;
              j.sides = "two-sided-long-edge";
            }),
       "A4", "", "MPTRAY", "PLAIN", "DuplexNoTumble", "600dpi", "3", "ON"},
      {"lightest, unknown resolution",
       with(job("iso_a4_210x297mm", 21000, 29700),
            [](IppJob& j) {
              j.darkness = -40;
              // 720 is no resolution the settings offer, so the result is the default 600dpi and
              // not a failure.
              j.resolution = 720;
            }),
       "A4", "", "AUTO", "PLAIN", "None", "600dpi", "-1", "OFF"},
  };
  for (const SettingsCase& c : cases) {
    // The checks below go on after a failure, so the trace is what tells which row a mismatch
    // belongs to.
    SCOPED_TRACE(c.name);
    const krv::app::PpdJob a = krv::app::ppdJobOf(c.job);
    EXPECT_EQ(a.settings.pageSize, c.pageSize);
    EXPECT_EQ(a.optionsText, c.options);
    EXPECT_EQ(a.settings.inputSlot, c.inputSlot);
    EXPECT_EQ(a.settings.mediaType, c.mediaType);
    EXPECT_EQ(a.settings.duplex, c.duplex);
    EXPECT_EQ(a.settings.resolution, c.resolution);
    EXPECT_EQ(a.settings.printDensity, c.density);
    EXPECT_EQ(a.settings.tonerSaveMode, c.tonerSave);
  }
}

TEST(PpdJob, EveryTableSizeHasGeometryAndEveryNameIsUnique) {
  // Insertion into the set reports a repeated name, and its final size is the number of distinct
  // names compared at the end.
  std::set<std::string> names;
  for (const krv::app::MediaEntry& m : krv::app::mediaTable()) {
    krv::filter::Geometry g;
    EXPECT_TRUE(krv::filter::tableGeometry(m.pageSize, 600, g)) << m.pageSize;
    EXPECT_TRUE(names.insert(m.pwgName).second) << m.pwgName;
    // CUPS returns null for a name it neither knows nor can read as a self-describing size, which
    // catches a misspelt entry.
    EXPECT_NE(pwgMediaForPWG(m.pwgName), nullptr) << m.pwgName;
  }
  // Counts the sizes of the option tables that carry an IPP name. Sizes without one are left out,
  // so adding a named size to only one of the two tables makes the counts differ.
  std::size_t named = 0;
  for (const krv::options::MediaSize& m : krv::options::kMediaSizes) named += m.pwg.empty() ? 0 : 1;
  EXPECT_EQ(names.size(), named);
}

// Every size of the option tables with an IPP name: the name's own size is
// the PPD's (within a millimetre), and a job asking for it by name, or by
// its size alone, prints it.
TEST(PpdJob, EveryNamedSizeOfTheTablesIsTakenByNameAndBySize) {
  // The tolerance is needed because the PPD side is in points: 595 points is 595 x 2540 / 72 =
  // 20990 hundredths, 10 short of A4's 21000.
  constexpr int kMillimetreHmm = 100;
  for (const krv::options::MediaSize& m : krv::options::kMediaSizes) {
    if (m.pwg.empty()) continue;
    const std::string name(m.pwg);
    SCOPED_TRACE(name);
    const pwg_media_t* pwg = pwgMediaForPWG(name.c_str());
    // Ends the whole test on null, because the lines below read through the pointer. The sizes
    // after it then go unchecked.
    ASSERT_NE(pwg, nullptr);
    EXPECT_NEAR(pwg->width, krv::app::hmmOfPoints(m.widthPt), kMillimetreHmm);
    EXPECT_NEAR(pwg->length, krv::app::hmmOfPoints(m.heightPt), kMillimetreHmm);
    EXPECT_EQ(krv::app::ppdJobOf(job(name.c_str(), pwg->width, pwg->length)).settings.pageSize, m.keyword);
    // With no name, the dimensions alone must lead back to the same keyword, so two named sizes
    // may not lie so close that one is taken for the other.
    EXPECT_EQ(krv::app::ppdJobOf(job("", pwg->width, pwg->length)).settings.pageSize, m.keyword);
  }
}

// Every IPP keyword of the option tables gives its choice.
TEST(PpdJob, EveryIppKeywordOfTheTablesGivesItsChoice) {
  using krv::filter::PpdSettings;
  // Each row ties an option table to the IppJob field that asks for it and the PpdSettings field
  // that receives it. The member pointers let one loop cover all the options; a new option with
  // IPP keywords needs a row here.
  const struct {
    const krv::options::Option& option;
    std::string IppJob::*attribute;
    std::string PpdSettings::*setting;
  } options[] = {
      {krv::options::kInputSlot, &IppJob::source, &PpdSettings::inputSlot},
      {krv::options::kMediaType, &IppJob::type, &PpdSettings::mediaType},
      {krv::options::kDuplex, &IppJob::sides, &PpdSettings::duplex},
      {krv::options::kSleep, &IppJob::sleep, &PpdSettings::sleep},
      {krv::options::kImprovePrintOutput, &IppJob::printOutput, &PpdSettings::improvePrintOutput},
      {krv::options::kQuiteMode, &IppJob::quietMode, &PpdSettings::quiteMode},
  };
  for (const auto& o : options) {
    for (const krv::options::Choice& c : o.option.choices) {
      // A choice without an IPP keyword could not be asked for by a client, so it stops the test
      // rather than being skipped.
      ASSERT_FALSE(c.ipp.empty()) << o.option.keyword << " " << c.keyword;
      // A new job for each choice, so that no attribute of the previous round can influence the
      // result.
      IppJob j = job("iso_a4_210x297mm", 21000, 29700);
      j.*o.attribute = std::string(c.ipp);
      EXPECT_EQ(krv::app::ppdJobOf(j).settings.*o.setting, c.keyword) << c.ipp;
    }
  }
}

// The expected texts are written out here, while the test above takes both sides from the tables.
// A changed keyword in a table would pass there and fail here.
TEST(PpdJob, VendorAttributes) {
  IppJob j = job("iso_a4_210x297mm", 21000, 29700);
  j.sleep = "10-minutes";
  j.quietMode = "on";
  j.printOutput = "reduce-paper-curl";
  const krv::app::PpdJob a = krv::app::ppdJobOf(j);
  EXPECT_EQ(a.settings.sleep, "10minutes");
  EXPECT_EQ(a.settings.quiteMode, "ON");
  EXPECT_EQ(a.settings.improvePrintOutput, "ReducePaperCurl");
}

TEST(PpdJob, PinOfJobPassword) {
  // Only exactly four ASCII digits make a PIN, and "0000" is one like any other. An empty password
  // counts as none even when the attribute was sent; a wrong length, a letter or a space gives
  // Invalid, which stays distinct from None.
  const struct {
    bool has;
    const char* password;
    PinState state;
    const char* pin;
  } cases[] = {
      {false, "", PinState::None, ""},   {true, "", PinState::None, ""},
      {true, "1234", PinState::Present, "1234"}, {true, "0000", PinState::Present, "0000"},
      {true, "12", PinState::Invalid, ""},       {true, "12345", PinState::Invalid, ""},
      {true, "12a4", PinState::Invalid, ""},     {true, "12 4", PinState::Invalid, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const krv::filter::Pin p = krv::app::pinFromPassword(c.has, c.password);
    EXPECT_EQ(p.state, c.state);
    // The text is compared only for a valid PIN; for the other two states only the state counts.
    if (c.state == PinState::Present) {
      EXPECT_EQ(p.text, c.pin);
    }
  }
}

TEST(PpdJob, MediaSourceOfTray) {
  EXPECT_EQ(krv::app::mediaSourceOf("AUTO"), 1);
  EXPECT_EQ(krv::app::mediaSourceOf("MPTRAY"), 3);
  EXPECT_EQ(krv::app::mediaSourceOf("TRAY1"), 4);
  // TRAY3 is 7, not 6, so the number cannot be found by counting on from TRAY1's 4.
  EXPECT_EQ(krv::app::mediaSourceOf("TRAY3"), 7);
}

TEST(PrinterReplies, StatusCodesAndReasons) {
  EXPECT_EQ(krv::app::statusCodesOf("CODE=10001"), std::vector<int>({10001}));
  // Codes come back in the order of the reply, and the lines between them are passed over. The
  // last one needs no line end.
  EXPECT_EQ(krv::app::statusCodesOf("@PJL USTATUS DEVICE\r\nCODE=40021\r\nDISPLAY=\"x\"\r\nCODE=10001"),
            std::vector<int>({40021, 10001}));
  EXPECT_TRUE(krv::app::statusCodesOf("no news").empty());
  // The printer's states table, onto PAPPL's reasons (-1: no state at all).
  const struct {
    int code;
    long reasons;
  } cases[] = {
      {10001, PAPPL_PREASON_NONE},        {10023, PAPPL_PREASON_NONE},          {40000, PAPPL_PREASON_NONE},
      {40021, PAPPL_PREASON_COVER_OPEN},  {60021, PAPPL_PREASON_COVER_OPEN},     {10209, PAPPL_PREASON_TONER_LOW},
      {40309, PAPPL_PREASON_TONER_EMPTY}, {11203, PAPPL_PREASON_MEDIA_EMPTY},   {11202, PAPPL_PREASON_MEDIA_LOW},
      {41950, PAPPL_PREASON_MEDIA_EMPTY}, {44114, PAPPL_PREASON_MEDIA_JAM},     {12301, PAPPL_PREASON_INPUT_TRAY_MISSING},
      {10205, PAPPL_PREASON_MARKER_SUPPLY_LOW}, {60030, PAPPL_PREASON_OTHER}, {1, -1}, {12345, -1},
  };
  for (const auto& c : cases) {
    const auto r = krv::app::reasonsOfCode(c.code);
    EXPECT_EQ(r ? static_cast<long>(*r) : -1L, c.reasons) << c.code;
  }
  // A keyword PAPPL has no bit for gives 0. The job events depend on this: such a reason is
  // logged, and no reasons call is made.
  EXPECT_EQ(krv::app::reasonOfKeyword("输入数字密码无效"), 0u);
}

TEST(PrinterReplies, TonerLevel) {
  // The level is the last byte of an 81,01,04 group, in hexadecimal: 5A is 90. With two groups, 0A
  // and 14, the second gives the answer, 20. FF would be 255, above any percentage, so it counts
  // as no level, as do digits that are not hexadecimal.
  const struct {
    const char* reply;
    int level;  // -1: none
  } cases[] = {
      {"\"01,02\"\"81,01,04,5A\"", 90},
      {"\"81,01,04,0A\" \"81,01,04,14\"", 20},
      {"\"81,01,04,00\"", 0},
      {"\"81,01,04,FF\"", -1},
      {"\"81,01,04,zz\"", -1},
      {"CODE=10001", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto level = krv::app::tonerLevelOf(c.reply);
    // 0 is a real level, an empty cartridge, so the missing value is mapped to -1 and not to 0.
    EXPECT_EQ(level.value_or(-1), c.level);
  }
}

// ---------------------------------------------------------------- job events

// The PAPPL calls the events make, as text: "message: ...", "log N: ...",
// "page", "reasons +bits -bits".
std::vector<std::string> papplCalls;

// Stands in for PAPPL's functions. The lambdas ignore the job pointer, which is why a null job
// will do, and write to the shared papplCalls. Their order must follow the members of JobCalls.
const krv::app::JobCalls kRecordedCalls = {
    [](pappl_job_t*, const char* text) { papplCalls.push_back(std::string("message: ") + text); },
    [](pappl_job_t*, pappl_loglevel_t level, const char* text) {
      papplCalls.push_back("log " + std::to_string(level) + ": " + text);
    },
    [](pappl_job_t*) { papplCalls.emplace_back("page"); },
    [](pappl_job_t*, pappl_preason_t add, pappl_preason_t remove) {
      papplCalls.push_back("reasons +" + std::to_string(add) + " -" + std::to_string(remove));
    },
};

// The events' half of the channel; the printer stream is not used here.
class EventsOnly : public krv::app::PapplJobEvents {
 public:
  EventsOnly() : PapplJobEvents(nullptr, kRecordedCalls) {}
  // This and the overrides below give fixed answers without touching a printer, so a case can only
  // produce the recorded calls.
  krv::job::Sent write(std::string_view, bool, double) override { return krv::job::Sent::Gone; }
  krv::job::DrainStatus drain(double, char*, int*) override { return krv::job::DrainStatus::NotImplemented; }
  long readBack(char*, std::size_t, double) override { return krv::job::kNoBackChannel; }
  int wait(pollfd*, int, double) override { return 0; }
  int cancelled() override { return 0; }
};

TEST(JobEvents, BecomeTheJobsMessageLogImpressionsAndThePrintersReasons) {
  // The recorder writes levels and reason bits as numbers, so the expected texts are built from
  // PAPPL's own constants.
  const std::string debug = std::to_string(PAPPL_LOGLEVEL_DEBUG);
  const std::string error = std::to_string(PAPPL_LOGLEVEL_ERROR);
  const std::string jam = std::to_string(PAPPL_PREASON_MEDIA_JAM);
  // Reasons removed together must arrive as one call with their bits combined, not as one call
  // each.
  const std::string jamAndDoor = std::to_string(PAPPL_PREASON_MEDIA_JAM | PAPPL_PREASON_COVER_OPEN);
  const std::string low = std::to_string(PAPPL_PREASON_MEDIA_LOW);
  // The vectors are compared in order, so a row also fixes the sequence: an error sets the job's
  // message before it is logged, and a reason is changed before its log line.
  const struct {
    const char* name;
    void (*event)(krv::job::JobEvents&);
    std::vector<std::string> calls;
  } cases[] = {
      {"state message", [](krv::job::JobEvents& e) { e.stateMessage("打印机正在打印"); }, {"message: 打印机正在打印"}},
      {"error", [](krv::job::JobEvents& e) { e.error("打印机没有响应"); },
       {"message: 打印机没有响应", "log " + error + ": 打印机没有响应"}},
      {"debug", [](krv::job::JobEvents& e) { e.debug("[VESK-KRV610MX]cancel job=15;"); },
       {"log " + debug + ": [VESK-KRV610MX]cancel job=15;"}},
      {"log note", [](krv::job::JobEvents& e) { e.logNote("[VESK-KRV610MX] DEBUG:resolution = -r600x600"); },
       {"log " + debug + ": [VESK-KRV610MX] DEBUG:resolution = -r600x600"}},
      {"every page one impression", [](krv::job::JobEvents& e) { e.pageSent(1), e.pageSent(2); }, {"page", "page"}},
      {"a reason PAPPL knows", [](krv::job::JobEvents& e) { e.reasonAdded("media-jam-error"); },
       {"reasons +" + jam + " -0", "log " + debug + ": printer state raised: media-jam-error"}},
      {"paper out soon", [](krv::job::JobEvents& e) { e.reasonAdded("media-empty-warning"); },
       {"reasons +" + low + " -0", "log " + debug + ": printer state raised: media-empty-warning"}},
      {"reasons cleared at once", [](krv::job::JobEvents& e) { e.reasonsRemoved({"media-jam-error", "door-open-error"}); },
       {"reasons +0 -" + jamAndDoor, "log " + debug + ": printer states cleared: media-jam-error,door-open-error"}},
      {"a reason without a bit is only logged",
       [](krv::job::JobEvents& e) { e.reasonsRemoved({"输入数字密码无效"}); },
       {"log " + debug + ": printer states cleared: 输入数字密码无效"}},
  };
  for (const auto& c : cases) {
    // The record is shared by all cases; without this, a case would also see the calls of those
    // before it.
    papplCalls.clear();
    EventsOnly events;
    c.event(events);
    EXPECT_EQ(papplCalls, c.calls) << c.name;
  }
}

TEST(ServiceState, InterruptedJobsAreQueuedAgain) {
  // The states are IPP's numbers: 3 pending, 5 processing, 6 stopped, 9 completed. Jobs 1 and 2
  // were interrupted and go back to 3.
  const std::string saved =
      "<Printer name=\"KRV610MX\">\n"
      "Job created=\"1\" filename=\"/s/a.pdf\" id=\"1\" name=\"a\" state=\"5\" imcompleted=\"2\" username=\"u\"\n"
      "Job id=\"2\" name=\"b\" state=\"6\" username=\"u\"\n"
      "Job id=\"3\" name=\"c\" state=\"3\" username=\"u\"\n"
      "Job id=\"4\" name=\"d\" state=\"9\" imcompleted=\"4\" username=\"u\"\n"
      "NextJobId 5\n"
      "</Printer>\n";
  // Job 1 loses its imcompleted attribute along with its state, while the completed job 4 keeps
  // its own. All other text, the NextJobId line included, must come back unchanged.
  EXPECT_EQ(krv::app::requeueInterrupted(saved),
            "<Printer name=\"KRV610MX\">\n"
            "Job created=\"1\" filename=\"/s/a.pdf\" id=\"1\" name=\"a\" state=\"3\" username=\"u\"\n"
            "Job id=\"2\" name=\"b\" state=\"3\" username=\"u\"\n"
            "Job id=\"3\" name=\"c\" state=\"3\" username=\"u\"\n"
            "Job id=\"4\" name=\"d\" state=\"9\" imcompleted=\"4\" username=\"u\"\n"
            "NextJobId 5\n"
            "</Printer>\n");
}

TEST(ServiceState, QueueKeepsTheOrderJobsCameIn) {
  using krv::app::QueuedJob;
  const auto P = IPP_JSTATE_PENDING, H = IPP_JSTATE_HELD, R = IPP_JSTATE_PROCESSING;
  // The flag after the state tells the service's own hold (true) from a user's (false), and only
  // the former may be released. From 7, 5, 6 the lowest number, 5, stays pending and the others
  // are held in ascending order. A job is released only when none is printing or waiting, and then
  // just the first.
  const struct {
    const char* name;
    std::vector<QueuedJob> jobs;
    std::vector<int> hold, release;
  } cases[] = {
      {"all wait: the oldest goes first", {{7, P, false}, {5, P, false}, {6, P, false}}, {6, 7}, {}},
      {"one printing: nothing moves", {{5, R, false}, {6, P, false}, {7, P, false}}, {}, {}},
      {"the next held back comes", {{6, H, true}, {7, H, true}}, {}, {6}},
      {"a user's hold stays", {{6, H, false}, {7, H, true}}, {}, {7}},
      {"one waits: the held stay", {{6, P, false}, {7, H, true}}, {}, {}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const krv::app::QueueMoves m = krv::app::queueBetweenJobs(c.jobs);
    EXPECT_EQ(m.hold, c.hold) << c.name;
    EXPECT_EQ(m.release, c.release) << c.name;
  }
  // While a job prints, every hold of the service is lifted at once, 6 and 8 here, and the user's
  // hold on 7 stays.
  const krv::app::QueueMoves printing = krv::app::queueWhilePrinting({{6, H, true}, {7, H, false}, {8, H, true}});
  EXPECT_EQ(printing.release, std::vector<int>({6, 8}));
}

TEST(ServiceState, RetriesWaitLongerUpToAMinuteForADay) {
  krv::app::RetryDelay delay;
  std::vector<int> first;
  // Each call moves the delay on. It doubles from 5 seconds, and the step after 40 would be 80 but
  // is capped at 60.
  for (int i = 0; i < 7; ++i) first.push_back(delay.next());
  EXPECT_EQ(first, std::vector<int>({5, 10, 20, 40, 60, 60, 60}));
  // 255 is the sum of the seven delays already taken: 5 + 10 + 20 + 40 + 3 x 60.
  int total = 255, tries = 7;
  // A delay of 0 means giving up and ends the loop. From 255 it takes 1436 more delays of 60 to
  // reach a day, 86415 seconds in all, which lies inside the bounds below.
  for (int d; (d = delay.next()) != 0; ++tries) total += d;
  EXPECT_GE(total, 24 * 60 * 60);
  EXPECT_LT(total, 24 * 60 * 60 + 60);
  // Once given up, the delay stays 0 and does not start again from 5.
  EXPECT_EQ(delay.next(), 0);
}

}  // namespace
