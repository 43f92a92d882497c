/*
 * Runs one print filter, and by choice a backend behind it, as child processes joined by pipes and
 * a socket pair, and gathers their output and their ends. runJob makes the descriptors, forks both
 * children, hands the document to a feeder thread and then loops on a short poll that drains
 * output, decides about signalling, reaps and enforces the time limits. Each child leads a process
 * group of its own, so that its descendants can be found and killed through its process id.
 * Closing descriptors at the right moment carries the control flow: a reader sees the end only
 * once the last copy of the writing end is gone.
 */
#include "cupsrig.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

extern char** environ;

namespace krv::rig {

std::string socketUri(unsigned short port, int contimeout) {
  std::string uri = "socket://127.0.0.1:" + std::to_string(port) + "/?snmp=false";
  if (contimeout > 0) uri += "&contimeout=" + std::to_string(contimeout);
  return uri;
}

bool JobResult::filterSaid(const std::string& text) const { return filterSaidCount(text) > 0; }

std::size_t JobResult::filterSaidCount(const std::string& text) const {
  // Counts lines, not occurrences: a line that holds the text twice counts once, and an empty text
  // matches every line.
  return static_cast<std::size_t>(std::count_if(filterStderr.begin(), filterStderr.end(),
                                                [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

std::string JobResult::filterLog() const {
  std::string r;
  for (const std::string& l : filterStderr) r += l + "\n";
  return r;
}

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor kept away from 0 to 4, so that placing the children's
// descriptors with dup2 never overwrites one that is still to be placed.
int high(int fd) {
  if (fd < 0) return fd;
  // F_DUPFD_CLOEXEC takes the lowest free number from 10 up. The old descriptor is closed even
  // when this fails, so the caller has just the result, -1 included, to look after.
  int h = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return h;
}

// Sole owner of a descriptor. It cannot be copied, since two owners would close the same number
// twice; runJob hands one over by copying the number and setting fd to -1 here.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) close(fd);
    fd = f;
  }
};

bool makePipe(Fd& r, Fd& w) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) < 0) return false;
  // When one of the two moves fails, the other end stays in its Fd and is closed with it.
  r.reset(high(p[0]));
  w.reset(high(p[1]));
  return r.fd >= 0 && w.fd >= 0;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// argv/envp storage prepared before fork (the child only calls
// async-signal-safe functions).
struct Exec {
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  // The pointers lead into the strings' own buffers, so args and env must not change afterwards.
  // It may run once per Exec, as a second call would append behind the terminating null; spawn
  // makes that call.
  void seal() {
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// Starts `path` in a process group of its own with descriptors 0..4 taken
// from `fds` (-1: /dev/null) and every other descriptor closed.
pid_t spawn(const std::string& path, Exec& ex, const int fds[5], int devnull, mode_t mask, long fileSizeLimit = 0) {
  // Has to happen before the fork, because it allocates memory.
  ex.seal();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The group id equals the child's pid, which lets runJob reach the whole group with kill(-pid).
  setpgid(0, 0);
  umask(mask);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Ignored signals stay ignored across exec, and the rig ignores SIGPIPE, so without this the
  // filter would start with SIGPIPE ignored. The calls for SIGKILL and SIGSTOP fail without
  // effect.
  for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
  if (fileSizeLimit > 0) {
    const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Must follow the loop above, which would set it back to the default. With the signal ignored,
    // a write past the limit returns an error instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // dup2 leaves close-on-exec off in the copy, so 0 to 4 survive the exec although their sources
  // carry the flag.
  for (int i = 0; i < 5; ++i) dup2(fds[i] >= 0 ? fds[i] : devnull, i);
  close_range(5, ~0U, 0);
  execve(path.c_str(), ex.argv.data(), ex.envp.data());
  static const char msg[] = "cupsrig: cannot execute the program\n";
  (void)!write(2, msg, sizeof msg - 1);
  // _exit skips the exit handlers and stdio buffers copied from the rig. A program that cannot be
  // started therefore shows up as exit code 127, not as an error of the rig.
  _exit(127);
}

// Turns a wait status into a ProcessEnd: a normal end sets exitCode and leaves signal at 0, a
// death by signal sets signal and leaves exitCode at -1.
ProcessEnd ended(int status) {
  ProcessEnd e;
  e.ran = true;
  if (WIFEXITED(status)) {
    e.exited = true;
    e.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.signal = WTERMSIG(status);
  }
  return e;
}

// Collects lines from a non-blocking descriptor.
struct LineReader {
  Fd fd;
  std::string partial;
  bool eof = false;
  std::vector<std::string>* lines = nullptr;
  std::string* raw = nullptr;  // whole bytes instead of lines

  // Returns the number of new complete lines.
  std::size_t pump() {
    std::size_t n = 0;
    char buf[65536];
    for (;;) {
      // The descriptor has to be non-blocking, as the loop reads until nothing is left to read.
      ssize_t got = read(fd.fd, buf, sizeof buf);
      if (got > 0) {
        if (raw) {
          raw->append(buf, static_cast<std::size_t>(got));
          continue;
        }
        partial.append(buf, static_cast<std::size_t>(got));
        std::size_t lf;
        // A chunk may end in mid-line: "a\nb" yields the line "a" and keeps "b" in partial until
        // its line feed or the end arrives.
        while ((lf = partial.find('\n')) != std::string::npos) {
          lines->push_back(partial.substr(0, lf));
          partial.erase(0, lf + 1);
          ++n;
        }
        continue;
      }
      if (got == 0) {
        eof = true;
        if (!partial.empty() && lines) {
          lines->push_back(partial);
          partial.clear();
          ++n;
        }
      }
      return n;  // EAGAIN, error or end
    }
  }
};

// The process's own peak resident size in KiB, once it runs `program`
// (before its exec it is a copy of the rig and its size says nothing).
long peakRssKb(pid_t pid, const std::string& program) {
  // Gives 0 when the process is gone, has not reached its exec or runs another executable, for a
  // script its interpreter. The caller keeps the maximum of its samples, so a 0 does no harm.
  char exe[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
  if (n <= 0) return 0;
  exe[n] = 0;
  std::error_code ec;
  if (std::filesystem::weakly_canonical(program, ec) != std::filesystem::path(exe)) return 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::vector<std::string> baseEnvironment(const JobDescription& job, const std::string& work) {
  // A map, so that later assignments replace earlier ones: TZ and PPD first, then job.env, which
  // can override any default. Nothing but TZ is taken over from the rig's own environment.
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/lib/cups/filter:/usr/bin:/usr/sbin:/bin"},
      {"SOFTWARE", "CUPS/2.4"},
      {"CHARSET", "utf-8"},
      {"LANG", "C"},
      {"CONTENT_TYPE", "application/vnd.cups-postscript"},
      {"FINAL_CONTENT_TYPE", "printer/" + job.queue},
      {"PRINTER", job.queue},
      {"PRINTER_INFO", job.queue},
      {"PRINTER_LOCATION", ""},
      {"DEVICE_URI", job.deviceUri},
      // cupsCancelJob and friends must never reach a real scheduler.
      {"CUPS_SERVER", work + "/no-scheduler.sock"},
      {"CUPS_SERVERBIN", "/usr/lib/cups"},
      {"CUPS_DATADIR", "/usr/share/cups"},
      {"CUPS_FONTPATH", "/usr/share/cups/fonts"},
      {"CUPS_REQUESTROOT", job.requestRoot.empty() ? work + "/spool" : job.requestRoot},
      {"CUPS_CACHEDIR", work},
      {"CUPS_STATEDIR", work},
      {"CUPS_ENCRYPTION", "IfRequested"},
      {"CUPS_MAX_MESSAGE", "2047"},
      {"RIP_MAX_CACHE", "128m"},
      {"TMPDIR", work},
      {"HOME", work},
  };
  if (const char* tz = std::getenv("TZ")) env["TZ"] = tz;
  if (!job.ppd.empty()) env["PPD"] = job.ppd;
  for (auto& [k, v] : job.env) env[k] = v;
  std::vector<std::string> r;
  for (auto& [k, v] : env) r.push_back(k + "=" + v);
  return r;
}

}  // namespace

// A failure during set-up returns early with `error` filled in. The subreaper setting and the
// ignored SIGPIPE apply to the whole calling process and stay in force after the return.
JobResult runJob(const JobDescription& job) {
  JobResult res;
  auto start = Clock::now();
  auto since = [&] { return std::chrono::duration_cast<Millis>(Clock::now() - start); };

  // Orphans of the filter (a renderer outliving it) become our children, so
  // that we can see and reap them.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, nullptr);
  }

  char tmpl[] = "/tmp/krvrig.XXXXXX";
  if (!mkdtemp(tmpl)) {
    res.error = std::string("mkdtemp: ") + std::strerror(errno);
    return res;
  }
  std::string work = tmpl;
  std::filesystem::create_directories(work + "/spool");
  // Removes the private folder on each return from here on. It is declared before the descriptors,
  // so these are closed first; the error_code form keeps the destructor from throwing.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{work};

  Fd devnull(high(open("/dev/null", O_RDWR | O_CLOEXEC)));
  Fd inR, inW, dataR, dataW, backR, backW, ferrR, ferrW, berrR, berrW;
  Fd sideF, sideB;
  if (!makePipe(inR, inW) || !makePipe(dataR, dataW) || !makePipe(backR, backW) || !makePipe(ferrR, ferrW) ||
      !makePipe(berrR, berrW)) {
    res.error = std::string("pipe: ") + std::strerror(errno);
    return res;
  }
  {
    int sv[2];
    if (socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) {
      res.error = std::string("socketpair: ") + std::strerror(errno);
      return res;
    }
    sideF.reset(high(sv[0]));
    sideB.reset(high(sv[1]));
  }
  // As cupsd does: both channels are non-blocking on both sides.
  setNonBlocking(backR.fd);
  setNonBlocking(backW.fd);
  setNonBlocking(sideF.fd);
  setNonBlocking(sideB.fd);
  setNonBlocking(ferrR.fd);
  setNonBlocking(berrR.fd);
  setNonBlocking(dataR.fd);

  auto env = baseEnvironment(job, work);
  bool withBackend = !job.backend.empty();

  Exec fex;
  std::vector<std::string> args = {job.queue, job.jobId, job.user, job.title, job.copies};
  // The position in argv gives an argument its meaning, so a file without options is dropped too:
  // no options gives 5 arguments, empty options 6, options and a file 7.
  if (job.options) args.push_back(*job.options);
  if (job.options && job.file) args.push_back(*job.file);
  // A count of 3 leaves queue, job id and user; a count above what is there pads with empty
  // strings.
  if (job.argsFromCount) args.resize(static_cast<std::size_t>(std::max(0, job.argCount)));
  fex.args = args;
  fex.env = env;
  int ffds[5] = {inR.fd, dataW.fd, ferrW.fd, backR.fd, sideF.fd};
  pid_t filter = spawn(job.filter, fex, ffds, devnull.fd, job.umask, job.fileSizeLimit);
  if (filter < 0) {
    res.error = std::string("fork: ") + std::strerror(errno);
    return res;
  }
  res.filter.ran = true;

  pid_t backend = -1;
  if (withBackend) {
    Exec bex;
    bex.args = {job.deviceUri, job.jobId, job.user, job.title, job.copies,
                job.options ? *job.options : std::string()};
    bex.env = env;
    int bfds[5] = {dataR.fd, -1, berrW.fd, backW.fd, sideB.fd};
    backend = spawn(job.backend, bex, bfds, devnull.fd, job.umask);
    if (backend > 0) res.backend.ran = true;
  }
  // The parent keeps only its own ends.
  inR.reset();
  dataW.reset();
  ferrW.reset();
  berrW.reset();
  backR.reset();
  sideF.reset();
  if (withBackend) {
    // Without a backend the rig keeps the backend's channel ends: the filter
    // then finds a back channel that stays silent, not one that has ended.
    backW.reset();
    sideB.reset();
    dataR.reset();
  }

  // The job's PostScript goes in from a thread, as pstops would send it.
  int inFd = inW.fd;
  // The thread owns the descriptor from here, and its close is what gives the filter the end of
  // its input.
  inW.fd = -1;
  std::atomic<bool> filterGone{false};
  // Writing from the main loop could deadlock: a document larger than the pipe blocks the writer,
  // while the filter may be blocked on a full stderr pipe that nobody drains.
  std::thread feeder([inFd, &job, &filterGone] {
    auto put = [inFd](const char* p, std::size_t n) {
      while (n > 0) {
        ssize_t w = write(inFd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
      }
      return true;
    };
    if (!job.document.empty()) {
      put(job.document.data(), job.document.size());
    } else if (!job.documentPath.empty()) {
      std::ifstream in(job.documentPath, std::ios::binary);
      char buf[65536];
      // The last, short read fails but still delivers bytes, hence the gcount test: 150000 bytes
      // arrive as 65536, 65536 and 18928.
      while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        if (!put(buf, static_cast<std::size_t>(in.gcount()))) break;
      }
    }
    for (const JobDescription::DocumentPart& part : job.moreDocument) {
      while (!filterGone && part.when && !part.when()) std::this_thread::sleep_for(Millis(5));
      if (filterGone || !put(part.bytes.data(), part.bytes.size())) break;
    }
    close(inFd);
  });

  LineReader ferr, berr, fout;
  ferr.fd.reset(ferrR.fd);
  ferrR.fd = -1;
  ferr.lines = &res.filterStderr;
  berr.fd.reset(berrR.fd);
  berrR.fd = -1;
  berr.lines = &res.backendStderr;
  if (!withBackend) {
    fout.fd.reset(dataR.fd);
    dataR.fd = -1;
    fout.raw = &res.filterStdout;
  } else {
    // There is no such stream with a backend, and the loop's exit condition must not wait for it.
    fout.eof = true;
  }

  // Members of a process group that are still there; reaps those that are
  // our children (the subreaper makes the filter's orphans ours).
  auto groupAlive = [](pid_t pgid) {
    // Ended members still count for kill until they are reaped, so reaping comes first. It would
    // also swallow the status of the group's leader; call this only after the leader's own wait
    // has returned.
    int st;
    while (waitpid(-pgid, &st, WNOHANG) > 0) {
    }
    return kill(-pgid, 0) == 0;
  };
  unsigned matches = 0;
  bool filterDone = false, backendDone = !withBackend || backend < 0;
  Clock::time_point filterEnd{};
  bool backendTermSent = false;
  auto sendSignal = [&] {
    if (res.signalSent || filterDone) return;
    kill(filter, job.termSignal);
    res.signalSent = true;
    res.signalAt = since();
  };

  bool groupGone = false;

  for (;;) {
    std::vector<pollfd> pfds;
    if (!ferr.eof) pfds.push_back({ferr.fd.fd, POLLIN, 0});
    if (!berr.eof) pfds.push_back({berr.fd.fd, POLLIN, 0});
    if (!fout.eof) pfds.push_back({fout.fd.fd, POLLIN, 0});
    // The 5 ms limit also sets the pace for termWhen, the reaping and the time limits, none of
    // which wakes poll.
    poll(pfds.data(), pfds.size(), 5);

    std::size_t before = res.filterStderr.size();
    if (!ferr.eof) ferr.pump();
    if (!berr.eof) berr.pump();
    if (!fout.eof) fout.pump();
    if (!job.termOnStderr.empty()) {
      for (std::size_t i = before; i < res.filterStderr.size(); ++i) {
        if (res.filterStderr[i].find(job.termOnStderr) != std::string::npos &&
            ++matches == job.termOnStderrCount)
          sendSignal();
      }
    }
    if (job.termWhen && !res.signalSent && !filterDone && job.termWhen()) sendSignal();
    if (job.termAfter && !res.signalSent && since() >= *job.termAfter) sendSignal();

    int status;
    rusage usage{};
    // Sampled before the wait below, since a reaped process has no /proc entry left.
    if (!filterDone) res.filterPeakKb = std::max(res.filterPeakKb, peakRssKb(filter, job.filter));
    // wait4 also delivers the resource usage; its ru_maxrss is the largest single process among
    // the filter and the children it waited for, not their sum.
    if (!filterDone && wait4(filter, &status, WNOHANG, &usage) == filter) {
      filterDone = true;
      res.filter = ended(status);
      res.filterTreePeakKb = usage.ru_maxrss;
      res.filterTreeCpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      res.wall = since();
      filterEnd = Clock::now();
      filterGone = true;
      res.groupLeftAtEnd = groupAlive(filter);
    }
    if (!backendDone && waitpid(backend, &status, WNOHANG) == backend) {
      backendDone = true;
      res.backend = ended(status);
    }
    // What is left of the filter's group (a renderer that outlived the
    // filter) gets a moment to end by itself; then it is killed, so that
    // the backend sees the end of its input.
    if (filterDone && !groupGone) {
      if (!groupAlive(filter)) {
        groupGone = true;
      } else if (Clock::now() - filterEnd > Millis(3000)) {
        res.leftovers = true;
        kill(-filter, SIGKILL);
      }
    }
    // Waiting for the streams as well as the processes keeps lines written just before the end
    // from being lost.
    if (filterDone && groupGone && backendDone && ferr.eof && berr.eof && fout.eof) break;

    if (since() > job.timeout) {
      res.timedOut = true;
      kill(-filter, SIGKILL);
      if (backend > 0) kill(-backend, SIGKILL);
      if (!filterDone) {
        // A blocking wait is fine after SIGKILL. `wall` stays 0 on this path, as the filter did
        // not end by itself.
        waitpid(filter, &status, 0);
        res.filter = ended(status);
        filterDone = true;
        filterGone = true;
      }
      if (!backendDone) {
        waitpid(backend, &status, 0);
        res.backend = ended(status);
        backendDone = true;
      }
      break;
    }
    if (filterDone && groupGone && !backendDone && Clock::now() - filterEnd > job.backendGrace) {
      if (!backendTermSent) {
        kill(backend, SIGTERM);
        backendTermSent = true;
        // Moves the reference time so that the test above holds again two seconds later: with a
        // grace of 20000 ms it becomes now minus 18000 ms. If the backend is still there then, its
        // group gets SIGKILL.
        filterEnd = Clock::now() - job.backendGrace + Millis(2000);
      } else {
        kill(-backend, SIGKILL);
      }
    }
  }

  // Up to 100 rounds of 10 ms, about a second, for killed processes to vanish and be reaped.
  for (int i = 0; i < 100 && groupAlive(filter); ++i) std::this_thread::sleep_for(Millis(10));
  if (backend > 0) {
    if (groupAlive(backend)) kill(-backend, SIGKILL);
    for (int i = 0; i < 100 && groupAlive(backend); ++i) std::this_thread::sleep_for(Millis(10));
  }
  // After a timeout the loop was left without waiting for the streams to end; this picks up what
  // is still in the pipes. On a stream that has ended it adds nothing.
  ferr.pump();
  berr.pump();
  // The thread refers to `job` and to locals of this function, so it must end before the return.
  feeder.join();
  return res;
}

}  // namespace krv::rig
