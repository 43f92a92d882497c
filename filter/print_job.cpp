#include "print_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "job_progress.h"
#include "krv_paths.h"
#include "printer_commands.h"
#include "renderer_child.h"

namespace krv::job {

using namespace krv::filter;

// ---- policies ----

DrainFailures::Verdict DrainFailures::next(DrainStatus status) {
  if (status == DrainStatus::Ok) {
    count_ = 0;
    return Verdict::Fine;
  }
  const bool counted = status == DrainStatus::Timeout || status == DrainStatus::NoResponse ||
                       (net_ && status == DrainStatus::IoError);
  if (!counted) return Verdict::Ignored;
  if (count_ >= kDrainFailuresAllowed) return Verdict::GiveUp;
  ++count_;
  return Verdict::Counted;
}

LockWait::Next LockWait::next(LockReply reply) {
  Next n;
  switch (reply) {
    case LockReply::Granted:
    case LockReply::NoBackChannel:
      n.step = Step::Print;
      return n;
    case LockReply::Gone:
    case LockReply::Cancelled:
      n.step = Step::Stop;
      return n;
    case LockReply::Busy:
      n.message = "打印机忙，请稍后";
      n.pause = true;
      return n;
    case LockReply::NoAnswer:
      n.message = "正在连接打印机，请稍后";
      n.pause = true;
      if (!net_ && ++unanswered_ > kUnansweredBeforeReport) {
        n.noAnswerReport = true;
        unanswered_ = 0;
      }
      return n;
  }
  return n;
}

int logCopies(std::string_view copiesText, int documentCopies) {
  const std::string text(copiesText);
  return std::max(std::atoi(text.c_str()), documentCopies);
}

JobFate jobFateOf(int jobState, const std::vector<std::string>& reasons) {
  // IPP job states: 3 pending, 4 held, 5 processing, 6 stopped, 7 canceled,
  // 8 aborted, 9 completed.
  switch (jobState) {
    case 3:
    case 4:
    case 6: return JobFate::Requeued;
    case 7: return JobFate::Cancelled;
    case 8:
      for (const std::string& r : reasons)
        if (r.rfind("job-canceled-", 0) == 0) return JobFate::Cancelled;
      return JobFate::Aborted;
    default: return JobFate::Unknown;
  }
}

bool lockReplyCutShort(std::string_view reply) {
  static constexpr std::string_view kMarker = krv::cmd::kCodeMarker;
  for (std::size_t n = std::min(reply.size(), kMarker.size()); n > 0; --n)
    if (reply.substr(reply.size() - n) == kMarker.substr(0, n)) return true;
  return false;
}

namespace {
// Renderer lines are cut to this many bytes (CUPS keeps messages of up to 2047).
constexpr std::size_t kRendererLineMax = 1000;
constexpr std::string_view kGsErrorPrefix = "Error: ";
constexpr std::string_view kGsPdfErrorPrefix = "**** Error: ";
}  // namespace

std::string rendererDebugText(std::string_view line) { return blankControls(cutUtf8(line, kRendererLineMax)); }

std::string rendererErrorText(std::string_view line) {
  if (line.substr(0, kGsErrorPrefix.size()) != kGsErrorPrefix) return {};
  return "PostScript error: " + blankControls(cutUtf8(line.substr(kGsErrorPrefix.size()), kRendererLineMax));
}

std::string rendererPdfErrorText(std::string_view line) {
  const std::size_t text = line.find_first_not_of(' ');
  if (text == std::string_view::npos || line.substr(text, kGsPdfErrorPrefix.size()) != kGsPdfErrorPrefix) return {};
  return "PDF error: " + blankControls(cutUtf8(line.substr(text + kGsPdfErrorPrefix.size()), kRendererLineMax));
}

namespace {

// The printer-state reason of an invalid PIN, set on that path and removed at
// the end of every job.
constexpr std::string_view kBadPinReason = "输入数字密码无效，请在电脑端打印队列中取消任务，并重新设置四位密码，重新打印";
// The state message once the job is over.
constexpr std::string_view kIdle = "空闲";

constexpr std::string_view kLogPrinterGone = "\n打印任务中断：与打印机的连接已断开\n";
constexpr std::string_view kLogPrinterStalled = "\n打印任务中断：打印机没有响应\n";
constexpr std::string_view kErrorPrinterGone = "与打印机的连接已断开";
constexpr std::string_view kErrorPrinterStalled = "打印机没有响应";
constexpr std::string_view kLogPageDataRefused = "\n打印任务中断：页面数据无法识别\n";
constexpr std::string_view kErrorPageDataRefused = "文档生成的页面数据无法识别，任务已停止";

// While a write waits for the printer to take data, the job looks up this
// often (the USB build relays what the printer says meanwhile).
constexpr double kWriteSliceSeconds = 1.0;
constexpr std::string_view kStallMessage = "打印机没有接收数据，请检查打印机";
constexpr std::string_view kStallReason = "connecting-to-device";

std::int64_t monotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string codeText(int code) { return std::string(krv::cmd::kCodeMarker) + std::to_string(code); }

std::string format(const char* fmt, const char* a, int b = 0) {
  char line[1024];
  std::snprintf(line, sizeof line, fmt, a, b);
  return line;
}

void pauseMs(long ms) {
  timespec t{0, ms * 1000000L};
  while (nanosleep(&t, &t) < 0 && errno == EINTR) {
  }
}

// ---- the job ----

class Job {
 public:
  Job(const JobConfig& config, const JobInput& input, PrinterChannel& channel, PageSource& pages)
      : config_(config), in_(input), ch_(channel), pages_(pages) {}

  Outcome run();
  // However the job ended: what it still has to tell the scheduler.
  void endProgress() {
    if (stalled_) ch_.reasonsRemoved({kStallReason});
    progress_.jobEnded(ch_);
  }

 private:
  // records
  int openRecord(const std::string& path, int flags, mode_t mode);
  void writeRecord(const std::string& path, int fd, std::string_view text, off_t restoreTo);
  void appendLog(std::string_view text);
  void writeInfo();
  void writeLogEntry();
  void writeState(std::string_view text, int attempts);

  // stages
  LockReply checkLockPrinter();
  Outcome lockWait();
  Outcome stream();
  Outcome openPages();
  Outcome sendChunk(std::string_view chunk);
  Outcome drainChunk(DrainFailures& failures);
  Sent sendPageData(std::string_view bytes);
  void relayLook();
  void printerSaid(std::string_view text) { progress_.printerSaid(text, monotonicMs(), ch_); }
  void relayStatus(std::string_view text);

  // endings
  void sendTrailer(double limit);
  Outcome finishPrinted();
  void windDown(bool trailer, std::string_view logLine);
  void closeStream(bool trailer);
  void closeRecords(std::string_view logLine);
  std::string_view stoppedLogLine();
  Outcome endCancelled();
  Outcome endFailed(Outcome why);
  void pause(double seconds) { ch_.wait(nullptr, 0, seconds); }
  void sayJobOver();

  const JobConfig& config_;
  const JobInput& in_;
  PrinterChannel& ch_;
  std::string header_;
  RenderChoice render_;
  PageSource& pages_;
  // Buffers of one job (several jobs may run at once in one process).
  std::unique_ptr<char[]> lockReply_ = std::make_unique<char[]>(kLockReplySize);
  std::unique_ptr<char[]> chunk_ = std::make_unique<char[]>(kChunkSize);
  bool headerSent_ = false;
  bool trailerSent_ = false;
  bool stalled_ = false;  // the printer takes no data: told the scheduler
  // Shared by the drain requests and the back-channel looks while streaming.
  char relay_[kRelaySize] = {};
  JobProgress progress_;  // pages and printer states told to the scheduler
};

// The invalid PIN's reason goes, whether or not this job raised it.
void Job::sayJobOver() {
  ch_.reasonsRemoved({kBadPinReason});
  ch_.stateMessage(kIdle);
}

// ---- record files ----

int openRecordFile(const std::string& path, int flags, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, mode);
  if (fd >= 0) fchmod(fd, mode);  // the mode whatever the umask
  return fd;
}

// printerInfo and print_log: kRecordAttempts, kRecordRetryMs apart.
int Job::openRecord(const std::string& path, int flags, mode_t mode) {
  for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
    if (attempt > 0) pauseMs(kRecordRetryMs);
    const int fd = openRecordFile(path, flags, mode);
    if (fd >= 0) return fd;
    const int e = errno;
    ch_.debug("[VESK-KRV610MX]open file error " + path);
    char line[512];
    std::snprintf(line, sizeof line, "[VESK-KRV610MX] error number=%d, reason:%s", e, std::strerror(e));
    ch_.debug(line);
  }
  return -1;
}

// The whole text in one write, so a reader never finds a piece of it where
// the folder had room for all. A failed write is reported and undone: the
// file goes back to what it held before (restoreTo), the job goes on.
void Job::writeRecord(const std::string& path, int fd, std::string_view text, off_t restoreTo) {
  ssize_t w;
  do {
    w = ::write(fd, text.data(), text.size());
  } while (w < 0 && errno == EINTR);
  if (w == static_cast<ssize_t>(text.size())) return;
  const int e = w < 0 ? errno : ENOSPC;
  if (restoreTo >= 0 && ftruncate(fd, restoreTo) != 0) {
    // The file keeps the piece; the line below says so.
  }
  char line[1024];
  std::snprintf(line, sizeof line, "[VESK-KRV610MX] write of %s failed, errno=%d (%s)", path.c_str(), e,
                std::strerror(e));
  ch_.debug(line);
}

void Job::appendLog(std::string_view text) {
  const int fd = openRecord(config_.records.printLog, O_APPEND, 0640);
  if (fd < 0) return;
  writeRecord(config_.records.printLog, fd, text, lseek(fd, 0, SEEK_END));
  close(fd);
}

void Job::writeInfo() {
  const int fd = openRecord(config_.records.printerInfo, O_TRUNC, 0644);
  if (fd < 0) return;
  writeRecord(config_.records.printerInfo, fd, printerInfoText(in_.settings), 0);
  close(fd);
}

void Job::writeLogEntry() {
  const int fd = openRecord(config_.records.printLog, O_APPEND, 0640);
  if (fd < 0) return;
  const std::string spool = spoolPath(config_.spoolDir, in_.jobId.c_str());
  ch_.debug("[VESK-KRV610MX] psfilepth for get Page Count= " + spool);
  PageCount count;
  if (std::FILE* doc = std::fopen(spool.c_str(), "re")) {
    count = scanPageCount(doc);
    std::fclose(doc);
  }
  LogEntry entry;
  entry.queueName = config_.queueLabel;
  entry.logDate = in_.times.logDate;
  entry.jobId = in_.jobId;
  entry.user = in_.user;
  entry.title = in_.title;
  entry.copies = logCopies(in_.copiesText, count.copies);
  entry.pages = count.pages;
  entry.settings = &in_.settings;
  writeRecord(config_.records.printLog, fd, printLogEntry(entry), lseek(fd, 0, SEEK_END));
  close(fd);
}

// printerState replaced as a whole (USB build only).
void Job::writeState(std::string_view text, int attempts) {
  const std::string& path = config_.records.printerState;
  if (path.empty()) return;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) pauseMs(kRecordRetryMs);
    const int fd = openRecordFile(path, O_TRUNC, 0644);
    if (fd < 0) {
      ch_.logNote(format("[VESK-KRV610MX] DEBUG:Can not Open Debug File=%s!!! errno=%d", path.c_str(), errno));
      continue;
    }
    ch_.logNote("[VESK-KRV610MX] DEBUG:Open Debug File=" + path + " ok");
    writeRecord(path, fd, text, 0);
    close(fd);
    return;
  }
}

// ---- lock query ----

LockReply Job::checkLockPrinter() {
  char* const reply = lockReply_.get();
  constexpr std::size_t kReplySize = kLockReplySize;
  const Sent sent = ch_.write(krv::cmd::kLockQuery, false, -1);
  if (sent == Sent::Gone) return LockReply::Gone;
  if (sent == Sent::Cancelled) return LockReply::Cancelled;
  int len = static_cast<int>(kReplySize);
  ch_.drain(kLockDrainWait, reply, &len);
  if (ch_.cancelled()) return LockReply::Cancelled;
  int code = kNoLockCode;
  for (;;) {
    std::memset(reply, 0, kReplySize);
    long n = ch_.readBack(reply, kReplySize - 1, kLockReadWait);
    if (n == kNoBackChannel) return LockReply::NoBackChannel;
    if (n <= 0) printerSaid({});
    if (n == kBackendGone) return LockReply::Gone;
    if (ch_.cancelled()) return LockReply::Cancelled;
    if (n <= kShortLockReply) {
      code = kNoLockCode;
      for (int retry = 0; retry < kShortReplyRetries; ++retry) {
        if (!config_.netBuild) {
          len = static_cast<int>(kReplySize);
          ch_.drain(kLockDrainWait, reply, &len);
        }
        std::memset(reply, 0, kReplySize);
        n = ch_.readBack(reply, kReplySize - 1, kShortReplyReadWait);
        if (n == kBackendGone) return LockReply::Gone;
        if (ch_.cancelled()) return LockReply::Cancelled;
        if (n > 1) break;
      }
    }
    // A reply cut inside "CODE=" is put together with what follows.
    std::size_t have = n > 0 ? static_cast<std::size_t>(n) : 0;
    while (have > 0 && have < kReplySize - 1 && lockReplyCutShort(std::string_view(reply, have))) {
      const long more = ch_.readBack(reply + have, kReplySize - 1 - have, kLockReadWait);
      if (ch_.cancelled()) return LockReply::Cancelled;
      if (more <= 0) break;
      have += static_cast<std::size_t>(more);
    }
    printerSaid(std::string_view(reply, have));
    const LockParse p = parseLockReply(reply, code);
    code = p.code;
    switch (p.answer) {
      case LockAnswer::Granted: return LockReply::Granted;
      case LockAnswer::Busy: return LockReply::Busy;
      case LockAnswer::NoAnswer: return LockReply::NoAnswer;
      case LockAnswer::ReadAgain: break;
    }
  }
}

Outcome Job::lockWait() {
  LockWait wait(config_.netBuild);
  for (;;) {
    const LockReply reply = checkLockPrinter();
    if (reply == LockReply::NoBackChannel)
      ch_.debug("[VESK-KRV610MX] no back channel: the printer cannot answer the lock query, printing without it");
    const LockWait::Next next = wait.next(reply);
    if (next.step == LockWait::Step::Print) return Outcome::Printed;
    if (next.step == LockWait::Step::Stop)
      return reply == LockReply::Cancelled ? endCancelled() : endFailed(Outcome::PrinterGone);
    if (next.message) ch_.stateMessage(next.message);
    if (next.pause) pause(kLockPause);
    if (ch_.cancelled()) return endCancelled();
    if (next.noAnswerReport) writeState(codeText(krv::cmd::kCodeNoAnswer), kRecordAttempts);
  }
}

// ---- rendering and streaming ----

// The printer's own status messages while it prints, for the USB monitor that
// cannot reach the printer while the filter holds it.
void Job::relayStatus(std::string_view text) { writeState(text, kRelayStateAttempts); }

// What stands in front of the page data is taken off (the renderer's own
// PJL preamble, which the job header takes the place of).
Outcome Job::openPages() {
  switch (pages_.open()) {
    case PageSource::Opening::Fine: return Outcome::Printed;
    case PageSource::Opening::Cancelled: return endCancelled();
    case PageSource::Opening::Refused: break;
  }
  return endFailed(Outcome::PageDataRefused);
}

// Page data to the printer. A printer that takes nothing for a while shows
// so (the job goes on waiting; a cancel still ends it), and the USB build
// keeps relaying what the printer says meanwhile.
Sent Job::sendPageData(std::string_view bytes) {
  std::int64_t lastMoved = monotonicMs();
  while (!bytes.empty()) {
    std::size_t written = 0;
    const Sent s = ch_.writeSome(bytes, kWriteSliceSeconds, written);
    bytes.remove_prefix(std::min(written, bytes.size()));
    if (written > 0) {
      lastMoved = monotonicMs();
      if (stalled_) {
        stalled_ = false;
        ch_.reasonsRemoved({kStallReason});
        ch_.stateMessage("打印机正在打印");
      }
    }
    if (s != Sent::TimedOut) return s;
    if (!stalled_ && monotonicMs() - lastMoved >= static_cast<std::int64_t>(config_.stallNoticeSeconds * 1000)) {
      stalled_ = true;
      char line[128];
      std::snprintf(line, sizeof line, "[VESK-KRV610MX] the printer has taken no data for %.0f s",
                    config_.stallNoticeSeconds);
      ch_.debug(line);
      ch_.stateMessage(kStallMessage);
      ch_.reasonAdded(kStallReason);
    }
    if (!config_.netBuild) relayLook();
    if (ch_.cancelled()) return Sent::Cancelled;
  }
  return Sent::All;
}

// USB build: what the printer said since the last look, without waiting.
// It stays in the buffer that the drain request shares (its DEBUG data line
// shows it).
void Job::relayLook() {
  char* const relay = relay_;
  std::memset(relay, 0, kRelaySize);
  const long n = ch_.readBack(relay, kRelaySize - 1, 0.0);
  printerSaid(std::string_view(relay, n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n > kRelayMinBytes) relayStatus(std::string_view(relay, static_cast<std::size_t>(n)));
}

// The page data chunk by chunk: each one sent (the header in front of the
// first), then a drain and, on USB, a look at what the printer says.
Outcome Job::stream() {
  ch_.logNote("[VESK-KRV610MX] DEBUG:resolution = " + render_.resolutionArg);
  const Outcome opened = openPages();
  if (opened != Outcome::Printed) return opened;

  char* const chunk = chunk_.get();
  DrainFailures failures(config_.netBuild);
  for (;;) {
    std::size_t got = 0;
    const PageSource::Read r = pages_.readFull(chunk, kChunkSize, &got);
    if (r == PageSource::Read::Cancelled) return endCancelled();
    if (r == PageSource::Read::End) break;
    const Outcome sent = sendChunk(std::string_view(chunk, got));
    if (sent != Outcome::Printed) return sent;
    const Outcome drained = drainChunk(failures);
    if (drained != Outcome::Printed) return drained;
    if (!config_.netBuild) {
      relayLook();
      // A cancel that was pending takes effect in this look's wait.
      if (ch_.cancelled()) return endCancelled();
    }
  }
  return pages_.finish(progress_.noPages()) ? Outcome::Printed : Outcome::RendererFailed;
}

// Only what the gate admits goes out; the rest stops the job.
Outcome Job::sendChunk(std::string_view chunk) {
  const std::size_t admitted = progress_.admit(chunk);
  if (!headerSent_ && admitted > 0) {
    headerSent_ = true;
    const Sent s = ch_.write(header_, false, -1);
    if (s == Sent::Cancelled) return endCancelled();
    if (s == Sent::Gone) return endFailed(Outcome::PrinterGone);
  }
  const Sent s = sendPageData(chunk.substr(0, admitted));
  if (s == Sent::Cancelled) return endCancelled();
  if (s == Sent::Gone) return endFailed(Outcome::PrinterGone);
  progress_.pagesSent(ch_);
  if (progress_.refused()) {
    ch_.debug(progress_.refusal());
    return endFailed(Outcome::PageDataRefused);
  }
  return Outcome::Printed;
}

// The drain after a chunk: its answer logged (on USB with what came back),
// a failure counted and paced, too many of them give up.
Outcome Job::drainChunk(DrainFailures& failures) {
  int len = 1;
  const DrainStatus status = ch_.drain(kChunkDrainWait, relay_, &len);
  if (ch_.cancelled()) return endCancelled();
  char line[128];
  std::snprintf(line, sizeof line, "[VESK-KRV610MX] DEBUG: send to printer  status = %d", static_cast<int>(status));
  ch_.logNote(line);
  if (!config_.netBuild) ch_.logNote(relayDataText(relay_));
  if (status != DrainStatus::Ok) {
    std::snprintf(line, sizeof line, "[VESK-KRV610MX] DEBUG: send to printer error status = %d",
                  static_cast<int>(status));
    ch_.logNote(line);
  }
  switch (failures.next(status)) {
    case DrainFailures::Verdict::GiveUp: return endFailed(Outcome::PrinterStalled);
    case DrainFailures::Verdict::Counted:
      pause(kDrainFailurePause);
      if (ch_.cancelled()) return endCancelled();
      break;
    default: break;
  }
  return Outcome::Printed;
}

// ---- endings ----

// Once per job, however it ends; a cancel does not cut it in two. At the
// normal end it waits at the printer's pace; an early end gives up on a
// stream that takes nothing (the backend may not read any more).
void Job::sendTrailer(double limit) {
  if (trailerSent_) return;
  trailerSent_ = true;
  if (ch_.write(krv::cmd::kTrailer, true, limit) == Sent::TimedOut) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "[VESK-KRV610MX] the printer stream took no trailer within %.0f s, given up", kTrailerLimit);
    ch_.debug(line);
  }
}

Outcome Job::finishPrinted() {
  char data[kRelaySize];
  int len = sizeof data;
  ch_.drain(kEndDrainWait, data, &len);
  sendTrailer(-1);
  // A cancel that came while the trailer waited for room is taken now.
  if (ch_.cancelled()) return endCancelled();
  len = sizeof data;
  ch_.drain(config_.trailerDrainSeconds, data, &len);
  writeState(codeText(krv::cmd::kCodeReady), kRecordAttempts);
  appendLog(kLogDone);
  sayJobOver();
  return Outcome::Printed;
}

// What every early end shares: the renderer ended and reaped, the trailer
// once (while the stream is there), the end-of-job lines and the records.
void Job::windDown(bool trailer, std::string_view logLine) {
  closeStream(trailer);
  closeRecords(logLine);
}

void Job::closeStream(bool trailer) {
  pages_.stop();
  if (trailer) {
    sendTrailer(kTrailerLimit);
    char data[kRelaySize];
    int len = sizeof data;
    ch_.drain(kEndDrainWait, data, &len);
  }
}

void Job::closeRecords(std::string_view logLine) {
  sayJobOver();
  writeState(codeText(krv::cmd::kCodeReady), kRecordAttempts);
  appendLog(logLine);
}

// The log says "cancelled" only for a job that was: the scheduler is asked
// what it did with the job; one that cannot be asked is taken for a cancel.
std::string_view Job::stoppedLogLine() {
  const StopReport r = ch_.stopReason();
  const char* seen = r.detail.c_str();
  switch (r.fate) {
    case JobFate::Cancelled: return kLogCancelled;
    case JobFate::Requeued:
      ch_.debug(format("[VESK-KRV610MX] the scheduler keeps the job to print it later (%s)", seen));
      return kLogRequeued;
    case JobFate::Aborted:
      ch_.debug(format("[VESK-KRV610MX] the scheduler ended the job (%s)", seen));
      return kLogAborted;
    case JobFate::Unknown: break;
  }
  ch_.debug(format("[VESK-KRV610MX] the job's state is not known (%s), logged as cancelled", seen));
  return kLogCancelled;
}

// The scheduler stopped the job (cancel, hold, restart, shutdown): it keeps
// the say over the job's fate; the filter only closes what it opened.
Outcome Job::endCancelled() {
  char line[64];
  std::snprintf(line, sizeof line, "[VESK-KRV610MX]cancel job=%d;", ch_.cancelled());
  ch_.debug(line);
  closeStream(true);
  closeRecords(stoppedLogLine());
  return Outcome::Cancelled;
}

// The printer or backend failed under the job: the same clean-up, a closing
// line of its own, and an ERROR line; the scheduler's error policy decides.
Outcome Job::endFailed(Outcome why) {
  struct Ending {
    std::string_view debug;
    std::string_view logLine;
    std::string_view error;
  };
  static constexpr Ending kGone{"[VESK-KRV610MX] the printer stream has ended under the job", kLogPrinterGone,
                                kErrorPrinterGone};
  static constexpr Ending kStalled{"[VESK-KRV610MX] the backend keeps failing to deliver the page data",
                                   kLogPrinterStalled, kErrorPrinterStalled};
  static constexpr Ending kRefused{"[VESK-KRV610MX] the job is stopped before the page data not understood",
                                   kLogPageDataRefused, kErrorPageDataRefused};
  const bool gone = why == Outcome::PrinterGone;
  const Ending& e = gone ? kGone : why == Outcome::PageDataRefused ? kRefused : kStalled;
  ch_.debug(e.debug);
  windDown(!gone, e.logLine);
  ch_.error(e.error);
  return why;
}

Outcome Job::run() {
  if (in_.pin.state == PinState::Invalid) {
    ch_.reasonAdded(kBadPinReason);
    writeState(codeText(krv::cmd::kCodeBadPin), kRecordAttempts);
    pause(config_.badPinWait);
    if (ch_.cancelled()) return endCancelled();
    return Outcome::BadPin;
  }

  // The renderer starts first: it renders while the records are written
  // and the lock wait runs.
  render_ = chooseRender(in_.settings, in_.options);
  for (const std::string& note : render_.notes) ch_.debug(note);
  const bool started = pages_.start(render_, in_);

  writeInfo();
  writeLogEntry();
  writeState(codeText(krv::cmd::kCodePrinting), kRecordAttempts);

  header_ = jobHeader(in_);

  if (!started) return Outcome::RendererFailed;
  const Outcome locked = lockWait();
  if (locked != Outcome::Printed) return locked;

  ch_.stateMessage("打印机正在打印");

  const Outcome streamed = stream();
  if (streamed != Outcome::Printed) return streamed;
  return finishPrinted();
}

}  // namespace

std::string jobHeader(const JobInput& in) {
  HeaderInputs header;
  header.user = in.user;
  header.title = in.title;
  header.printlogTime = in.times.printlogTime;
  header.jobTime = in.times.jobTime;
  header.hostName = in.hostName;
  header.pin = &in.pin;
  header.settings = &in.settings;
  return buildHeader(header);
}

Outcome runPrintJob(const JobConfig& config, const JobInput& input, PrinterChannel& channel, PageSource& pages) {
  Job job(config, input, channel, pages);
  const Outcome outcome = job.run();
  job.endProgress();
  return outcome;
}

Outcome runPrintJob(const JobConfig& config, const JobInput& input, PrinterChannel& channel) {
  RendererSource renderer(channel, config.renderer);
  return runPrintJob(config, input, channel, renderer);
}

JobConfig queueProfile(Queue queue) {
  JobConfig c;
  if (queue == Queue::Network) {
    c.netBuild = true;
    c.queueLabel = "KRV610MX-net";
    c.records = {krv::paths::kNetPrinterInfo, "", krv::paths::kNetPrintLog};
    c.trailerDrainSeconds = kNetTrailerDrain;
  } else {
    c.netBuild = false;
    c.queueLabel = "KRV610MX";
    c.records = {krv::paths::kUsbPrinterInfo, krv::paths::kUsbPrinterState, krv::paths::kUsbPrintLog};
    c.trailerDrainSeconds = kUsbTrailerDrain;
  }
  return c;
}

bool fillCommonInput(JobInput& in) {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  in.times = formatTimes(local);
  utsname names {};
  if (uname(&names) < 0) return false;
  in.hostName = names.nodename;
  return true;
}

}  // namespace krv::job
