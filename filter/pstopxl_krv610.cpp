// CUPS filter of the KRV610MX: the CUPS front end of the print job library
// (print_job.h). It gathers the job from argv and the PPD, gives the library
// the CUPS channels (standard output, the side channel's drain request, the
// back channel, standard error) and turns the job's outcome into the exit
// status. Built twice: pstopxl_610mx for the USB queue and, with
// KRV_NET_BUILD, pstopxl_610mx_net for the network queue.
//
// Cancellation: SIGTERM (network build also SIGINT) stays blocked except
// while the filter waits (ppoll with the signal let through). The handler
// only notes it; the job then winds down in the normal flow, where stdio,
// the record files and libcups are safe to use. SIGPIPE is ignored: a
// printer stream that has ended shows as a failed write.
//
// A SIGTERM does not say why: cancel, hold, a stopped printer and a
// scheduler restart all send it. The filter asks the scheduler that started
// it (CUPS_SERVER) for the job's state, with a short bound, only to choose
// the job log's closing line.

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cups_status.h"
#include "filter_core.h"
#include "krv_paths.h"
#include "print_job.h"

using namespace krv::filter;
using krv::job::DrainStatus;
using krv::job::Outcome;
using krv::job::Sent;
using krv::job::StopReport;

namespace {

#ifdef KRV_NET_BUILD
constexpr bool kNetBuild = true;
#else
constexpr bool kNetBuild = false;
#endif

constexpr int kBackFd = 3;
constexpr int kSideFd = CUPS_SC_FD;

sigset_t waitMask;                // the process mask while waiting: the cancelling signals let through
volatile sig_atomic_t noted = 0;  // the first cancelling signal, 0 while none arrived

extern "C" void noteSignal(int sig) {
  if (noted == 0) noted = sig;
}

void installCancel() {
  sigset_t cancelSignals;
  sigemptyset(&cancelSignals);
  sigaddset(&cancelSignals, SIGTERM);
  if (kNetBuild) sigaddset(&cancelSignals, SIGINT);

  struct sigaction sa {};
  sa.sa_handler = noteSignal;
  sigfillset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  if (kNetBuild) sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  sigprocmask(SIG_BLOCK, &cancelSignals, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  if (kNetBuild) sigdelset(&waitMask, SIGINT);
}

double monotonicNow() {
  timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool fdOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// A channel to the backend is a pipe or a socket.
bool isChannel(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

void setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// How long the scheduler may take to tell a stopped job's state.
constexpr double kSchedulerWait = 2.5;

int beforeDeadline(http_t*, void* deadline) { return monotonicNow() < *static_cast<double*>(deadline) ? 1 : 0; }

// No password prompt: a filter has nobody to ask.
const char* noPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// The job's state as the scheduler tells it (Get-Job-Attributes on the
// queue's printer URI and the job ID).
StopReport askScheduler(const std::string& queue, int jobId) {
  StopReport r;
  double deadline = monotonicNow() + kSchedulerWait;
  cupsSetPasswordCB2(noPassword, nullptr);
  const char* server = cupsServer();
  int stop = 0;
  http_t* http = httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              static_cast<int>(kSchedulerWait * 1000), &stop);
  if (http == nullptr) {
    r.detail = std::string("no connection to the scheduler at ") + server + ": " + std::strerror(errno);
    return r;
  }
  httpSetTimeout(http, 0.25, beforeDeadline, &deadline);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  static const char* const wanted[] = {"job-state", "job-state-reasons"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
  ipp_t* response = cupsDoRequest(http, request, "/");
  httpClose(http);
  ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
  if (state == nullptr) {
    r.detail = std::string("no job state from the scheduler: ") + cupsLastErrorString();
    ippDelete(response);
    return r;
  }
  std::vector<std::string> reasons;
  r.detail = std::string("job-state ") + (ippEnumString("job-state", ippGetInteger(state, 0)));
  if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
    for (int i = 0; i < ippGetCount(a); ++i) {
      reasons.emplace_back(ippGetString(a, i, nullptr));
      r.detail += (i == 0 ? ", " : " ") + reasons.back();
    }
  }
  r.fate = krv::job::jobFateOf(ippGetInteger(state, 0), reasons);
  ippDelete(response);
  return r;
}

// askScheduler under one overall deadline that no server can stretch (one
// that sends a byte every now and then, a TLS handshake, a slow name
// lookup): it runs in a child process, which is killed at the deadline.
StopReport askSchedulerWithin(const std::string& queue, int jobId) {
  StopReport r;
  const double deadline = monotonicNow() + kSchedulerWait;
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) < 0) {
    r.detail = std::string("no pipe for the scheduler's answer: ") + std::strerror(errno);
    return r;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(answer[0]);
    const StopReport a = askScheduler(queue, jobId);
    const int fate = static_cast<int>(a.fate);
    std::string bytes(reinterpret_cast<const char*>(&fate), sizeof fate);
    bytes += a.detail;
    (void)!::write(answer[1], bytes.data(), bytes.size());
    _exit(0);
  }
  close(answer[1]);
  if (pid < 0) {
    r.detail = std::string("no process to ask the scheduler: ") + std::strerror(errno);
    close(answer[0]);
    return r;
  }
  std::string got;
  for (;;) {
    const double left = deadline - monotonicNow();
    pollfd p{answer[0], POLLIN, 0};
    const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left * 1000) + 1) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[1024];
    const ssize_t n = read(answer[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(answer[0]);
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  int fate = 0;
  if (got.size() < sizeof fate) {
    r.detail = "no answer from the scheduler within 2.5 s";
    return r;
  }
  std::memcpy(&fate, got.data(), sizeof fate);
  r.fate = static_cast<krv::job::JobFate>(fate);
  r.detail = got.substr(sizeof fate);
  return r;
}

// The CUPS channels of one filter process; the job's events are status lines
// on standard error.
class CupsChannel : public krv::filter::CupsStatusLines {
 public:
  CupsChannel() {
    // The pipe (or socket) to the backend, which the filter alone writes to,
    // becomes non-blocking; a file or terminal is left as it is.
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
      setNonBlocking(STDOUT_FILENO);
    // Without a scheduler (cupsfilter) descriptors 3 and 4 are closed or
    // /dev/null: no channel. A closed one is held on /dev/null, so that no
    // file the filter opens lands there.
    hasBack_ = isChannel(kBackFd);
    hasSide_ = isChannel(kSideFd);
    for (int fd : {kBackFd, kSideFd}) {
      if (fdOpen(fd)) continue;
      const int n = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (n >= 0 && n != fd) {
        dup3(n, fd, O_CLOEXEC);
        close(n);
      }
    }
  }

  Sent write(std::string_view data, bool untilDone, double limit) override {
    std::size_t done = 0;
    return put(data, untilDone, limit, done);
  }

  Sent writeSome(std::string_view data, double limit, std::size_t& written) override {
    written = 0;
    return put(data, false, limit, written);
  }

  // Writes data from done on; done counts what went out.
  Sent put(std::string_view data, bool untilDone, double limit, std::size_t& done) {
    const double start = monotonicNow();
    double cancelAt = noted != 0 ? start : -1;
    while (done < data.size()) {
      const ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        // The wait for room ends at the call's limit, or kTrailerLimit
        // after a cancel, whichever comes first.
        double until = limit >= 0 ? start + limit : -1;
        if (cancelAt >= 0 && (until < 0 || cancelAt + krv::job::kTrailerLimit < until))
          until = cancelAt + krv::job::kTrailerLimit;
        const double left = until < 0 ? -1 : until - monotonicNow();
        if (until >= 0 && left <= 0) return Sent::TimedOut;
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        if (wait(&p, 1, left) < 0) {
          if (!untilDone) return Sent::Cancelled;
          if (cancelAt < 0) cancelAt = monotonicNow();
          continue;
        }
        if (p.revents & (POLLERR | POLLNVAL)) return Sent::Gone;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return Sent::Gone;
      }
    }
    return Sent::All;
  }

  // The drain request as cupsSideChannelDoRequest makes it, with the wait
  // for the answer open to cancellation.
  DrainStatus drain(double timeout, char* data, int* len) override {
    if (!hasSide_) return DrainStatus::NotImplemented;
    if (cupsSideChannelWrite(CUPS_SC_CMD_DRAIN_OUTPUT, CUPS_SC_STATUS_NONE, nullptr, 0, timeout) != 0)
      return DrainStatus::Timeout;
    pollfd p{kSideFd, POLLIN, 0};
    if (wait(&p, 1, timeout) <= 0) return DrainStatus::Timeout;
    cups_sc_command_t command = CUPS_SC_CMD_NONE;
    cups_sc_status_t status = CUPS_SC_STATUS_NONE;
    if (cupsSideChannelRead(&command, &status, data, len, 0.0) != 0) return DrainStatus::Timeout;
    if (command != CUPS_SC_CMD_DRAIN_OUTPUT) return DrainStatus::BadMessage;
    return static_cast<DrainStatus>(status);
  }

  long readBack(char* buf, std::size_t size, double timeout) override {
    if (!hasBack_) return krv::job::kNoBackChannel;
    pollfd p{kBackFd, POLLIN, 0};
    if (wait(&p, 1, timeout) <= 0) return krv::job::kBackNothing;
    if (p.revents & POLLNVAL) return krv::job::kNoBackChannel;
    const ssize_t n = cupsBackChannelRead(buf, size, 0.0);
    if (n == 0) return krv::job::kBackendGone;
    return n > 0 ? static_cast<long>(n) : krv::job::kBackNothing;
  }

  void writeLines(std::string_view lines) override {
    std::fwrite(lines.data(), 1, lines.size(), stderr);
    std::fflush(stderr);
  }

  int wait(pollfd* fds, int count, double timeout) override {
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
      const int r = ppoll(fds, static_cast<nfds_t>(count), limit, &waitMask);
      if (r < 0 && errno == EINTR) {
        if (noted != 0 && !cutShort_) {
          // The first cancel cuts the wait it arrives in short; the
          // clean-up's own waits then run to their limits.
          cutShort_ = true;
          return -1;
        }
        continue;
      }
      return r;
    }
  }

  int cancelled() override { return noted; }

  StopReport stopReason() override { return askSchedulerWithin(queue_, jobId_); }

  void setJob(std::string queue, int jobId) {
    queue_ = std::move(queue);
    jobId_ = jobId;
  }

 private:
  std::string queue_;
  int jobId_ = 0;
  bool hasBack_ = true;
  bool hasSide_ = true;
  bool cutShort_ = false;
};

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

void readSettings(const char* options, krv::job::JobInput& in) {
  const PpdChoices ppd(options);
  PpdSettings& s = in.settings;
  ppd.read("PageSize", s.pageSize);
  ppd.read("MediaType", s.mediaType);
  ppd.read("InputSlot", s.inputSlot);
  ppd.read("Duplex", s.duplex);
  ppd.read("Resolution", s.resolution);
  const char* const passwd[4] = {ppd.marked("Passwd1"), ppd.marked("Passwd2"), ppd.marked("Passwd3"),
                                 ppd.marked("Passwd4")};
  in.pin = collectPin(passwd);
  ppd.read("TonerSaveMode", s.tonerSaveMode);
  ppd.read("ImprovePrintOutput", s.improvePrintOutput);
  ppd.read("PrintDensity", s.printDensity);
  ppd.read("Sleep", s.sleep);
  ppd.read("QuiteMode", s.quiteMode);
}

krv::job::JobConfig buildConfig() {
  krv::job::JobConfig c = krv::job::queueProfile(kNetBuild ? krv::job::Queue::Network : krv::job::Queue::Usb);
  c.renderer = krv::paths::kRenderer;
  c.spoolDir = krv::paths::kSpoolDir;
  return c;
}

// Exit statuses: 0 when the job printed or the scheduler stopped it (it has
// already decided the job's fate); 1 when the printer, the backend or the
// renderer failed, so that the queue's error policy decides.
int exitStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::Printed:
    case Outcome::Cancelled: return 0;
    case Outcome::PrinterGone:
    case Outcome::PrinterStalled:
    case Outcome::RendererFailed:
    case Outcome::PageDataRefused:
    case Outcome::BadPin: return 1;
  }
  return 1;
}

// The scheduler reaps a filter that failed and, when it has not yet read an
// ERROR line of it, says only "Filter failed" in the job's state message; a
// line read after the exit no longer replaces that. So before a failing exit
// the filter waits, within a bound, until the scheduler has taken everything
// from the status pipe, and the user sees why the job stopped.
constexpr int kStatusReadLimitMs = 1000;
constexpr int kStatusReadPollMs = 5;

void awaitStatusRead() {
  struct stat st {};
  if (fstat(STDERR_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  for (int waited = 0; waited < kStatusReadLimitMs; waited += kStatusReadPollMs) {
    int unread = 0;
    if (ioctl(STDERR_FILENO, FIONREAD, &unread) != 0 || unread <= 0) return;
    poll(nullptr, 0, kStatusReadPollMs);
  }
}

// The job's document: the file CUPS names in argv[6] when the filter is the
// first of its chain (standard input is /dev/null then, as for a PDF that
// comes as application/vnd.cups-pdf), standard input otherwise or when the
// file cannot be opened.
int documentOf(const char* file, CupsChannel& channel, std::string& path) {
  if (file == nullptr || *file == '\0') return STDIN_FILENO;
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // The renderer reads the file itself (in blocks, seeking in a PDF).
    if (file[0] == '/') path = file;
    return fd;
  }
  const int e = errno;
  char line[1024];
  std::snprintf(line, sizeof line, "[VESK-KRV610MX] cannot open the job file %s, errno=%d (%s): reading standard input",
                file, e, std::strerror(e));
  channel.debug(line);
  return STDIN_FILENO;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 5) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argc > 0 ? argv[0] : "pstopxl_610mx");
    return 1;
  }

  installCancel();
  CupsChannel channel;

  krv::job::JobInput in;
  // Written as it always was, without its line feed.
  if (!krv::job::fillCommonInput(in)) channel.writeLines("DEBUG:[VESK-KRV610MX] get uname error");

  in.jobId = argv[1];
  channel.setJob(argv[0], std::atoi(argv[1]));
  in.user = argv[2];
  in.title = argv[3];
  in.copiesText = argv[4];
  in.options = argc > 5 ? argv[5] : "";
  readSettings(in.options.c_str(), in);
  in.documentFd = documentOf(argc > 6 ? argv[6] : nullptr, channel, in.documentPath);

  const int status = exitStatus(krv::job::runPrintJob(buildConfig(), in, channel));
  if (status != 0) awaitStatusRead();
  return status;
}
