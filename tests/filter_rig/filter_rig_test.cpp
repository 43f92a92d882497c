// The real filter binaries run as cupsd runs them (tools/cupsrig) into the
// real socket backend and the simulated printer: what reaches the printer,
// what CUPS is told, and the record files the monitors read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "cupsrig.h"
#include "filter_core.h"
#include "job_checker.h"
#include "krv_paths.h"
#include "printer_commands.h"
#include "printer_model.h"
#include "rig_support.h"
#include "tcp_face.h"

using namespace std::chrono_literals;
namespace cmd = krv::cmd;
namespace paths = krv::paths;
using krv::rig::JobResult;
using krv::rig::JobDescription;
using krv::sim::JobReport;
using krv::test::readFile;

namespace {

// ---------------------------------------------------------------- builds

struct Build {
  // Filter and PPD paths come from compile-time macros, so a run uses the binaries and PPDs the
  // test was built against.
  const char* filter;
  const char* ppd;
  // Given to the job as its queue, and expected back in the log entry as the printer name.
  const char* queue;
  bool usb;
  // The filter writes the job's chosen settings here, one per line; infoText gives the expected
  // content.
  const char* info;
  const char* state;  // nullptr: the build writes none
  const char* log;
};

// KRV_PPD_DIR has to be a string literal, because it is joined to the file name by literal
// concatenation.
const Build kUsb{KRV_FILTER_USB, KRV_PPD_DIR "/KRV610MX.ppd", "KRV610MX", true,
                 paths::kUsbPrinterInfo, paths::kUsbPrinterState, paths::kUsbPrintLog};
// The null state path makes clearRecords skip that file and the cancellation test leave out its
// state check.
const Build kNet{KRV_FILTER_NET, KRV_PPD_DIR "/KRV610MX-net.ppd", "KRV610MX-net", false,
                 paths::kNetPrinterInfo, nullptr, paths::kNetPrintLog};

// These are std::string copies so that the tests can join them with + to build expected wire
// content.
const std::string kTrailer(cmd::kTrailer);
const std::string kLock(cmd::kLockQuery);
// In a CUPS STATE line the minus sign removes a reason. expectPrinted wants this line next to last
// in a printed job, whether or not the job had a PIN.
const char kNoPinReason[] =
    "STATE: -输入数字密码无效，请在电脑端打印队列中取消任务，并重新设置四位密码，重新打印";

// ---------------------------------------------------------------- what the job should be

// The job settings as the PPD choices give them.
struct Settings {
  // The initial values stand for the PPD's default choices: a test that leaves an option out is
  // checked against them. Change them together with the PPD defaults, or jobs with few options
  // will no longer match.
  std::string pageSize = "A4", mediaType = "PLAIN", inputSlot = "AUTO", duplex = "None", resolution = "600dpi",
              toner = "OFF", improve = "None", density = "0", sleep = "PrinterDefault", quiet = "OFF";
  // "False" is the choice for a position without a digit.
  std::string passwd[4] = {"False", "False", "False", "False"};
  std::string customWord;  // the word after "PageSize=Custom."

  // Reads an options text the way the tests write it: words split at spaces, each a key and a
  // value around the first "=". Words without "=" and unknown keys are skipped, and a repeated key
  // keeps its last value. "Duplex=DuplexTumble InputSlot=TRAY2" changes those two fields and
  // leaves the resolution at 600dpi. Values cannot contain spaces.
  static Settings from(const std::string& options) {
    Settings s;
    // The map points into the local s, so it is of use only inside this function.
    std::map<std::string, std::string*> fields = {
        {"PageSize", &s.pageSize},   {"MediaType", &s.mediaType},   {"InputSlot", &s.inputSlot},
        {"Duplex", &s.duplex},       {"Resolution", &s.resolution}, {"TonerSaveMode", &s.toner},
        {"ImprovePrintOutput", &s.improve}, {"PrintDensity", &s.density}, {"Sleep", &s.sleep},
        {"QuiteMode", &s.quiet},     {"Passwd1", &s.passwd[0]},     {"Passwd2", &s.passwd[1]},
        {"Passwd3", &s.passwd[2]},   {"Passwd4", &s.passwd[3]}};
    std::size_t i = 0;
    while (i < options.size()) {
      std::size_t j = options.find(' ', i);
      std::string word = options.substr(i, j == std::string::npos ? std::string::npos : j - i);
      // Continues behind the space, or stops when this was the last word. Two spaces in a row give
      // an empty word, which the "=" test below skips.
      i = j == std::string::npos ? options.size() : j + 1;
      std::size_t eq = word.find('=');
      if (eq == std::string::npos) continue;
      auto f = fields.find(word.substr(0, eq));
      if (f == fields.end()) continue;
      *f->second = word.substr(eq + 1);
    }
    // "Custom.200x300" becomes customWord "200x300" and page size "Custom"; the prefix is 7
    // characters long. The comparison is case-sensitive, so the fixed choice CUSTOM1 stays as it
    // is.
    if (s.pageSize.rfind("Custom.", 0) == 0) {
      s.customWord = s.pageSize.substr(7);
      s.pageSize = "Custom";
    }
    return s;
  }
  std::string pin() const {
    std::string p;
    for (const std::string& d : passwd)
      if (d != "False") p += d;
    return p;
  }
};

struct Clock {
  // Three spellings of one moment: for the header's PRINTLOG item, for its JOBTIME and for the log
  // entry. clockOf fills them by position, so their order matters.
  std::string printlogTime, jobTime, logDate;
};

// The oracle of each run is the library's own functions over the settings
// the PPD gives; a shared misreading of the rules shows in the unit tests'
// literal tables and in the one literal header and log entry per build here.
krv::filter::PpdSettings jobSettings(const Settings& s) {
  // For a custom size only the word "Custom" passes through here; renderChoice hands over the
  // dimensions separately.
  krv::filter::PpdSettings j;
  j.pageSize = s.pageSize;
  j.mediaType = s.mediaType;
  j.inputSlot = s.inputSlot;
  j.duplex = s.duplex;
  j.resolution = s.resolution;
  j.tonerSaveMode = s.toner;
  j.improvePrintOutput = s.improve;
  j.printDensity = s.density;
  j.sleep = s.sleep;
  j.quiteMode = s.quiet;
  return j;
}

std::string expectedHeader(const Settings& s, const std::string& user, const std::string& title, const Clock& t,
                           const std::string& host) {
  const krv::filter::PpdSettings settings = jobSettings(s);
  const char* passwd[4];
  // The C strings point into s, which outlives this call.
  for (int i = 0; i < 4; ++i) passwd[i] = s.passwd[i].c_str();
  const krv::filter::Pin pin = krv::filter::collectPin(passwd);
  krv::filter::HeaderInputs in;
  in.user = user;
  in.title = title;
  in.printlogTime = t.printlogTime;
  in.jobTime = t.jobTime;
  in.hostName = host;
  // The inputs hold pointers to the locals pin and settings, so buildHeader has to run before this
  // function returns.
  in.pin = &pin;
  in.settings = &settings;
  return krv::filter::buildHeader(in);
}

krv::filter::RenderChoice renderChoice(const Settings& s) {
  // Only a custom size needs the options text, rebuilt here as for example
  // "PageSize=Custom.200x300". The other choices reach chooseRender through the settings.
  const std::string options = s.customWord.empty() ? "" : "PageSize=Custom." + s.customWord;
  return krv::filter::chooseRender(jobSettings(s), options);
}

// The renderer's arguments after "gs", up to "-dSAFER" (the output arguments
// are the direct run's own).
std::vector<std::string> rendererArgs(const Settings& s) {
  // Takes the library's full argument list and cuts both ends: the program name in front and
  // whatever follows "-dSAFER". The list must contain "-dSAFER", because the second erase starts
  // one place behind it.
  std::vector<std::string> a = krv::filter::rendererArgs(renderChoice(s));
  a.erase(a.begin());
  a.erase(std::find(a.begin(), a.end(), "-dSAFER") + 1, a.end());
  return a;
}

// Number of bytes at the start of the renderer's output that the filter drops; expectPrinted
// checks it against real output.
std::size_t preambleOf(const Settings& s) { return renderChoice(s).preambleLength; }

// Ghostscript's own output for a document and argument set, run directly.
const std::string& directRender(const std::vector<std::string>& args, const std::string& doc) {
  // Ghostscript runs once for each pair of arguments and document in a test process. Returning a
  // reference is sound because inserting into a std::map does not move the entries it already has.
  static std::map<std::pair<std::vector<std::string>, std::string>, std::string> cache;
  auto key = std::make_pair(args, doc);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, krv::test::runGhostscript(args, doc)).first;
  return it->second;
}

std::string hostName() {
  utsname u{};
  // The header's fourth PRINTLOG item carries this name, so the fallback has to be the one the
  // filter uses when uname fails.
  return uname(&u) == 0 ? u.nodename : "localhost.localdomain";
}

std::string fileMode(const char* path) {
  struct stat st;
  // lstat looks at the path itself, so a symbolic link is not followed to its target. Any failure
  // counts as "missing".
  if (lstat(path, &st) != 0) return "missing";
  char b[8];
  // The mask drops the file type bits: a regular file with st_mode 0100644 gives "0644".
  std::snprintf(b, sizeof b, "%04o", st.st_mode & 07777);
  return b;
}

// Expected log entry without its closing line; the tests append the completed text themselves.
std::string logEntry(const char* queue, const Clock& t, const std::string& job, const std::string& user,
                     const std::string& title, int copies, int pages, const Settings& s) {
  const krv::filter::PpdSettings settings = jobSettings(s);
  krv::filter::LogEntry e;
  e.queueName = queue;
  e.logDate = t.logDate;
  e.jobId = job;
  e.user = user;
  e.title = title;
  e.copies = copies;
  e.pages = pages;
  e.settings = &settings;
  return krv::filter::printLogEntry(e);
}

std::string infoText(const Settings& s) { return krv::filter::printerInfoText(jobSettings(s)); }

// A document whose pages carry a full-page noise image: about 160 KB of
// page data each, so that a few pages fill several 256 KiB chunks.
std::vector<std::string> noiseDocument(int pages) {
  // The result has pages + 1 parts: the prolog at index 0 and page i at index i, with the end mark
  // joined to the last page. A test can thus hold back single pages. One image is 400 x 400
  // samples of 8 bits, 160000 bytes, and noise leaves the renderer little to compress.
  std::vector<std::string> parts;
  parts.push_back(
      "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(pages) +
      "\n%%EndComments\n"
      "/seed 12345 def\n"
      "/rnd { /seed seed 1103515245 mul 12345 add 2147483647 and def seed -16 bitshift 255 and } def\n"
      "/noise 400 400 mul string def 0 1 noise length 1 sub { noise exch rnd put } for\n"
      "/np { gsave 36 36 translate 520 760 scale 400 400 8 [400 0 0 400 0 0] {noise} image grestore showpage } def\n");
  for (int i = 1; i <= pages; ++i) parts.push_back("%%Page: " + std::to_string(i) + " " + std::to_string(i) + "\nnp\n");
  parts.back() += "%%EOF\n";
  return parts;
}

// ---------------------------------------------------------------- fixture

struct Job {
  JobResult r;
  std::string wire;  // what the printer received on the job's connection
  // The wire bytes taken apart by checkJob into lock queries, header, page data and trailer.
  JobReport report;
  // Wall-clock bounds of the run, within which clockOf looks for the job's time.
  std::time_t started = 0, ended = 0;
};

// Runs a real filter binary against a fresh simulated printer for each test. A test adjusts what
// jobDescription returns, passes it to run and checks the Job it gets back, mostly through
// expectPrinted. The record files lie at fixed paths outside the fixture and so survive from one
// test to the next.
class FilterRig : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(face.start("127.0.0.1", 0, &err)) << err;
  }

  // Tests that compare record files call this first, since the filter adds to an existing log and
  // keeps what it holds. A file that is not there makes unlink fail, which is harmless here.
  static void clearRecords(const Build& b) {
    for (const char* p : {b.info, b.state, b.log})
      if (p) unlink(p);
  }

  JobDescription jobDescription(const Build& b, const std::string& options, const std::string& doc) {
    JobDescription s;
    s.filter = b.filter;
    s.ppd = b.ppd;
    s.queue = b.queue;
    s.deviceUri = krv::rig::socketUri(face.port());
    // An empty text still counts as set; a test that wants the argument left out resets the field.
    s.options = options;
    s.document = doc;
    s.timeout = 120s;
    return s;
  }

  Job run(const JobDescription& s) {
    Job j;
    // The session count tells whether this job connected at all. Without it, a job that sent
    // nothing would be judged by the bytes of an earlier connection.
    std::size_t before = model.sessions().size();
    j.started = std::time(nullptr);
    j.r = krv::rig::runJob(s);
    j.ended = std::time(nullptr);
    // These are EXPECT checks because the ASSERT macros need a function that returns void. The Job
    // is handed back even after a failure.
    EXPECT_EQ(j.r.error, "");
    EXPECT_FALSE(j.r.timedOut) << j.r.filterLog();
    auto all = model.sessions();
    if (all.size() > before) j.wire = model.received(all.back().id);
    j.report = krv::sim::checkJob(j.wire);
    return j;
  }


 public:
  // The one reading of the clock the job's texts come from, found from the
  // header's JOBTIME within the job's run.
  static std::optional<Clock> clockOf(const Job& j) {
    // Tries each second of the run, formats it as JOBTIME and returns all three spellings of the
    // second that matches. The result is empty when the header has no JOBTIME or when its time
    // lies outside the run.
    auto it = j.report.settings.find("JOBTIME");
    if (it == j.report.settings.end()) return std::nullopt;
    // One second of margin on each side keeps a job that starts or ends on a second boundary
    // within the search.
    for (std::time_t t = j.started - 1; t <= j.ended + 1; ++t) {
      std::tm tm{};
      localtime_r(&t, &tm);
      char a[64], b[64], c[128];
      // The formats have to be the filter's own, since the times are compared as text. That
      // includes %G, the ISO week-based year, which can differ from %Y in the days around New
      // Year.
      std::strftime(a, sizeof a, "%a,%d,%b %G %H:%M:%S", &tm);
      std::strftime(b, sizeof b, "%G%m%d%H%M%S", &tm);
      std::strftime(c, sizeof c, "%G年%m月%d日%T %A", &tm);
      if (it->second == b) return Clock{a, b, c};
    }
    return std::nullopt;
  }


 protected:
  // The model has to be declared before face, which is constructed from it.
  krv::sim::PrinterModel model;
  krv::sim::TcpFace face{model};
};

// The header of a job with the PPD's defaults but its resolution, written out.
std::string literalHeader(const std::string& user, const std::string& title, const std::string& dpi,
                          const Clock& c) {
  // The resolution goes in as a bare number, "600" and not "600dpi". User and title are inserted
  // unchanged, so this suits only values that the header takes over as they are. The escape "\x1b"
  // may stand directly before "%" because that is not a hexadecimal digit.
  return "\x1b%-12345X@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET REPRINT=OFF\n@PJL SET HOLD=OFF\n"
         "@PJL SET USERNAME=\"" + user + "\"\n@PJL SET JOBNAME=\"" + title + "\"\n"
         "@PJL PRINTLOG ITEM = 1,PRINTER\n@PJL PRINTLOG ITEM = 2," + c.printlogTime +
         "\n@PJL PRINTLOG ITEM = 3," + user + "\n@PJL PRINTLOG ITEM = 4," + hostName() +
         "\n@PJL SET JOBTIME = " + c.jobTime + "\n@PJL JOB NAME=\"" + title + "\"\n@PJL SET RESOLUTION=" + dpi +
         "\n@PJL SET HQMMODE=OFF\n@PJL SET ECONOMODE=OFF\n@PJL SET SOURCETRAY=AUTO\n@PJL SET MEDIATYPE=REGULAR\n"
         "@PJL SET LESSPAPERCURL=OFF\n@PJL SET FIXINTENSITYUP=OFF\n";
}

// What every job that printed shows.
void expectPrinted(const Job& j, const Settings& s, const std::string& user, const std::string& title,
                   const std::string& doc, unsigned lockQueries = 1) {
  // A failed ASSERT leaves only this function and the calling test goes on, so tests that need the
  // clock afterwards assert it again.
  ASSERT_TRUE(j.r.filter.ok()) << j.r.filterLog();
  EXPECT_TRUE(j.r.backend.ok());
  auto clock = FilterRig::clockOf(j);
  ASSERT_TRUE(clock) << "JOBTIME of the header is no time of the job's run\n" << krv::sim::describe(j.report);
  EXPECT_EQ(j.report.lockQueries, lockQueries);
  EXPECT_EQ(j.report.beforeHeader, "");
  EXPECT_EQ(j.report.header, expectedHeader(s, user, title, *clock, hostName()));
  // The reference is Ghostscript run directly with the same arguments and document, so the
  // comparison covers the page data byte for byte.
  const std::string& gs = directRender(rendererArgs(s), doc);
  // The renderer opens its output with a preamble of its own, which the filter replaces with its
  // header. The length p is right only if "@PJL ENTER LANGUAGE" starts exactly there. The size
  // check before it makes sure that something is left to compare.
  const std::size_t p = preambleOf(s);
  ASSERT_GT(gs.size(), p);
  EXPECT_EQ(gs.find("@PJL ENTER LANGUAGE"), p) << "the renderer's preamble is not what the filter drops";
  // Compared with == inside EXPECT_TRUE so that a mismatch prints the arguments and sizes instead
  // of the whole binary stream.
  EXPECT_TRUE(j.report.pageData == gs.substr(p))
      << "the page data differs from Ghostscript's own output for " << testing::PrintToString(rendererArgs(s))
      << " (" << j.report.pageData.size() << " bytes, expected " << gs.size() - p << ")";
  EXPECT_TRUE(j.report.trailer);
  EXPECT_EQ(j.report.trailers, 1u);
  EXPECT_TRUE(j.report.complete) << krv::sim::describe(j.report);
  // CUPS is told: printing, then the end of the job.
  const auto& e = j.r.filterStderr;
  auto printing = std::find(e.begin(), e.end(), "INFO:打印机正在打印");
  EXPECT_NE(printing, e.end()) << j.r.filterLog();
  // Guards the index size() - 2 below, which would wrap around for a shorter list.
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[e.size() - 2], kNoPinReason);
  EXPECT_EQ(e.back(), "INFO:空闲");
}

// ---------------------------------------------------------------- a whole job

TEST_F(FilterRig, UsbJobReachesThePrinterAsQueryHeaderRendererOutputAndTrailer) {
  clearRecords(kUsb);
  const std::string doc = krv::test::samplePostScript(3);
  JobDescription s = jobDescription(kUsb, "", doc);
  s.jobId = "101";
  s.user = "alice";
  s.title = "Quarterly report 季度报告";
  Job j = run(s);
  expectPrinted(j, Settings{}, "alice", "Quarterly report 季度报告", doc);
  EXPECT_EQ(j.report.pages(), 3u);
  // CODE=10001 is what the state file holds once a job has ended, here as after a cancellation.
  EXPECT_EQ(readFile(kUsb.state), "CODE=10001");
  // One literal row: the header and the renderer's arguments as they stand.
  auto clock = clockOf(j);
  ASSERT_TRUE(clock);
  EXPECT_EQ(j.report.header, literalHeader("alice", "Quarterly report 季度报告", "600", *clock));
  // The -g value is A4 in pixels: 210 mm / 25.4 x 600 gives 4961 and 297 mm / 25.4 x 600 gives
  // 7016. The order of the arguments is part of the comparison.
  EXPECT_EQ(rendererArgs(Settings{}),
            (std::vector<std::string>{"-dBATCH", "-dPARANOIDSAFER", "-dNOMEDIAATTRS", "-dNOINTERPOLATE",
                                      "-sDEVICE=pxlmono", "-dNumRenderingThreads=4", "-r600x600", "-g4961x7016",
                                      "-q", "-dMediaPosition=1", "-dNOPAUSE", "-dSAFER"}));
}

TEST_F(FilterRig, NetJobReachesThePrinterTheSameWay) {
  clearRecords(kNet);
  const std::string doc = krv::test::samplePostScript(2);
  JobDescription s = jobDescription(kNet, "Resolution=300dpi", doc);
  s.jobId = "201";
  Job j = run(s);
  expectPrinted(j, Settings::from("Resolution=300dpi"), "tester", "test job", doc);
  EXPECT_EQ(j.report.pages(), 2u);
  auto clock = clockOf(j);
  ASSERT_TRUE(clock);
  EXPECT_EQ(j.report.header, literalHeader("tester", "test job", "300", *clock));
  // Checks the argument list alone; no job runs with these choices. At 300 dpi A4 is 2480 x 3508
  // pixels, the short-edge duplex adds two switches, and TRAY2 turns the media position from 1
  // into 5.
  EXPECT_EQ(rendererArgs(Settings::from("Duplex=DuplexTumble Resolution=300dpi InputSlot=TRAY2")),
            (std::vector<std::string>{"-dBATCH", "-dPARANOIDSAFER", "-dNOMEDIAATTRS", "-dDuplex", "-dTumble",
                                      "-dNOINTERPOLATE", "-sDEVICE=pxlmono", "-dNumRenderingThreads=4", "-r300x300",
                                      "-dMediaPosition=5", "-g2480x3508", "-q", "-dNOPAUSE", "-dSAFER"}));
}

TEST_F(FilterRig, UsbJobWithoutOptionsTextTakesThePpdDefaults) {
  const std::string doc = krv::test::samplePostScript(1);
  JobDescription s = jobDescription(kUsb, "", doc);
  // Removes the argument altogether, unlike the empty text the other tests pass.
  s.options.reset();
  Job j = run(s);
  expectPrinted(j, Settings{}, "tester", "test job", doc);
}

TEST_F(FilterRig, UsbFilterWithTooFewArgumentsPrintsUsageAndSendsNothing) {
  JobDescription s = jobDescription(kUsb, "", "%!PS\n");
  s.argsFromCount = true;
  // The program name, job number, user and title; the copies argument is already missing.
  s.argCount = 4;
  Job j = run(s);
  EXPECT_TRUE(j.r.filter.exited);
  EXPECT_EQ(j.r.filter.exitCode, 1);
  // The shortened word matches both "Usage" and "usage".
  EXPECT_TRUE(j.r.filterSaid("sage")) << j.r.filterLog();
  EXPECT_EQ(j.wire, "");
}

TEST_F(FilterRig, UsbNamesAndTitlesCannotStartCommandsOfTheirOwn) {
  clearRecords(kUsb);
  const std::string doc = krv::test::samplePostScript(1);
  JobDescription s = jobDescription(kUsb, "Resolution=300dpi", doc);
  s.user = "eve\"\x1b%-12345X@PJL";
  // The space behind "\x7f" ends the escape. Without it the "e" of "end" would be read as one more
  // hexadecimal digit.
  s.title = "line\nbreak \"quoted\"\r\x7f end";
  Job j = run(s);
  // The raw values go in, and the expected header cleans them with the library's own code. This
  // comparison would therefore not notice cleaning that is missing there; the checks that follow
  // do.
  expectPrinted(j, Settings::from("Resolution=300dpi"), s.user, s.title, doc);
  // Only the header's own UEL opens it; no value ends its line early.
  EXPECT_EQ(j.report.header.find(std::string(cmd::kUel), 1), std::string::npos);
  // literalHeader also has 18 lines, so a line break let through from the title would raise the
  // count.
  EXPECT_EQ(j.report.headerLines.size(), 18u);
  // The log keeps one line each for them.
  const std::string log = readFile(kUsb.log);
  EXPECT_EQ(log.find("\nbreak"), std::string::npos) << log;
  EXPECT_EQ(log.find_first_of("\x1b\r\x7f"), std::string::npos) << log;
  // The escape byte at the end of the user's name and the line break in the title have each become
  // a space.
  EXPECT_NE(log.find(" %-12345X@PJL\n文件名：line break "), std::string::npos) << log;
}

// ---------------------------------------------------------------- options through the PPD

struct OptionsCase {
  const char* name;
  // Goes to the filter as its options argument and through Settings::from into the expectation, so
  // both start from the same text.
  const char* options;
  int pages;
  int mediaSource;  // PCL XL MediaSource the renderer sets
  int units;        // PCL XL UnitsPerMeasure
};
// GoogleTest finds this by argument-dependent lookup and shows the case name instead of a dump of
// the struct's bytes.
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }


class UsbOptions : public FilterRig, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(UsbOptions, HeaderRendererArgumentsAndRecordFollowTheChoices) {
  const OptionsCase& c = GetParam();
  const std::string doc = krv::test::samplePostScript(c.pages);
  const Settings s = Settings::from(c.options);
  Job j = run(jobDescription(kUsb, c.options, doc));
  expectPrinted(j, s, "tester", "test job", doc);
  // Stops the test when no PCL XL stream was recognised, since the next line dereferences the
  // optional.
  ASSERT_TRUE(j.report.xl);
  const auto& xl = *j.report.xl;
  EXPECT_EQ(xl.session.at("UnitsPerMeasure").numbers, (std::vector<double>{double(c.units), double(c.units)}));
  ASSERT_EQ(xl.pages.size(), static_cast<std::size_t>(c.pages));
  for (std::size_t i = 0; i < xl.pages.size(); ++i) {
    const auto& a = xl.pages[i].attributes;
    EXPECT_EQ(a.at("MediaSource").number(), c.mediaSource);
    // A one-sided job must not carry the attribute at all; a value for "off" would be wrong.
    if (s.duplex == "None") {
      EXPECT_EQ(a.count("DuplexPageMode"), 0u);
    } else {
      // In PCL XL, 1 binds on the vertical edge and 0 on the horizontal one, so DuplexNoTumble
      // gives 1 and DuplexTumble gives 0.
      EXPECT_EQ(a.at("DuplexPageMode").number(), s.duplex == "DuplexNoTumble" ? 1 : 0);
      // Sides alternate from the front: page index 0 gives side 0 and index 1 gives side 1. This
      // is why the duplex rows print two pages.
      EXPECT_EQ(a.at("DuplexPageSide").number(), i % 2);
    }
  }
  EXPECT_EQ(readFile(kUsb.info), infoText(s));
}

// The three numbers after the options are pages, media source and units. AUTO expects source 1,
// MPTRAY 3, TRAY1 4, TRAY2 5 and TRAY3 7. Units equal the resolution except at 2400dpi, where 1200
// is expected. Row names become part of the test names, so they have to be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, UsbOptions,
    ::testing::Values(
        OptionsCase{"Defaults300", "Resolution=300dpi", 1, 1, 300},
        OptionsCase{"LongEdgeLetterTray1", "Duplex=DuplexNoTumble PageSize=Letter InputSlot=TRAY1 Resolution=300dpi "
                    "MediaType=THIN TonerSaveMode=ON PrintDensity=-2 ImprovePrintOutput=ReducePaperCurl QuiteMode=ON "
                    "Sleep=2minutes", 2, 4, 300},
        OptionsCase{"ShortEdgeA5LMpTray", "Duplex=DuplexTumble PageSize=A5L InputSlot=MPTRAY Resolution=300dpi "
                    "MediaType=THICK PrintDensity=3 ImprovePrintOutput=ImproveTonerFixing Sleep=5minutes", 2, 3, 300},
        OptionsCase{"B5Tray3At2400", "PageSize=B5 InputSlot=TRAY3 Resolution=2400dpi MediaType=THICKERPAPER2 "
                    "Sleep=10minutes", 1, 7, 1200},
        OptionsCase{"EnvDLTray2At1200", "PageSize=EnvDL InputSlot=TRAY2 Resolution=1200dpi MediaType=BOND "
                    "Sleep=30minutes QuiteMode=OFF", 1, 5, 1200},
        OptionsCase{"IsoB5", "PageSize=ISOB5 Resolution=300dpi MediaType=ENV", 1, 1, 300},
        OptionsCase{"UserSize1", "PageSize=CUSTOM1 Resolution=300dpi MediaType=ENVTHICK", 1, 1, 300},
        OptionsCase{"Custom600", "PageSize=Custom.200x300 Resolution=600dpi MediaType=ENVTHIN", 1, 1, 600},
        OptionsCase{"Custom300", "PageSize=Custom.200x300 Resolution=300dpi MediaType=RECYCLED", 1, 1, 300},
        OptionsCase{"Custom1200", "PageSize=Custom.200x300 Resolution=1200dpi MediaType=LABLE", 1, 1, 1200},
        OptionsCase{"Pin1234", "Passwd1=1 Passwd2=2 Passwd3=3 Passwd4=4 Resolution=300dpi MediaType=COLOR", 1, 1, 300},
        OptionsCase{"PinAllFalse", "Passwd1=False Passwd2=False Passwd3=False Passwd4=False Resolution=300dpi "
                    "MediaType=LETTERHEAD TonerSaveMode=OFF", 1, 1, 300},
        OptionsCase{"HolePunched", "Resolution=300dpi MediaType=HOLEPUNCHED PrintDensity=0", 1, 1, 300}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the lock wait

struct LockCase {
  const char* name;
  const char* script;
  // How many queries the printer must have counted by the end. Status pieces ahead of an answer
  // must not cause another query.
  unsigned queries;
  // How often the filter must tell CUPS that the printer is busy or that it is still connecting.
  std::size_t busy, connecting;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }


class UsbLockWait : public FilterRig, public ::testing::WithParamInterface<LockCase> {};

TEST_P(UsbLockWait, PrintsOnceThePrinterTakesTheJob) {
  const LockCase& c = GetParam();
  std::string err;
  auto answers = krv::sim::parseLockScript(c.script, &err);
  ASSERT_TRUE(answers) << err;
  // Has to happen before the run, because the query is the first thing the filter sends.
  model.setLockAnswers(*answers);
  const std::string doc = krv::test::samplePostScript(1);
  Job j = run(jobDescription(kUsb, "Resolution=300dpi", doc));
  expectPrinted(j, Settings::from("Resolution=300dpi"), "tester", "test job", doc, c.queries);
  EXPECT_EQ(j.r.filterSaidCount("INFO:打印机忙，请稍后"), c.busy) << j.r.filterLog();
  EXPECT_EQ(j.r.filterSaidCount("INFO:正在连接打印机，请稍后"), c.connecting) << j.r.filterLog();
}

// "CODE=2*2 CODE=1" is two busy answers and then a ready one: three queries, two busy lines and no
// connecting line. "CODE=1A" is not all digits, so it costs one connecting line and a second
// query. In the other rows the answer comes late or behind a status code, and the filter has to
// find it within a single query. "\\r" hands the parser a backslash and an r, not the control
// character itself.
INSTANTIATE_TEST_SUITE_P(
    Table, UsbLockWait,
    ::testing::Values(LockCase{"BusyTwiceThenReady", "CODE=2*2 CODE=1", 3, 2, 0},
                      LockCase{"StatusPieceBeforeTheAnswer", "CODE=10001\\rCODE=1", 1, 0, 0},
                      LockCase{"StatusSentApartBeforeTheAnswer", "CODE=10001|@400:CODE=1", 1, 0, 0},
                      LockCase{"NotAllDigitsThenReady", "CODE=1A CODE=1", 2, 0, 1},
                      // As TCP may deliver it: the code in a second read.
                      LockCase{"ReplyInTwoPieces", "CODE=|@300:1", 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- cancellation

struct CancelCase {
  const char* name;
  bool usb;
  int signal;
  bool streaming;  // else during the lock wait
  bool handled;    // the build's cancellation runs (else the signal's default action)
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }


class Cancel : public FilterRig, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(Cancel, SendsTheTrailerOnceLogsAndEndsTheJob) {
  const CancelCase& c = GetParam();
  const Build& b = c.usb ? kUsb : kNet;
  clearRecords(b);
  JobDescription s = jobDescription(b, "Resolution=300dpi", "");
  s.jobId = c.usb ? "111" : "211";
  s.termSignal = c.signal;
  if (c.streaming) {
    // The document stalls after its first pages; the signal comes once the
    // printer has the first chunk.
    auto parts = noiseDocument(6);
    // The prolog and three pages hold 480000 bytes of image samples, enough to fill the first
    // 262144-byte chunk.
    s.document = parts[0] + parts[1] + parts[2] + parts[3];
    // The condition is never true, so this part stays back and the renderer keeps waiting for
    // input. If the document could end, the job might finish before the signal arrives.
    s.moreDocument = {{parts[4] + parts[5], [] { return false; }}};
    s.termWhen = [&] {
      auto id = model.lastSession();
      return id && model.session(*id)->jobBytes >= 262144;
    };
  } else {
    // The printer stays busy, so the filter cannot leave the lock wait by itself.
    model.setLockAnswers({krv::sim::Answer{{krv::sim::Send{"CODE=2", krv::sim::Millis(0)}}}});
    s.document = krv::test::samplePostScript(1);
    s.termOnStderr = "INFO:打印机忙，请稍后";
    // The second busy line shows that the filter has asked again and is in its repeat loop.
    s.termOnStderrCount = 2;
  }
  Job j = run(s);
  ASSERT_TRUE(j.r.signalSent);
  // With the default action the process dies from the signal, so it has no exit code and sends no
  // trailer. The checks further down concern only a cancellation the filter carries out itself.
  if (!c.handled) {
    EXPECT_FALSE(j.r.filter.exited);
    EXPECT_EQ(j.r.filter.signal, c.signal);
    EXPECT_EQ(j.report.trailers, 0u);
    return;
  }
  EXPECT_TRUE(j.r.filter.ok()) << j.r.filterLog();
  // The line names the signal by number, on Linux 15 for SIGTERM and 2 for SIGINT.
  EXPECT_TRUE(j.r.filterSaid("DEBUG:[VESK-KRV610MX]cancel job=" + std::to_string(c.signal) + ";")) << j.r.filterLog();
  // After the cancel line: the reason removed, then the idle state.
  const auto& e = j.r.filterStderr;
  auto cancelLine = std::find_if(e.begin(), e.end(), [](const std::string& l) { return l.find("cancel job=") != std::string::npos; });
  // Each search starts where the one before it stopped, so the three lines are checked in order.
  // If one is missing, the next search begins at the end and the last check fails.
  auto reason = std::find(cancelLine, e.end(), kNoPinReason);
  EXPECT_NE(std::find(reason, e.end(), "INFO:空闲"), e.end()) << j.r.filterLog();
  EXPECT_TRUE(j.report.trailer) << krv::sim::describe(j.report);
  EXPECT_EQ(j.report.trailers, 1u);
  // The trailer alone does not make a job complete: a cancelled one is closed properly but its
  // content is cut short.
  EXPECT_FALSE(j.report.complete);
  // The renderer, still waiting for the rest of the document, is ended and
  // reaped before the filter exits.
  EXPECT_FALSE(j.r.groupLeftAtEnd) << j.r.filterLog();
  EXPECT_FALSE(j.r.leftovers);
  if (c.streaming) {
    EXPECT_FALSE(j.report.headerLines.empty());
    ASSERT_TRUE(j.report.xl);
    EXPECT_FALSE(j.report.xl->ok) << "the stream was cut, the checker must see it";
  } else {
    EXPECT_GE(j.report.lockQueries, 2u);
    std::string queries;
    for (unsigned i = 0; i < j.report.lockQueries; ++i) queries += kLock;
    // The whole wire content is compared, so no header or page data may have slipped out. After
    // two queries it is the query twice and then the trailer.
    EXPECT_EQ(j.wire, queries + kTrailer);
  }
  const std::string log = readFile(b.log);
  const std::string cancelled = "\n打印任务被用户取消\n";
  // Keeps the subtraction in the next line from wrapping around when the log is shorter than the
  // text.
  ASSERT_GE(log.size(), cancelled.size());
  EXPECT_EQ(log.substr(log.size() - cancelled.size()), cancelled) << log;
  if (b.state) {
    EXPECT_EQ(readFile(b.state), "CODE=10001");
  }
}

INSTANTIATE_TEST_SUITE_P(Usb, Cancel,
                         ::testing::Values(CancelCase{"TermInLockWait", true, SIGTERM, false, true},
                                           CancelCase{"TermWhileStreaming", true, SIGTERM, true, true},
                                           CancelCase{"InterruptIsNotHandled", true, SIGINT, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });
// This build also handles SIGINT, so that case expects the full cancellation, whereas the USB
// build is expected to die from the same signal.
INSTANTIATE_TEST_SUITE_P(Net, Cancel,
                         ::testing::Values(CancelCase{"TermInLockWait", false, SIGTERM, false, true},
                                           CancelCase{"InterruptInLockWait", false, SIGINT, false, true},
                                           CancelCase{"TermWhileStreaming", false, SIGTERM, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- renderer failure

TEST_F(FilterRig, UsbRendererFailureFailsTheJobAndKeepsItsReportOffThePrinter) {
  clearRecords(kUsb);
  std::string doc = krv::test::samplePostScript(1);
  // Placed ahead of the trailer comment, so the error comes after the page has been drawn. The
  // sample must contain "%%Trailer", since insert throws when find returns npos.
  doc.insert(doc.find("%%Trailer"), "/krv-no-such-operator-here cvx exec\n");
  JobDescription s = jobDescription(kUsb, "Resolution=300dpi", doc);
  s.jobId = "121";
  Job j = run(s);
  EXPECT_TRUE(j.r.filter.exited);
  EXPECT_EQ(j.r.filter.exitCode, 1) << j.r.filterLog();
  EXPECT_TRUE(j.r.filterSaid("DEBUG:[VESK-KRV610MX]pstopxl failed.  Exit code=1")) << j.r.filterLog();
  EXPECT_TRUE(j.r.filterSaid("DEBUG:Error: /undefined")) << "the renderer's report goes to the CUPS log";
  // And once to the user, in place of a bare "Filter failed".
  EXPECT_EQ(j.r.filterSaidCount("ERROR:"), 1u) << j.r.filterLog();
  EXPECT_TRUE(j.r.filterSaid("ERROR:PostScript error: /undefined in krv-no-such-operator-here")) << j.r.filterLog();
  // Ghostscript prints its error report and operand stack to standard output by default, so the
  // filter has to keep them out of the page data.
  EXPECT_EQ(j.wire.find("Error:"), std::string::npos) << "the renderer's report reached the printer";
  EXPECT_EQ(j.wire.find("Operand stack"), std::string::npos);
  // A failed job ends without the trailer and without the idle message, unlike a cancelled one.
  EXPECT_EQ(j.report.trailers, 0u);
  EXPECT_FALSE(j.r.filterSaid("INFO:空闲"));
  const std::string log = readFile(kUsb.log);
  // The entry with the job number stays in the log; only the completed line is missing.
  EXPECT_NE(log.find("任务ID：121\n"), std::string::npos);
  EXPECT_EQ(log.find("打印任务完成"), std::string::npos);
}

// ---------------------------------------------------------------- what the document writes

TEST_F(FilterRig, UsbDocumentCannotWriteLinesTheSchedulerActsOn) {
  // PostScript print output and the renderer's messages reach CUPS only as
  // DEBUG lines, blanked and cut.
  std::string doc = krv::test::samplePostScript(1);
  // Each print starts a line with a prefix that cupsd would act on if a filter wrote it. The
  // 3000-byte string at the end tests the cutting of long lines. "\033" is octal and ends after
  // three digits, so the x stays a character of its own.
  const std::string forged =
      "(PPD: DefaultPasswd1=1 DefaultPasswd2=2\n) print (STATE: +media-empty-error\n) print "
      "(ATTR: marker-levels=0\n) print (PAGE: 7 1\n) print (ERROR: forged\n) print "
      "(INFO:\033x\n) print 3000 string (\n) print print flush\n";
  doc.insert(doc.find("%%Page: 1 1"), forged);
  Job j = run(jobDescription(kUsb, "Resolution=300dpi", doc));
  // The reference run gets the same altered document, so the page data can still be compared
  // exactly.
  expectPrinted(j, Settings::from("Resolution=300dpi"), "tester", "test job", doc);
  for (const std::string& line : j.r.filterStderr) {
    // STATE, PAGE and INFO are tested with part of the forged text, because the filter writes
    // STATE and INFO lines of its own that must pass.
    for (const char* prefix : {"PPD:", "STATE: +media", "ATTR:", "PAGE: 7", "ERROR:", "INFO:\x1b"})
      EXPECT_NE(line.rfind(prefix, 0), 0u) << "a line of the document's own: " << line;
    EXPECT_LE(line.size(), 1100u);
  }
  EXPECT_TRUE(j.r.filterSaid("DEBUG:PPD: DefaultPasswd1=1 DefaultPasswd2=2")) << j.r.filterLog();
  // The escape byte has become a space and the line carries the DEBUG prefix.
  EXPECT_TRUE(j.r.filterSaid("DEBUG:INFO: x"));
}

// ---------------------------------------------------------------- record files

TEST_F(FilterRig, UsbRecordWritesThatFailAreReportedUndoneAndTheJobPrints) {
  // A folder that is full after 40 bytes: printerState fits, printerInfo and
  // the log entry do not.
  clearRecords(kUsb);
  // These 27 bytes leave 13 under the limit of 40. Neither the new entry, which opens with 51
  // asterisks, nor the 20-byte closing line fits.
  const std::string before = "an entry of an earlier job\n";
  std::ofstream(kUsb.log, std::ios::binary) << before;
  const std::string doc = krv::test::samplePostScript(1);
  JobDescription s = jobDescription(kUsb, "Resolution=300dpi", doc);
  s.fileSizeLimit = 40;
  Job j = run(s);
  expectPrinted(j, Settings::from("Resolution=300dpi"), "tester", "test job", doc);
  EXPECT_EQ(j.r.filterSaidCount(std::string("write of ") + kUsb.info + " failed"), 1u) << j.r.filterLog();
  // Two failures, because the entry and its closing line are written separately.
  EXPECT_EQ(j.r.filterSaidCount(std::string("write of ") + kUsb.log + " failed"), 2u) << j.r.filterLog();
  // A write that stops halfway must not leave a partial record: printerInfo ends up empty and the
  // log goes back to the earlier entry.
  EXPECT_EQ(readFile(kUsb.info), "");
  EXPECT_EQ(readFile(kUsb.log), before);
  EXPECT_EQ(readFile(kUsb.state), "CODE=10001");
}

TEST_F(FilterRig, UsbRecordFilesHoldTheJobReadableByTheMonitors) {
  clearRecords(kUsb);
  const std::string doc = krv::test::samplePostScript(1);
  const std::string options = "Duplex=DuplexTumble Resolution=300dpi";
  JobDescription s = jobDescription(kUsb, options, doc);
  s.jobId = "131";
  s.user = "bob";
  s.title = "minutes.txt";
  s.copies = "2";
  Job j = run(s);
  const Settings set = Settings::from(options);
  expectPrinted(j, set, "bob", "minutes.txt", doc);
  auto clock = clockOf(j);
  ASSERT_TRUE(clock);
  EXPECT_EQ(readFile(kUsb.info), "resolution:300dpi;\npapersize:A4;\ninputslot:AUTO;\nmediatype:PLAIN;\n"
                                 "duplex:DuplexTumble;\n");
  EXPECT_EQ(readFile(kUsb.state), "CODE=10001");
  // The page count is 0 because no spool file exists for this job number.
  EXPECT_EQ(readFile(kUsb.log), logEntry("KRV610MX", *clock, "131", "bob", "minutes.txt", 2, 0, set) +
                                    "\n打印任务完成\n");
  // The same entry written out by hand. Its resolution line has no semicolon, unlike the one in
  // printerInfo, and the duplex choice appears as Chinese text.
  EXPECT_EQ(readFile(kUsb.log), std::string(51, '*') + "\n打印机名称：KRV610MX\n日期:" + clock->logDate +
                                    "\n任务ID：131\n用户名：bob\n文件名：minutes.txt\n打印份数：2\n文档页数：0\n"
                                    "resolution:300dpi\npapersize:A4;\ninputslot:AUTO;\nmediatype:PLAIN;\n"
                                    "duplex:短边翻转\n\n打印任务完成\n");
  // The rig starts filters with umask 077, under which a newly created file gets at most 0600. The
  // modes expected here therefore have to be set by the filter itself.
  EXPECT_EQ(fileMode(kUsb.info), "0644");
  EXPECT_EQ(fileMode(kUsb.state), "0644");
  EXPECT_EQ(fileMode(kUsb.log), "0640");
}

TEST_F(FilterRig, NetRecordFilesLiveInTheNetFolderWithoutAStateFile) {
  clearRecords(kNet);
  const std::string doc = krv::test::samplePostScript(1);
  JobDescription s = jobDescription(kNet, "Resolution=300dpi InputSlot=TRAY2", doc);
  s.jobId = "231";
  Job j = run(s);
  const Settings set = Settings::from("Resolution=300dpi InputSlot=TRAY2");
  expectPrinted(j, set, "tester", "test job", doc);
  auto clock = clockOf(j);
  ASSERT_TRUE(clock);
  EXPECT_EQ(readFile(kNet.info), infoText(set));
  EXPECT_EQ(readFile(kNet.log),
            logEntry("KRV610MX-net", *clock, "231", "tester", "test job", 1, 0, set) + "\n打印任务完成\n");
  // The literal entry for this build: the net queue name, the tray from the options and one-sided
  // printing as text.
  EXPECT_EQ(readFile(kNet.log), std::string(51, '*') + "\n打印机名称：KRV610MX-net\n日期:" + clock->logDate +
                                    "\n任务ID：231\n用户名：tester\n文件名：test job\n打印份数：1\n文档页数：0\n"
                                    "resolution:300dpi\npapersize:A4;\ninputslot:TRAY2;\nmediatype:PLAIN;\n"
                                    "duplex:单面打印\n\n打印任务完成\n");
  EXPECT_EQ(fileMode(kNet.info), "0644");
  EXPECT_EQ(fileMode(kNet.log), "0640");
  // Asks for the path where the state file would be if this build wrote one.
  EXPECT_EQ(fileMode((std::string(paths::kNetDir) + "/config/printerState").c_str()), "missing");
  EXPECT_FALSE(j.r.filterSaid("printerState"));
}

TEST_F(FilterRig, UsbRecordFileThatIsASymbolicLinkIsNotWrittenThrough) {
  clearRecords(kUsb);
  krv::test::TempDir dir;
  const std::string victim = dir.write("victim", "untouched");
  // Works only after clearRecords, since symlink fails when the path already exists.
  ASSERT_EQ(symlink(victim.c_str(), kUsb.info), 0);
  const std::string doc = krv::test::samplePostScript(1);
  Job j = run(jobDescription(kUsb, "Resolution=300dpi", doc));
  expectPrinted(j, Settings::from("Resolution=300dpi"), "tester", "test job", doc);
  EXPECT_EQ(readFile(victim), "untouched");
  EXPECT_TRUE(j.r.filterSaid(std::string("DEBUG:[VESK-KRV610MX]open file error ") + kUsb.info)) << j.r.filterLog();
  // The target goes away with the temporary folder, and a link left behind would break later tests
  // that write this file.
  unlink(kUsb.info);
}

// ---------------------------------------------------------------- page and copy count

struct CountCase {
  const char* name;
  const char* jobId;
  const char* spoolName;  // nullptr: no spool file
  const char* spool;
  const char* copiesArg;
  // The numbers the log entry must show.
  int copies, pages;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }


class UsbCounts : public FilterRig, public ::testing::WithParamInterface<CountCase> {};

TEST_P(UsbCounts, LogTakesThemFromTheSpooledDocument) {
  const CountCase& c = GetParam();
  clearRecords(kUsb);
  std::string spoolPath;
  if (c.spoolName) {
    // The name has to fit the job number: padded to five digits, with longer numbers in full. Job
    // 7 gives d00007-001 and job 123456 gives d123456-001.
    spoolPath = std::string(paths::kSpoolDir) + "/" + c.spoolName;
    std::ofstream(spoolPath, std::ios::binary | std::ios::trunc) << c.spool;
  }
  // The document on standard input has one page in each case, so another number in the log can
  // only come from the spool file.
  JobDescription s = jobDescription(kUsb, "Resolution=300dpi", krv::test::samplePostScript(1));
  s.jobId = c.jobId;
  s.copies = c.copiesArg;
  Job j = run(s);
  // Removed before the checks, so that a failed one does not leave it for a later job with the
  // same number.
  if (!spoolPath.empty()) unlink(spoolPath.c_str());
  EXPECT_TRUE(j.r.filter.ok()) << j.r.filterLog();
  if (c.spoolName) {
    EXPECT_TRUE(j.r.filterSaid("DEBUG:[VESK-KRV610MX] psfilepth for get Page Count= " + spoolPath))
        << j.r.filterLog();
  }
  const std::string log = readFile(kUsb.log);
  EXPECT_NE(log.find("打印份数：" + std::to_string(c.copies) + "\n文档页数：" + std::to_string(c.pages) + "\n"),
            std::string::npos)
      << log;
}

// A copies argument above 1 wins: 5 beats the document's 3. With an argument of 1 the document's
// "/#copies 3" counts, and when that is 0, numcopies(2) does. For pages the last usable line
// counts, so "(atend)" gives way to 12 and 3 gives way to 5. Without a spool file the argument
// stands and the pages are 0.
INSTANTIATE_TEST_SUITE_P(
    Table, UsbCounts,
    ::testing::Values(
        CountCase{"PagesAtEnd", "7", "d00007-001", "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n%%Trailer\n%%Pages: 12\n",
                  "1", 1, 12},
        CountCase{"CopiesArgumentWins", "123456", "d123456-001", "%!PS\n/#copies 3 def\n%%Pages: 2\n", "5", 5, 2},
        CountCase{"DocumentCopiesWin", "141", "d00141-001", "%!PS\n/#copies 3 def\n%%Pages: 2\n", "1", 3, 2},
        CountCase{"RequirementsWhenCopiesIsZero", "142", "d00142-001",
                  "%!PS\n%%Requirements: numcopies(2)\n/#copies 0 def\n%%Pages: 4\n", "1", 2, 4},
        CountCase{"LastPagesLineCounts", "143", "d00143-001", "%!PS\n%%Pages: 3\n%%Pages: 5\n", "1", 1, 5},
        CountCase{"EightDigitJobNumber", "12345678", "d12345678-001", "%!PS\n%%Pages: 9\n", "1", 1, 9},
        CountCase{"NoSpoolFile", "144", nullptr, "", "3", 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- back-channel relay (USB)

struct RelayCase {
  const char* name;
  std::size_t size;
  bool replaces;
};
void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }


class UsbRelay : public FilterRig, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(UsbRelay, PrinterMessagesOfMoreThan20BytesReplaceTheStateFile) {
  const RelayCase& c = GetParam();
  // The full text has 32 bytes and is cut to the wanted size; 21 bytes end in "DISPLAY" and 20 in
  // "DISPLA". The assertion below catches a size longer than the text.
  const std::string message = std::string("\r\nCODE=40021\r\nDISPLAY=COVER OPEN").substr(0, c.size);
  ASSERT_EQ(message.size(), c.size);
  model.setJobMessages({krv::sim::JobMessage{1, krv::sim::Answer{{krv::sim::Send{message, krv::sim::Millis(0)}}}}});
  auto parts = noiseDocument(6);
  JobDescription s = jobDescription(kUsb, "Resolution=300dpi", parts[0] + parts[1] + parts[2] + parts[3]);
  auto session = [&] {
    auto id = model.lastSession();
    return id ? model.session(*id) : std::nullopt;
  };
  // Part two goes once the printer's message is on its way back; part three
  // once the filter has had a back-channel read after it (the state file is
  // looked at then).
  std::optional<krv::sim::Clock::time_point> sentAt, secondChunkAt;
  std::string stateMidJob;
  s.moreDocument = {
      {parts[4], [&] {
         auto i = session();
         // The 6 bytes are the lock answer "CODE=1", so for the 21-byte message the printer must
         // have sent 27 bytes in all.
         if (!i || i->sentBytes < 6 + message.size()) return false;
         if (!sentAt) sentAt = krv::sim::Clock::now();
         // The pause gives the backend time to pass the message on before more page data starts
         // the filter moving again.
         return krv::sim::Clock::now() - *sentAt > 300ms;
       }},
      {parts[5], [&] {
         auto i = session();
         // Two chunks are 524288 bytes. The first three pages carry about 480000, so the second
         // chunk can fill only after the fourth page has been released.
         if (!i || i->jobBytes < 2 * 262144) return false;
         if (!secondChunkAt) secondChunkAt = krv::sim::Clock::now();
         // Read again on each call. The last part goes as soon as the file holds the message; with
         // 20 bytes that never happens and the 600 ms run out, leaving the unchanged state for the
         // check.
         stateMidJob = readFile(kUsb.state);
         return stateMidJob == message || krv::sim::Clock::now() - *secondChunkAt > 600ms;
       }}};
  Job j = run(s);
  EXPECT_TRUE(j.r.filter.ok()) << j.r.filterLog();
  EXPECT_TRUE(j.report.complete) << krv::sim::describe(j.report);
  EXPECT_EQ(stateMidJob, c.replaces ? message : std::string("CODE=10023"));
  // Whatever was relayed during the job, the end of it puts the idle code back.
  EXPECT_EQ(readFile(kUsb.state), "CODE=10001");
}

// The two sizes lie on either side of the limit: 21 bytes replace the file, 20 do not.
INSTANTIATE_TEST_SUITE_P(Table, UsbRelay,
                         ::testing::Values(RelayCase{"TwentyOneBytes", 21, true}, RelayCase{"TwentyBytes", 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
