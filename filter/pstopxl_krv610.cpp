// CUPS filter of the KRV610MX: the job's PostScript in, the printer's stream out
// (lock query, PJL job header, PCL XL pages from Ghostscript, end-of-job trailer).
// Built twice: pstopxl_610mx for the USB queue and, with KRV_NET_BUILD,
// pstopxl_610mx_net for the network queue.
//
// Cancellation: the handled signals stay blocked except while the filter waits
// (ppoll with the signals let through). The handler only notes the signal;
// cancel_job then runs in the normal flow, where stdio, libcups and the record
// files are safe to use, and no write to the printer stream is cut in two.

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "filter_core.h"
#include "job_progress.h"
#include "krv_paths.h"
#include "printer_commands.h"

using namespace krv::filter;

namespace {

#ifdef KRV_NET_BUILD
constexpr bool kNetBuild = true;
const char* const kPrinterInfoPath = krv::paths::kNetPrinterInfo;
const char* const kPrintLogPath = krv::paths::kNetPrintLog;
constexpr const char kQueueLabel[] = "KRV610MX-net";
constexpr double kTrailerDrainSeconds = 5.0;
#else
constexpr bool kNetBuild = false;
const char* const kPrinterInfoPath = krv::paths::kUsbPrinterInfo;
const char* const kPrintLogPath = krv::paths::kUsbPrintLog;
constexpr const char kQueueLabel[] = "KRV610MX";
constexpr double kTrailerDrainSeconds = 3.0;
#endif

// The printer-state reason of an invalid PIN, set on that path and removed at
// the end of every job. Each message goes out in one write, so the renderer,
// which shares standard error, cannot split it.
#define KRV_BAD_PIN_REASON "输入数字密码无效，请在电脑端打印队列中取消任务，并重新设置四位密码，重新打印\n"
constexpr const char kBadPinSet[] = "STATE: +" KRV_BAD_PIN_REASON;
constexpr const char kEndOfJob[] = "STATE: -" KRV_BAD_PIN_REASON "INFO:空闲\n";

// ---- process-wide job state ----

char buffersend[kHeaderCapacity];
const char* printerName = "";
const char* JobID = "0";

const char ready[] = "CODE=10001";
const char printing[] = "CODE=10023";
const char CommunicateError[] = "CODE=44444";
const char PasswdError[] = "CODE=99999";
[[maybe_unused]] const char* const printerState = krv::paths::kUsbPrinterState;

sigset_t cancelSignals;       // the signals that cancel the job
sigset_t waitMask;            // the process mask while waiting: those signals let through
volatile sig_atomic_t noted = 0;  // the first cancelling signal, 0 while none arrived
bool cancelling = false;
bool holdCancel = false;  // a write that must not be cut off is under way
bool trailerSent = false;
pid_t renderer = -1;

[[noreturn]] void cancel_job(int sig);

extern "C" void noteSignal(int sig) {
  if (noted == 0) noted = sig;
}

void installCancel() {
  sigemptyset(&cancelSignals);
  sigaddset(&cancelSignals, SIGPIPE);
  sigaddset(&cancelSignals, SIGTERM);
  if (kNetBuild) sigaddset(&cancelSignals, SIGINT);

  struct sigaction sa {};
  sa.sa_handler = noteSignal;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGPIPE, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (kNetBuild) sigaction(SIGINT, &sa, nullptr);

  sigprocmask(SIG_BLOCK, &cancelSignals, &waitMask);
  sigdelset(&waitMask, SIGPIPE);
  sigdelset(&waitMask, SIGTERM);
  if (kNetBuild) sigdelset(&waitMask, SIGINT);
}

void takeCancel() {
  if (noted != 0 && !cancelling && !holdCancel) cancel_job(noted);
}

double monotonicNow() {
  timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Waits until fd is ready for events (fd -1: just sleeps), at most timeout
// seconds (negative: no limit). A cancelling signal ends the job from here.
// Returns the poll result (1 ready, 0 timeout) and the events seen.
int waitFor(int fd, short events, double timeout, short* revents = nullptr) {
  const double deadline = monotonicNow() + timeout;
  for (;;) {
    timespec ts {};
    timespec* limit = nullptr;
    if (timeout >= 0) {
      const double left = std::max(0.0, deadline - monotonicNow());
      ts.tv_sec = static_cast<time_t>(left);
      ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
      limit = &ts;
    }
    pollfd p {fd, events, 0};
    const int r = ppoll(&p, 1, limit, &waitMask);
    if (r < 0 && errno == EINTR) {
      takeCancel();
      continue;
    }
    if (revents) *revents = p.revents;
    return r;
  }
}

void pauseFor(double seconds) { waitFor(-1, 0, seconds); }

// The printer stream and the renderer's pipe are non-blocking (openPrinterStream,
// pstopxlexec). moveAll moves len bytes with io(done): each call takes what the
// pipe has room for, or what is in it, and only the wait while it is full or
// empty lets the cancelling signals through. It stops early at the end of the
// input or at a real error.
template <typename Io>
std::size_t moveAll(int fd, short events, std::size_t len, Io io) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = io(done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      waitFor(fd, events, -1);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return done;
}

// Writes every byte unless a real error occurs; returns the bytes written.
std::size_t writeOut(int fd, const char* data, std::size_t len) {
  return moveAll(fd, POLLOUT, len, [&](std::size_t done) { return write(fd, data + done, len - done); });
}

// Fills buf or reaches the end of the input; returns the bytes read.
std::size_t readFull(int fd, char* buf, std::size_t len) {
  return moveAll(fd, POLLIN, len, [&](std::size_t got) { return read(fd, buf + got, len - got); });
}

void setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The pipe (or socket) to the backend, which the filter alone writes to,
// becomes non-blocking; a file or terminal is left as it is.
void openPrinterStream() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
    setNonBlocking(STDOUT_FILENO);
}

// The drain request: asks the backend to send everything written so far.
// Request and answer as cupsSideChannelDoRequest exchanges them, with the
// wait for the answer open to cancellation.
cups_sc_status_t drainRequest(double timeout, char* data, int datalen) {
  if (cupsSideChannelWrite(CUPS_SC_CMD_DRAIN_OUTPUT, CUPS_SC_STATUS_NONE, nullptr, 0, timeout) != 0)
    return CUPS_SC_STATUS_TIMEOUT;
  if (waitFor(CUPS_SC_FD, POLLIN, timeout) <= 0) return CUPS_SC_STATUS_TIMEOUT;
  cups_sc_command_t command = CUPS_SC_CMD_NONE;
  cups_sc_status_t status = CUPS_SC_STATUS_NONE;
  int len = datalen;
  if (cupsSideChannelRead(&command, &status, data, &len, 0.0) != 0) return CUPS_SC_STATUS_TIMEOUT;
  if (command != CUPS_SC_CMD_DRAIN_OUTPUT) return CUPS_SC_STATUS_BAD_MESSAGE;
  return status;
}

// Reads the back channel, waiting at most timeout seconds; -1 when nothing came.
ssize_t backRead(char* buf, std::size_t size, double timeout) {
  short seen = 0;
  if (waitFor(3, POLLIN, timeout, &seen) <= 0 || (seen & POLLNVAL)) return -1;
  const ssize_t n = cupsBackChannelRead(buf, size, 0.0);
  if (n > 0) printerSaid(buf, static_cast<std::size_t>(n));
  return n;
}

// A signal while the trailer waits for room in the pipe is taken once the
// trailer is out, so the cancellation that follows finds it sent.
void sendTrailer() {
  if (trailerSent) return;
  trailerSent = true;
  holdCancel = true;
  writeOut(STDOUT_FILENO, krv::cmd::kTrailer.data(), krv::cmd::kTrailer.size());
  holdCancel = false;
  takeCancel();
}

// ---- record files ----

void pauseMs(long ms) {
  timespec t {0, ms * 1000000L};
  while (nanosleep(&t, &t) < 0 && errno == EINTR) {
  }
}

void writeFile(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t w = write(fd, data, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += w;
    len -= static_cast<std::size_t>(w);
  }
}

// Opens a record file without following a link; its mode is set whatever the umask.
int openRecordFile(const char* path, int flags, mode_t mode) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, mode);
  if (fd >= 0) fchmod(fd, mode);
  return fd;
}

// printerInfo and print_log: 8 attempts, 5 ms apart.
int openRecord(const char* path, int flags, mode_t mode) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (attempt > 0) pauseMs(5);
    const int fd = openRecordFile(path, flags, mode);
    if (fd >= 0) return fd;
    const int e = errno;
    std::fprintf(stderr, "DEBUG:[VESK-KRV610MX]open file error %s\n", path);
    std::fprintf(stderr, "DEBUG:[VESK-KRV610MX] error number=%d, reason:%s\n", e, std::strerror(e));
  }
  return -1;
}

void appendLog(const std::string& text) {
  const int fd = openRecord(kPrintLogPath, O_APPEND, 0640);
  if (fd < 0) return;
  writeFile(fd, text.data(), text.size());
  close(fd);
}

// printerState replaced as a whole (USB build only).
void writeState(const char* text, int attempts) {
  if (kNetBuild) return;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) pauseMs(5);
    const int fd = openRecordFile(printerState, O_TRUNC, 0644);
    if (fd < 0) {
      std::fprintf(stderr, "[VESK-KRV610MX] DEBUG:Can not Open Debug File=%s!!! errno=%d\n", printerState, errno);
      continue;
    }
    std::fprintf(stderr, "[VESK-KRV610MX] DEBUG:Open Debug File=%s ok\n", printerState);
    writeFile(fd, text, std::strlen(text));
    close(fd);
    return;
  }
}

void endStateLines() { std::fputs(kEndOfJob, stderr); }

[[noreturn]] void cancel_job(int sig) {
  cancelling = true;
  std::fprintf(stderr, "DEBUG:[VESK-KRV610MX]cancel job=%d;\n", sig);
  if (renderer > 0) kill(renderer, SIGTERM);
  sendTrailer();
  char data[kRelaySize];
  drainRequest(1.0, data, sizeof data);
  endStateLines();
  writeState(ready, 8);
  appendLog(std::string(kLogCancelled));
  cupsCancelJob(printerName, std::atoi(JobID));
  std::exit(0);
}

// ---- lock query ----

int checkLockPrinter() {
  static char reply[kLockReplySize];
  writeOut(STDOUT_FILENO, krv::cmd::kLockQuery.data(), krv::cmd::kLockQuery.size());
  drainRequest(10.0, reply, sizeof reply);
  int code = 255;
  for (;;) {
    std::memset(reply, 0, sizeof reply);
    ssize_t n = backRead(reply, sizeof reply - 1, 10.0);
    if (n <= 3) {
      code = 255;
      for (int retry = 0; retry < 3; ++retry) {
        if (!kNetBuild) drainRequest(10.0, reply, sizeof reply);
        std::memset(reply, 0, sizeof reply);
        n = backRead(reply, sizeof reply - 1, 30.0);
        if (n > 1) break;
      }
    }
    const LockParse p = parseLockReply(reply, code);
    code = p.code;
    switch (p.answer) {
      case LockAnswer::Granted: return 0;
      case LockAnswer::Busy: return 1;
      case LockAnswer::NoAnswer: return 2;
      case LockAnswer::ReadAgain: break;
    }
  }
}

void lockWait() {
  int unanswered = 0;
  for (;;) {
    const int r = checkLockPrinter();
    if (r == 0) return;
    if (r == 1) {
      std::fputs("INFO:打印机忙，请稍后\n", stderr);
      pauseFor(1.0);
      continue;
    }
    std::fputs("INFO:正在连接打印机，请稍后\n", stderr);
    pauseFor(1.0);
    if (!kNetBuild && ++unanswered > 20) {
      writeState(CommunicateError, 8);
      unanswered = 0;
    }
  }
}

// ---- rendering and streaming ----

bool countedFailure(cups_sc_status_t status) {
  return status == CUPS_SC_STATUS_TIMEOUT || status == CUPS_SC_STATUS_NO_RESPONSE ||
         (kNetBuild && status == CUPS_SC_STATUS_IO_ERROR);
}

void pstopxlexec(const char* path, const RenderChoice& choice) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) {
    const int e = errno;
    std::fprintf(stderr, "Unable to create pipe to talk to pstopxl process. errno = %d (%s)\n", e, std::strerror(e));
    std::exit(1);
  }
  // Room for a few chunks, so the renderer goes on working while the filter
  // waits for the backend to deliver a chunk. Kept at the default when refused.
  fcntl(fds[0], F_SETPIPE_SZ, kRendererPipeSize);
  setNonBlocking(fds[0]);
  std::vector<std::string> args = rendererArgs(choice);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    const int e = errno;
    std::fprintf(stderr, "Unable to fork a pstopxl process. errno=%d (%s)\n", e, std::strerror(e));
    std::exit(1);
  }
  if (pid == 0) {
    // The renderer gets default signal handling and the job data on its standard input.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (kNetBuild) signal(SIGINT, SIG_DFL);
    sigprocmask(SIG_SETMASK, &waitMask, nullptr);
    dup2(fds[1], STDOUT_FILENO);
    execv(path, argv.data());
    const int e = errno;
    std::fprintf(stderr, "DEBUG:[VESK-KRV610MX]execl() of pstopxl ('%s') failed, errno=%d (%s)\n", path, e,
                 std::strerror(e));
    _exit(127);
  }
  renderer = pid;
  // From here on standard input delivers the renderer's output.
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  close(fds[1]);

  std::fprintf(stderr, "[VESK-KRV610MX] DEBUG:resolution = %s\n", choice.resolutionArg.c_str());

  // The renderer's own PJL preamble; the job header takes its place.
  char preamble[64];
  readFull(STDIN_FILENO, preamble, std::min(choice.preambleLength, sizeof preamble));

  static char chunk[kChunkSize];
  char relay[kRelaySize] = {};
  bool headerSent = false;
  int failures = 0;
  for (;;) {
    const std::size_t n = readFull(STDIN_FILENO, chunk, sizeof chunk);
    if (n == 0) break;
    if (!headerSent) {
      headerSent = true;
      const std::size_t len = std::strlen(buffersend);
      if (writeOut(STDOUT_FILENO, buffersend, len) < len)
        std::fprintf(stderr, "[VESK-KRV610MX] DEBUG: send to printer head error writecont != %d\n",
                     static_cast<int>(len));
    }
    if (writeOut(STDOUT_FILENO, chunk, n) < n)
      std::fputs("[VESK-KRV610MX] DEBUG: send to printer error writecont != bytes_read\n", stderr);
    pagesSent(chunk, n);

    const cups_sc_status_t status = drainRequest(2.0, relay, 1);
    std::fprintf(stderr, "[VESK-KRV610MX] DEBUG: send to printer  status = %d\n", status);
    if (!kNetBuild) std::fputs(relayDataLine(relay).c_str(), stderr);
    if (status == CUPS_SC_STATUS_OK) {
      failures = 0;
    } else {
      std::fprintf(stderr, "[VESK-KRV610MX] DEBUG: send to printer error status = %d\n", status);
      if (countedFailure(status)) {
        if (failures > 9) cancel_job(14);
        ++failures;
        pauseFor(0.5);
      }
    }

    if (!kNetBuild) {
      // The printer's own status messages, for the USB monitor that cannot
      // reach the printer while the filter holds it.
      std::memset(relay, 0, sizeof relay);
      if (backRead(relay, sizeof relay - 1, 0.0) > kRelayMinBytes) writeState(relay, 4);
    }
  }

  signal(SIGPIPE, SIG_IGN);
  int status = 0;
  pid_t w;
  do {
    w = waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  renderer = -1;
  if (w < 0) {
    const int e = errno;
    std::fprintf(stderr, "DEBUG:[VESK-KRV610MX]Wait for pstopxl process to terminated failed. errno = %d (%s)\n", e,
                 std::strerror(e));
    close(STDIN_FILENO);
    std::exit(1);
  }
  close(STDIN_FILENO);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (WIFEXITED(status)) {
    std::fprintf(stderr, "DEBUG:[VESK-KRV610MX]pstopxl failed.  Exit code=%d\n", WEXITSTATUS(status));
  } else {
    std::fprintf(stderr, "DEBUG:[VESK-KRV610MX]pstopxl process died due to a signal %d.\n", WTERMSIG(status));
  }
  std::exit(1);
}

// ---- job settings from the PPD ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

struct PpdChoices {
  ppd_file_t* ppd = nullptr;

  explicit PpdChoices(const char* options) {
    const char* path = std::getenv("PPD");
    if (path != nullptr) ppd = ppdOpenFile(path);
    if (ppd == nullptr) return;
    ppdMarkDefaults(ppd);
    cups_option_t* parsed = nullptr;
    const int count = cupsParseOptions(options, 0, &parsed);
    cupsMarkOptions(ppd, count, parsed);
    cupsFreeOptions(count, parsed);
  }
  ~PpdChoices() {
    if (ppd != nullptr) ppdClose(ppd);
  }
  PpdChoices(const PpdChoices&) = delete;
  PpdChoices& operator=(const PpdChoices&) = delete;

  const char* marked(const char* option) const {
    if (ppd == nullptr) return nullptr;
    const ppd_choice_t* c = ppdFindMarkedChoice(ppd, option);
    return c != nullptr ? c->choice : nullptr;
  }
  void read(const char* option, std::string& value) const {
    if (const char* c = marked(option)) value = c;
  }
};

#pragma GCC diagnostic pop

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 5) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argc > 0 ? argv[0] : "pstopxl_610mx");
    return 1;
  }

  installCancel();
  startJobProgress();
  openPrinterStream();

  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  const TimeTexts times = formatTimes(local);

  std::string hostName = "localhost.localdomain";
  utsname names {};
  if (uname(&names) < 0) {
    std::fputs("DEBUG:[VESK-KRV610MX] get uname error", stderr);
  } else {
    hostName = names.nodename;
  }

  printerName = argv[0];
  JobID = argv[1];
  const char* user = argv[2];
  const char* title = argv[3];
  const char* copiesText = argv[4];
  const char* options = argc > 5 ? argv[5] : "";

  JobSettings settings;
  Pin pin;
  {
    const PpdChoices ppd(options);
    ppd.read("PageSize", settings.pageSize);
    ppd.read("MediaType", settings.mediaType);
    ppd.read("InputSlot", settings.inputSlot);
    ppd.read("Duplex", settings.duplex);
    ppd.read("Resolution", settings.resolution);

    const char* const passwd[4] = {ppd.marked("Passwd1"), ppd.marked("Passwd2"), ppd.marked("Passwd3"),
                                   ppd.marked("Passwd4")};
    pin = collectPin(passwd);
    if (pin.state == PinState::Invalid) {
      std::fputs(kBadPinSet, stderr);
      writeState(PasswdError, 8);
      pauseFor(600.0);
      return 1;
    }

    ppd.read("TonerSaveMode", settings.tonerSaveMode);
    ppd.read("ImprovePrintOutput", settings.improvePrintOutput);
    ppd.read("PrintDensity", settings.printDensity);
    ppd.read("Sleep", settings.sleep);
    ppd.read("QuiteMode", settings.quiteMode);
  }

  {
    const int fd = openRecord(kPrinterInfoPath, O_TRUNC, 0644);
    if (fd >= 0) {
      const std::string info = printerInfoText(settings);
      writeFile(fd, info.data(), info.size());
      close(fd);
    }
  }

  {
    const int fd = openRecord(kPrintLogPath, O_APPEND, 0640);
    if (fd >= 0) {
      const std::string spool = spoolPath(krv::paths::kSpoolDir, JobID);
      std::fprintf(stderr, "DEBUG:[VESK-KRV610MX] psfilepth for get Page Count= %s\n", spool.c_str());
      PageCount count;
      if (std::FILE* doc = std::fopen(spool.c_str(), "re")) {
        count = scanPageCount(doc);
        std::fclose(doc);
      }
      LogEntry entry;
      entry.queueName = kQueueLabel;
      entry.logDate = times.logDate;
      entry.jobId = JobID;
      entry.user = user;
      entry.title = title;
      entry.copies = std::max(std::atoi(copiesText), count.copies);
      entry.pages = count.pages;
      entry.settings = &settings;
      const std::string text = printLogEntry(entry);
      writeFile(fd, text.data(), text.size());
      close(fd);
    }
  }

  writeState(printing, 8);

  const RenderChoice render = chooseRender(settings, options);
  for (const std::string& note : render.notes) std::fputs(note.c_str(), stderr);

  HeaderInputs header;
  header.user = user;
  header.title = title;
  header.printlogTime = times.printlogTime;
  header.jobTime = times.jobTime;
  header.hostName = hostName;
  header.pin = &pin;
  header.settings = &settings;
  const std::string headerText = buildHeader(header);
  std::memcpy(buffersend, headerText.data(), std::min(headerText.size(), sizeof buffersend - 1));

  lockWait();

  std::fputs("INFO:打印机正在打印\n", stderr);

  pstopxlexec(krv::paths::kRenderer, render);

  char data[kRelaySize];
  drainRequest(1.0, data, sizeof data);
  sendTrailer();
  drainRequest(kTrailerDrainSeconds, data, sizeof data);

  writeState(ready, 8);
  appendLog(std::string(kLogDone));
  endStateLines();
  return 0;
}
