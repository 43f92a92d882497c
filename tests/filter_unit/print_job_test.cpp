// The print job library driven in memory: a test front end plays the printer
// (scripted drain answers and back-channel replies, the stream collected) and
// a stand-in renderer echoes the document after a preamble, so the bytes the
// printer gets are known exactly. Plus the job's policies as tables.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cups_status.h"
#include "filter_core.h"
#include "pcl_xl.h"
#include "print_job.h"
#include "printer_commands.h"

using namespace krv::job;
namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------- policies

struct DrainRow {
  const char* name;
  bool net;
  std::vector<DrainStatus> answers;
  DrainFailures::Verdict last;
  int countAfter;
};

TEST(DrainFailures, Table) {
  using V = DrainFailures::Verdict;
  using S = DrainStatus;
  const std::vector<S> tenTimeouts(10, S::Timeout);
  auto plus = [](std::vector<S> a, std::vector<S> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const DrainRow rows[] = {
      {"okResets", false, plus(tenTimeouts, {S::Ok}), V::Fine, 0},
      {"tenCountedFailuresWait", false, tenTimeouts, V::Counted, 10},
      {"eleventhGivesUp", false, plus(tenTimeouts, {S::NoResponse}), V::GiveUp, 10},
      {"ioErrorNotCountedOverUsb", false, plus(tenTimeouts, {S::IoError}), V::Ignored, 10},
      {"ioErrorCountedOverNetwork", true, plus(tenTimeouts, {S::IoError}), V::GiveUp, 10},
      {"otherStatusesDoNotReset", false, plus(tenTimeouts, {S::BadMessage, S::NotImplemented, S::Timeout}),
       V::GiveUp, 10},
      {"noSideChannelNeverGivesUp", false, std::vector<S>(30, S::NotImplemented), V::Ignored, 0},
  };
  for (const DrainRow& r : rows) {
    DrainFailures f(r.net);
    V v = V::Fine;
    for (S s : r.answers) v = f.next(s);
    EXPECT_EQ(v, r.last) << r.name;
    EXPECT_EQ(f.count(), r.countAfter) << r.name;
  }
}

TEST(LockWait, RepliesTable) {
  struct Row {
    LockReply reply;
    LockWait::Step step;
    const char* info;
  };
  const Row rows[] = {
      {LockReply::Granted, LockWait::Step::Print, nullptr},
      {LockReply::NoBackChannel, LockWait::Step::Print, nullptr},
      {LockReply::Gone, LockWait::Step::Stop, nullptr},
      {LockReply::Cancelled, LockWait::Step::Stop, nullptr},
      {LockReply::Busy, LockWait::Step::AskAgain, "打印机忙，请稍后"},
      {LockReply::NoAnswer, LockWait::Step::AskAgain, "正在连接打印机，请稍后"},
  };
  for (const Row& r : rows) {
    LockWait w(false);
    const LockWait::Next n = w.next(r.reply);
    EXPECT_EQ(n.step, r.step) << static_cast<int>(r.reply);
    EXPECT_EQ(n.message ? std::string(n.message) : "", r.info ? std::string(r.info) : "");
    EXPECT_EQ(n.pause, r.info != nullptr);
  }
}

// The no-answer report: after every 21 unanswered passes in a row (USB build
// only); busy answers neither count nor break the run.
TEST(LockWait, NoAnswerReportEveryTwentyFirstUnansweredPass) {
  struct Row {
    const char* name;
    bool net;
    std::vector<LockReply> replies;
    std::vector<std::size_t> reportsAt;  // indexes of the replies that report
  };
  auto repeat = [](LockReply r, std::size_t n) { return std::vector<LockReply>(n, r); };
  auto plus = [](std::vector<LockReply> a, std::vector<LockReply> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Row rows[] = {
      {"twentyFirst", false, repeat(LockReply::NoAnswer, 21), {20}},
      {"andEveryTwentyFirstAfter", false, repeat(LockReply::NoAnswer, 63), {20, 41, 62}},
      {"busyNeverReports", false, repeat(LockReply::Busy, 100), {}},
      {"busyInBetweenDoesNotCount", false,
       plus(plus(repeat(LockReply::NoAnswer, 10), repeat(LockReply::Busy, 5)), repeat(LockReply::NoAnswer, 11)),
       {25}},
      {"networkBuildNever", true, repeat(LockReply::NoAnswer, 50), {}},
  };
  for (const Row& r : rows) {
    LockWait w(r.net);
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < r.replies.size(); ++i)
      if (w.next(r.replies[i]).noAnswerReport) at.push_back(i);
    EXPECT_EQ(at, r.reportsAt) << r.name;
  }
}

TEST(Copies, LargerOfArgumentAndDocument) {
  EXPECT_EQ(logCopies("5", 3), 5);
  EXPECT_EQ(logCopies("1", 3), 3);
  EXPECT_EQ(logCopies("1", 1), 1);
  EXPECT_EQ(logCopies("x", 0), 0);
}

TEST(JobFate, FromTheSchedulersJobState) {
  struct Row {
    int state;
    std::vector<std::string> reasons;
    JobFate fate;
  };
  const Row rows[] = {
      {7, {"job-canceled-by-user"}, JobFate::Cancelled},
      {7, {}, JobFate::Cancelled},
      {8, {"job-canceled-by-operator"}, JobFate::Cancelled},
      {8, {"aborted-by-system"}, JobFate::Aborted},
      {4, {"job-hold-until-specified"}, JobFate::Requeued},
      {3, {"none"}, JobFate::Requeued},
      {6, {"job-stopped"}, JobFate::Requeued},
      {5, {"job-printing"}, JobFate::Unknown},
      {9, {"job-completed-successfully"}, JobFate::Unknown},
      {0, {}, JobFate::Unknown},
  };
  for (const Row& r : rows) EXPECT_EQ(jobFateOf(r.state, r.reasons), r.fate) << r.state;
}

TEST(LockReplyCutShort, OnlyInsideTheMarker) {
  for (const char* cut : {"C", "CO", "COD", "CODE", "CODE=", "\r\nCODE=", "CODE=10001\rCODE="})
    EXPECT_TRUE(lockReplyCutShort(cut)) << cut;
  for (const char* whole : {"", "CODE=1", "CODE=2", "CODE=12", "E=", "ready", "CODE=1\r\n"})
    EXPECT_FALSE(lockReplyCutShort(whole)) << whole;
}

TEST(RendererLines, DebugLinesOnlyAndTheErrorReportOnce) {
  EXPECT_EQ(rendererDebugText("PPD: DefaultPasswd1=1"), "PPD: DefaultPasswd1=1");
  EXPECT_EQ(rendererDebugText("a\rSTATE: +x\x1b"), "a STATE: +x ");
  EXPECT_EQ(rendererDebugText(std::string(5000, 'x')).size(), 1000u);
  EXPECT_EQ(rendererErrorText("Error: /undefined in foo"), "PostScript error: /undefined in foo");
  EXPECT_EQ(rendererErrorText("Error: /x\r\nSTATE: +y"), "PostScript error: /x  STATE: +y");
  EXPECT_EQ(rendererErrorText("GPL Ghostscript 10.00.0: Unrecoverable error, exit code 1"), "");
  EXPECT_EQ(rendererErrorText(" Error: /x"), "");
  EXPECT_EQ(rendererPdfErrorText("   **** Error: Couldn't initialise file."), "PDF error: Couldn't initialise file.");
  EXPECT_EQ(rendererPdfErrorText("**** Error: a\x1b"), "PDF error: a ");
  EXPECT_EQ(rendererPdfErrorText("   **** Warning: page 1 has a bad font"), "");
  EXPECT_EQ(rendererPdfErrorText("Error: /undefined in foo"), "");
}

// ---------------------------------------------------------------- the job in memory

// The printer side of a job, scripted; the job's events collected as the
// CUPS front end's status lines.
class MemoryChannel : public krv::filter::CupsStatusLines {
 public:
  std::string stream;
  std::vector<std::string> lines;
  std::deque<std::string> backReplies;  // one per readBack that finds data
  std::deque<DrainStatus> drains;       // answers; Ok once they run out
  int stalls = 0;                       // page data writes that first take nothing within their limit
  int stallsSeen = 0;
  double quietBackMs = 0;               // a look that finds nothing takes this long (the printer is quiet)
  std::function<void()> onReadBack;     // called before every back-channel read
  bool backChannel = true;
  bool goneAfterQuery = false;          // the backend ends after the first query
  int cancelAtDrain = 0;                // a cancel arrives in the Nth drain request (0: never)
  bool cancelInRelayLook = false;       // a cancel arrives in the look at the back channel after a chunk
  int drainCount = 0;
  int cancel = 0;

  Sent write(std::string_view data, bool untilDone, double) override {
    if (cancel != 0 && !untilDone) return Sent::Cancelled;
    if (gone_) return Sent::Gone;
    stream.append(data);
    chunkSent_ = chunkSent_ || data.size() == krv::filter::kChunkSize;
    if (goneAfterQuery && data == krv::cmd::kLockQuery) gone_ = true;
    return Sent::All;
  }
  Sent writeSome(std::string_view data, double limit, std::size_t& written) override {
    written = 0;
    if (stalls > 0 && limit > 0) {
      --stalls;
      ++stallsSeen;
      return Sent::TimedOut;
    }
    const Sent s = write(data, false, limit);
    if (s == Sent::All) written = data.size();
    return s;
  }
  DrainStatus drain(double, char* data, int* len) override {
    ++drainCount;
    if (cancelAtDrain != 0 && drainCount == cancelAtDrain) cancel = SIGTERM;
    if (*len > 0) data[0] = 0;
    *len = 0;
    if (drains.empty()) return DrainStatus::Ok;
    const DrainStatus s = drains.front();
    drains.pop_front();
    return s;
  }
  long readBack(char* buf, std::size_t size, double) override {
    if (!backChannel) return kNoBackChannel;
    if (gone_) return kBackendGone;
    if (cancelInRelayLook && chunkSent_) cancel = SIGTERM;
    if (onReadBack) onReadBack();
    if (backReplies.empty()) {
      if (quietBackMs > 0) {
        const timespec t{0, static_cast<long>(quietBackMs * 1e6)};
        nanosleep(&t, nullptr);
      }
      return kBackNothing;
    }
    const std::string r = backReplies.front();
    backReplies.pop_front();
    const std::size_t n = std::min(size, r.size());
    std::copy(r.data(), r.data() + n, buf);
    return static_cast<long>(n);
  }
  void writeLines(std::string_view line) override { lines.emplace_back(line); }
  int wait(pollfd* fds, int count, double timeout) override {
    if (count == 0) return 0;  // pauses take no time here
    return poll(fds, static_cast<nfds_t>(count), timeout < 0 ? -1 : static_cast<int>(timeout * 1000));
  }
  int cancelled() override { return cancel; }
  StopReport stopReason() override { return stop; }
  StopReport stop{JobFate::Cancelled, "job-state canceled"};

  std::size_t said(std::string_view text) const {
    std::size_t n = 0;
    for (const std::string& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  bool gone_ = false;
  bool chunkSent_ = false;
};

// Each event of the job as the CUPS front end writes it, one line each.
TEST(CupsStatusLines, EveryEventIsTheLineCupsdReads) {
  MemoryChannel c;
  c.stateMessage("打印机正在打印");
  c.error("打印机没有响应");
  c.debug("[VESK-KRV610MX]cancel job=15;");
  c.logNote("[VESK-KRV610MX] DEBUG:resolution = -r600x600");
  c.pageSent(1);
  c.pageSent(12);
  c.reasonAdded("media-jam-error");
  c.reasonsRemoved({"media-jam-error"});
  c.reasonsRemoved({"door-open-error", "toner-low-warning"});
  const std::vector<std::string> expected = {
      "INFO:打印机正在打印\n",
      "ERROR:打印机没有响应\n",
      "DEBUG:[VESK-KRV610MX]cancel job=15;\n",
      "[VESK-KRV610MX] DEBUG:resolution = -r600x600\n",
      "PAGE: 1 1\n",
      "PAGE: 12 1\n",
      "STATE: +media-jam-error\n",
      "STATE: -media-jam-error\n",
      "STATE: -door-open-error,toner-low-warning\n",
  };
  EXPECT_EQ(c.lines, expected);
}

class PrintJob : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/krvjob.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Stands in for Ghostscript: its preamble, then the document as it came.
    renderer = dir + "/renderer";
    std::ofstream(dir + "/preamble", std::ios::binary) << krv::filter::rendererPreamble(600);
    script("exec cat");
    config.records = {dir + "/printerInfo", dir + "/printerState", dir + "/print_log"};
    config.renderer = renderer;
    config.spoolDir = dir;
    config.badPinWait = 0;
    input.jobId = "7";
    input.user = "ann";
    input.title = "doc";
    input.times = {"Tue,05,Mar 2024 10:20:30", "20240305102030", "2024年03月05日10:20:30 Tuesday"};
    input.hostName = "host";
  }
  void TearDown() override { fs::remove_all(dir); }

  // The stand-in renderer: its preamble, then these shell lines.
  void script(const std::string& lines) {
    std::ofstream(renderer, std::ios::trunc) << "#!/bin/sh\ncat '" << dir << "/preamble'\n" << lines << "\n";
    chmod(renderer.c_str(), 0755);
  }

  Outcome run(const std::string& document) {
    const std::string path = dir + "/document";
    std::ofstream(path, std::ios::binary) << document;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    input.documentFd = fd;
    const Outcome o = runPrintJob(config, input, channel);
    close(fd);
    return o;
  }

  std::string header() const { return jobHeader(input); }

  std::string dir, renderer;
  JobConfig config;
  JobInput input;
  MemoryChannel channel;
};

const std::string kQuery(krv::cmd::kLockQuery);
const std::string kTrailer(krv::cmd::kTrailer);

// Page data as the renderer writes them after its preamble, up to the
// embedded data of one image of `data` bytes.
std::string pageDataHead(std::size_t data) {
  std::string s = std::string(krv::cmd::kEnterPclXl) + ") HP-PCL XL;1;1;Comment test\n";
  s += static_cast<char>(krv::xl::kBeginSession);
  s += static_cast<char>(krv::xl::kBeginPage);
  s += static_cast<char>(krv::xl::kReadImage);
  s += static_cast<char>(krv::xl::kDataLength);
  for (int i = 0; i < 4; ++i) s += static_cast<char>((data >> (8 * i)) & 0xFF);
  return s;
}
// The rest: the page's end, the session's end and the closing UEL.
std::string pageDataTail() {
  return std::string{static_cast<char>(krv::xl::kEndPage), static_cast<char>(krv::xl::kEndSession)} +
         std::string(krv::cmd::kUel);
}
// One page whose image is `data` bytes of 'p'.
std::string pageData(std::size_t data) { return pageDataHead(data) + std::string(data, 'p') + pageDataTail(); }

const std::string kDocument = pageData(27);

TEST_F(PrintJob, PrintsQueryHeaderPagesAndTrailerAndClosesTheRecords) {
  channel.backReplies = {"CODE=1"};
  EXPECT_EQ(run(kDocument), Outcome::Printed);
  EXPECT_EQ(channel.stream, kQuery + header() + kDocument + kTrailer);
  EXPECT_EQ(readFile(config.records.printerState), "CODE=10001");
  EXPECT_EQ(readFile(config.records.printerInfo),
            "resolution:600dpi;\npapersize:A4;\ninputslot:AUTO;\nmediatype:PLAIN;\nduplex:None;\n");
  const std::string log = readFile(config.records.printLog);
  EXPECT_EQ(log.substr(log.size() - std::string(krv::filter::kLogDone).size()), krv::filter::kLogDone);
  ASSERT_GE(channel.lines.size(), 2u);
  EXPECT_EQ(channel.lines[channel.lines.size() - 2] + channel.lines.back(),
            "STATE: -输入数字密码无效，请在电脑端打印队列中取消任务，并重新设置四位密码，重新打印\nINFO:空闲\n");
}

TEST_F(PrintJob, LockReplyInPiecesIsPutTogether) {
  channel.backReplies = {"CODE=", "1"};
  EXPECT_EQ(run(kDocument), Outcome::Printed);
  EXPECT_EQ(channel.stream, kQuery + header() + kDocument + kTrailer);
}

TEST_F(PrintJob, NoBackChannelPrintsWithoutWaitingAndSaysSoOnce) {
  channel.backChannel = false;
  EXPECT_EQ(run(kDocument), Outcome::Printed);
  EXPECT_EQ(channel.stream, kQuery + header() + kDocument + kTrailer);
  EXPECT_EQ(channel.said("no back channel"), 1u);
}

// A reply of three bytes or fewer is read again without a new query; the
// USB build asks for a drain before each such read, the network build not.
TEST_F(PrintJob, ShortReplyIsReadAgainWithADrainRequestOverUsbOnly) {
  for (const bool net : {false, true}) {
    channel = MemoryChannel();
    config.netBuild = net;
    if (net) config.records.printerState.clear();
    channel.backReplies = {"E=", "CODE=1"};
    EXPECT_EQ(run(kDocument), Outcome::Printed);
    EXPECT_EQ(channel.stream, kQuery + header() + kDocument + kTrailer);
    // The query's, the retry's (USB), the one chunk's, and the two around the trailer.
    EXPECT_EQ(channel.drainCount, net ? 4 : 5) << (net ? "network" : "USB");
  }
}

TEST_F(PrintJob, BusyThenGrantedAsksAgain) {
  channel.backReplies = {"CODE=2", "CODE=2", "CODE=1"};
  EXPECT_EQ(run(kDocument), Outcome::Printed);
  EXPECT_EQ(channel.stream, kQuery + kQuery + kQuery + header() + kDocument + kTrailer);
  EXPECT_EQ(channel.said("INFO:打印机忙，请稍后"), 2u);
}

struct EndingRow {
  const char* name;
  Outcome outcome;
  const char* logLine;
  const char* errorLine;  // the last line, or nothing
  bool trailer;
};

class Endings : public PrintJob, public ::testing::WithParamInterface<EndingRow> {};

TEST_P(Endings, TrailerOnceRecordsClosedAndNoCancelByTheFilter) {
  const EndingRow& r = GetParam();
  // Twelve chunks, so that drain answers come between them.
  const std::string document = pageData(12 * krv::filter::kChunkSize);
  if (r.outcome == Outcome::Cancelled) {
    channel.backReplies = {"CODE=1"};
    channel.cancelAtDrain = 3;  // the query's drain, the first chunk's, the second chunk's
  } else if (r.outcome == Outcome::PrinterGone) {
    channel.goneAfterQuery = true;
  } else {
    channel.backReplies = {"CODE=1"};
    channel.drains = {DrainStatus::Ok};
    for (int i = 0; i < 11; ++i) channel.drains.push_back(DrainStatus::Timeout);
  }
  EXPECT_EQ(run(document), r.outcome);
  EXPECT_EQ(channel.stream.size() >= kTrailer.size() &&
                channel.stream.compare(channel.stream.size() - kTrailer.size(), kTrailer.size(), kTrailer) == 0,
            r.trailer);
  const std::string log = readFile(config.records.printLog);
  const std::string line = r.logLine;
  ASSERT_GE(log.size(), line.size());
  EXPECT_EQ(log.substr(log.size() - line.size()), line);
  EXPECT_EQ(readFile(config.records.printerState), "CODE=10001");
  if (r.errorLine) {
    EXPECT_EQ(channel.lines.back(), r.errorLine);
  } else {
    EXPECT_EQ(channel.said("ERROR:"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Endings,
    ::testing::Values(EndingRow{"Cancelled", Outcome::Cancelled, "\n打印任务被用户取消\n", nullptr, true},
                      EndingRow{"PrinterGone", Outcome::PrinterGone, "\n打印任务中断：与打印机的连接已断开\n",
                                "ERROR:与打印机的连接已断开\n", false},
                      EndingRow{"PrinterStalled", Outcome::PrinterStalled, "\n打印任务中断：打印机没有响应\n",
                                "ERROR:打印机没有响应\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The log's closing line after a cancel follows what the scheduler did.
TEST_F(PrintJob, StoppedJobsClosingLineFollowsTheScheduler) {
  struct Row {
    StopReport stop;
    std::string_view logLine;
    const char* debug;
  };
  const Row rows[] = {
      {{JobFate::Cancelled, "job-state canceled"}, krv::filter::kLogCancelled, nullptr},
      {{JobFate::Requeued, "job-state held"}, krv::filter::kLogRequeued, "print it later (job-state held)"},
      {{JobFate::Aborted, "job-state aborted"}, krv::filter::kLogAborted, "ended the job (job-state aborted)"},
      {{JobFate::Unknown, "no connection"}, krv::filter::kLogCancelled,
       "not known (no connection), logged as cancelled"},
  };
  for (const Row& r : rows) {
    channel = MemoryChannel();
    channel.backReplies = {"CODE=1"};
    channel.cancelAtDrain = 2;
    channel.stop = r.stop;
    EXPECT_EQ(run(pageData(3 * krv::filter::kChunkSize)), Outcome::Cancelled);
    const std::string log = readFile(config.records.printLog);
    EXPECT_EQ(log.substr(log.size() - r.logLine.size()), r.logLine) << r.stop.detail;
    if (r.debug) {
      EXPECT_EQ(channel.said(r.debug), 1u) << r.stop.detail;
    }
  }
}

// A renderer failure stops the job where it is: what the renderer made went
// out behind the header, then no trailer and no closing records.
TEST_F(PrintJob, RendererFailureSendsNoTrailerAndClosesNoRecords) {
  struct Row {
    const char* name;
    std::string script;
    std::string stream;  // after the query and the header
  };
  const std::string pages = pageDataHead(300000) + std::string(300000, 'p');
  std::ofstream(dir + "/head", std::ios::binary) << pageDataHead(300000);
  const std::string head = "cat '" + dir + "/preamble' '" + dir + "/head'\n";
  const std::string stillborn = head + "head -c 300000 /dev/zero | tr '\\0' p\n";
  const Row rows[] = {
      {"exitsWithAnError", stillborn + "exit 1\n", pages},
      {"killedByASignal", stillborn + "kill -9 $$\n", pages},
      {"cannotStart", {}, {}},
  };
  for (const Row& r : rows) {
    channel = MemoryChannel();
    channel.backReplies = {"CODE=1"};
    if (!r.script.empty()) {
      std::ofstream(renderer, std::ios::trunc) << "#!/bin/sh\n" << r.script;
    } else {
      config.renderer = dir + "/missing-renderer";
    }
    EXPECT_EQ(run(kDocument), Outcome::RendererFailed) << r.name;
    EXPECT_EQ(channel.stream, kQuery + (r.stream.empty() ? "" : header() + r.stream)) << r.name;
    EXPECT_EQ(readFile(config.records.printerState), "CODE=10023") << r.name;  // still printing
    const std::string log = readFile(config.records.printLog);
    for (std::string_view closing : {krv::filter::kLogDone, krv::filter::kLogCancelled})
      EXPECT_EQ(log.find(closing), std::string::npos) << r.name;
    EXPECT_EQ(channel.said("INFO:空闲"), 0u) << r.name;
    config.renderer = renderer;
  }
}

TEST_F(PrintJob, InvalidPinSendsNothingAndWritesOnlyTheState) {
  input.pin.state = krv::filter::PinState::Invalid;
  EXPECT_EQ(run(kDocument), Outcome::BadPin);
  EXPECT_EQ(channel.stream, "");
  EXPECT_EQ(readFile(config.records.printerState), "CODE=99999");
  EXPECT_FALSE(fs::exists(config.records.printLog));
  EXPECT_FALSE(fs::exists(config.records.printerInfo));
}

TEST_F(PrintJob, RendererThatIgnoresTerminationIsKilledAndReaped) {
  // The renderer holds on to the job; a cancel ends it within the bound.
  std::ofstream(dir + "/head", std::ios::binary) << pageDataHead(300000);
  script("trap '' TERM\ncat '" + dir + "/head'\nhead -c 300000 /dev/zero\nexec sleep 30");
  channel.backReplies = {"CODE=1"};
  channel.cancelAtDrain = 2;  // the first chunk's drain request
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(kDocument), Outcome::Cancelled);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(10));
  // No child of ours is left.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(PrintJob, CancelNotedInTheRelayLookEndsAJobWhoseRendererWaitsForMore) {
  // The renderer made one chunk and waits (for more of the document, say):
  // a cancel that came in the look at the back channel must end the job,
  // not leave it waiting for the renderer.
  std::ofstream(dir + "/head", std::ios::binary) << pageDataHead(300000);
  script("cat '" + dir + "/head'\nhead -c 300000 /dev/zero\nexec sleep 30");
  channel.backReplies = {"CODE=1"};
  channel.cancelInRelayLook = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(kDocument), Outcome::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// ---------------------------------------------------------------- only pages reach the printer

// Page data that leave the job's one PCL XL session stop the job before
// those bytes: what came before them went out, then the trailer once.
TEST_F(PrintJob, PageDataOutsideTheSessionStopTheJobBeforeThoseBytes) {
  const std::string uel(krv::cmd::kUel);
  const std::string session = pageData(27);
  const std::string attack = uel + "@PJL EOJ\n" + "SetIP=\x0a\x00\x00\x63\xff\xff\xff\x00\x0a\x00\x00\x01;" + uel +
                             "@PJL JOB\n";
  const struct {
    const char* name;
    std::string document;
    std::string sent;  // page data that reach the printer
  } rows[] = {
      {"PJL after the session", session + "@PJL EOJ\n", session},
      {"a second session", session + std::string(krv::cmd::kEnterPclXl) + session, session},
      {"a UEL inside the session", pageDataHead(0) + attack, pageDataHead(0)},
      {"printer commands instead of page data", attack, ""},
      {"a big image, then junk", pageData(3 * krv::filter::kChunkSize) + "\x01", pageData(3 * krv::filter::kChunkSize)},
  };
  for (const auto& r : rows) {
    channel = MemoryChannel();
    channel.backReplies = {"CODE=1"};
    EXPECT_EQ(run(r.document), Outcome::PageDataRefused) << r.name;
    const std::string expected = kQuery + (r.sent.empty() ? "" : header() + r.sent) + kTrailer;
    EXPECT_EQ(channel.stream, expected) << r.name;
    EXPECT_EQ(channel.stream.find("SetIP="), std::string::npos) << r.name;
    EXPECT_EQ(channel.lines.back(), "ERROR:文档生成的页面数据无法识别，任务已停止\n") << r.name;
    EXPECT_EQ(channel.said("the renderer's page data were not understood at byte"), 1u) << r.name;
    const std::string log = readFile(config.records.printLog);
    const std::string line = "\n打印任务中断：页面数据无法识别\n";
    EXPECT_EQ(log.substr(log.size() - line.size()), line) << r.name;
    EXPECT_EQ(readFile(config.records.printerState), "CODE=10001") << r.name;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << r.name << ": the renderer is reaped";
  }
}

// The preamble is the renderer's own, byte for byte, or nothing is sent.
TEST_F(PrintJob, APreambleNotTheRenderersOwnSendsNoPageData) {
  for (const char* preamble : {"%063d", "\\033%%-12345X@PJL SET RENDERMODE=GRAYSCALE\\n@PJL SET RESOLUTION=300\\n"}) {
    channel = MemoryChannel();
    std::ofstream(renderer, std::ios::trunc) << "#!/bin/sh\nprintf '" << preamble << "' 0\nexec cat\n";
    channel.backReplies = {"CODE=1"};
    EXPECT_EQ(run(kDocument), Outcome::PageDataRefused) << preamble;
    EXPECT_EQ(channel.stream, kQuery + kTrailer) << preamble;
  }
}

// Each renderer works in a temporary folder of its own inside the job's
// TMPDIR, its only one, gone with everything in it when the job ends.
TEST_F(PrintJob, RendererHasATemporaryFolderOfItsOwnRemovedAtTheEnd) {
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", dir.c_str(), 1);
  script("echo \"$TMPDIR $TEMP $(stat -c %a \"$TMPDIR\")\" > '" + dir + "/seen'\necho left > \"$TMPDIR/file\"\nexec cat");
  channel.backReplies = {"CODE=1"};
  EXPECT_EQ(run(kDocument), Outcome::Printed);
  if (saved) setenv("TMPDIR", savedValue.c_str(), 1); else unsetenv("TMPDIR");
  std::string folder, temp, mode;
  std::istringstream(readFile(dir + "/seen")) >> folder >> temp >> mode;
  EXPECT_EQ(folder.rfind(dir + "/", 0), 0u) << folder;
  EXPECT_EQ(temp, folder);
  EXPECT_EQ(mode, "700");
  EXPECT_FALSE(fs::exists(folder)) << folder;
}

TEST_F(PrintJob, RendererReadsTheJobFileItselfWhenThereIsOne) {
  script("for a; do last=$a; done; echo \"$last\" > '" + dir + "/last'\nexec cat \"$last\"");
  channel.backReplies = {"CODE=1"};
  input.documentPath = dir + "/document";
  EXPECT_EQ(run(kDocument), Outcome::Printed);
  EXPECT_EQ(readFile(dir + "/last"), dir + "/document\n");
  EXPECT_EQ(channel.stream, kQuery + header() + kDocument + kTrailer);
}

// The renderer starts with the job: it renders while the printer is busy,
// and the printer gets the same bytes in the same order.
TEST_F(PrintJob, RendererRendersWhileTheLockWaitRuns) {
  script("touch '" + dir + "/started'\nexec cat");
  channel.backReplies = {"CODE=2", "CODE=1"};
  bool startedInWait = false;
  channel.onReadBack = [&] {
    for (int i = 0; i < 500 && !startedInWait; ++i) {
      startedInWait = fs::exists(dir + "/started");
      if (!startedInWait) usleep(10000);
    }
  };
  EXPECT_EQ(run(kDocument), Outcome::Printed);
  EXPECT_TRUE(startedInWait);
  EXPECT_EQ(channel.stream, kQuery + kQuery + header() + kDocument + kTrailer);
}

TEST_F(PrintJob, CancelInTheLockWaitEndsTheRendererToo) {
  script("exec sleep 30");
  channel.backReplies = {"CODE=2"};
  channel.cancelAtDrain = 2;  // the second query's
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(kDocument), Outcome::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(channel.stream, kQuery + kQuery + kTrailer);
}

// A printer that takes nothing for a while shows it until data move again;
// the job waits on and the printer gets every byte.
TEST_F(PrintJob, PrinterThatTakesNoDataShowsItUntilDataMoveAgain) {
  channel.backReplies = {"CODE=1"};
  channel.stalls = 2;
  config.stallNoticeSeconds = 0;
  EXPECT_EQ(run(kDocument), Outcome::Printed);
  EXPECT_EQ(channel.stallsSeen, 2);
  EXPECT_EQ(channel.stream, kQuery + header() + kDocument + kTrailer);
  EXPECT_EQ(channel.said("INFO:打印机没有接收数据，请检查打印机"), 1u);
  EXPECT_EQ(channel.said("STATE: +connecting-to-device"), 1u);
  EXPECT_EQ(channel.said("STATE: -connecting-to-device"), 1u);
}

TEST_F(PrintJob, CancelWhileThePrinterTakesNoDataEndsTheJobAndClearsTheState) {
  channel.backReplies = {"CODE=1"};
  channel.stalls = 1000;
  config.stallNoticeSeconds = 0;
  channel.onReadBack = [&] {
    if (channel.stallsSeen >= 3) channel.cancel = SIGTERM;
  };
  config.netBuild = false;
  EXPECT_EQ(run(kDocument), Outcome::Cancelled);
  EXPECT_EQ(channel.said("STATE: +connecting-to-device"), 1u);
  EXPECT_EQ(channel.said("STATE: -connecting-to-device"), 1u);
}

// A status code the printer sends alone, at the end of what it sent, counts
// once the printer has been quiet for a moment: it is not held back for
// digits that never come.
TEST_F(PrintJob, ALoneStatusCodeInTheMiddleOfTheJobIsRaised) {
  channel.backReplies = {"CODE=1", "CODE=40021"};
  channel.quietBackMs = 250;
  EXPECT_EQ(run(pageData(3 * krv::filter::kChunkSize)), Outcome::Printed);
  EXPECT_EQ(channel.said("STATE: +door-open-error"), 1u);
  EXPECT_EQ(channel.said("STATE: -door-open-error"), 1u);  // at the end of the job
}

}  // namespace
