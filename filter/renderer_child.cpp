#include "renderer_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace krv::job {

namespace {

// A partial line longer than this is reported as it stands.
constexpr std::size_t kMaxPending = 4096;

void setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::string errnoText(const char* format, const std::string& arg, int e) {
  char line[1024];
  if (arg.empty()) {
    std::snprintf(line, sizeof line, format, e, std::strerror(e));
  } else {
    std::snprintf(line, sizeof line, format, arg.c_str(), e, std::strerror(e));
  }
  return line;
}

// The environment of the renderer: the filter's own, with the temporary
// folder variables naming its folder.
std::vector<std::string> rendererEnvironment(const std::string& tempDir) {
  static constexpr std::string_view kTempVariables[] = {"TMPDIR=", "TEMP=", "TMP="};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    bool temp = false;
    for (std::string_view name : kTempVariables) temp = temp || v.substr(0, name.size()) == name;
    if (!temp) env.emplace_back(v);
  }
  for (std::string_view name : kTempVariables) env.push_back(std::string(name) + tempDir);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

void sleepMs(long ms) {
  timespec t{0, ms * 1000000L};
  while (nanosleep(&t, &t) < 0 && errno == EINTR) {
  }
}

}  // namespace

RendererChild::~RendererChild() {
  if (pid_ > 0) stop();
  closePipes();
  removeTempDir();
}

bool RendererChild::makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/krv610mx-render-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) {
    channel_.debug(errnoText("[VESK-KRV610MX] cannot make the renderer's temporary folder %s, errno=%d (%s)", path,
                             errno));
    return false;
  }
  tempDir_ = path;
  return true;
}

// The folder with whatever the renderer left in it, once it has ended.
void RendererChild::removeTempDir() {
  if (tempDir_.empty()) return;
  std::error_code e;
  std::filesystem::remove_all(tempDir_, e);
  if (e) {
    channel_.debug("[VESK-KRV610MX] cannot remove the renderer's temporary folder: " + e.message());
  }
  tempDir_.clear();
}

void RendererChild::closePipes() {
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
  out_ = err_ = -1;
}

bool RendererChild::start(const std::string& path, const std::vector<std::string>& args, int documentFd) {
  if (!makeTempDir()) return false;
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0) {
    channel_.logNote(errnoText("Unable to create pipe to talk to pstopxl process. errno = %d (%s)", {}, errno));
    return false;
  }
  // Room for a few chunks, so the renderer goes on working while a chunk is
  // delivered. Kept at the default when refused.
  fcntl(out[0], F_SETPIPE_SZ, krv::filter::kRendererPipeSize);
  std::vector<std::string> argStore = args;
  std::vector<char*> argv = pointers(argStore);
  std::vector<std::string> envStore = rendererEnvironment(tempDir_);
  std::vector<char*> envp = pointers(envStore);

  const pid_t pid = fork();
  if (pid < 0) {
    const int e = errno;
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    channel_.logNote(errnoText("Unable to fork a pstopxl process. errno=%d (%s)", {}, e));
    return false;
  }
  if (pid == 0) {
    // Default signal handling, nothing blocked, and only its three streams:
    // the job's document in, page data and messages out.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGXFSZ}) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (documentFd != STDIN_FILENO) dup2(documentFd, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close_range(3, ~0U, 0);
    execve(path.c_str(), argv.data(), envp.data());
    const int e = errno;
    const std::string msg =
        errnoText("DEBUG:[VESK-KRV610MX]execl() of pstopxl ('%s') failed, errno=%d (%s)\n", path, e);
    (void)!::write(STDERR_FILENO, msg.data(), msg.size());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  pid_ = pid;
  out_ = out[0];
  err_ = err[0];
  setNonBlocking(out_);
  setNonBlocking(err_);
  return true;
}

void RendererChild::errorLine(std::string_view line) {
  channel_.debug(rendererDebugText(line));
  if (heldPdfError_.empty()) heldPdfError_ = rendererPdfErrorText(line);
  if (!userErrorSent_) {
    const std::string user = rendererErrorText(line);
    if (!user.empty()) {
      userErrorSent_ = true;
      channel_.error(user);
    }
  }
}

bool RendererChild::reportError() {
  if (userErrorSent_) return true;
  if (heldPdfError_.empty()) return false;
  userErrorSent_ = true;
  channel_.error(heldPdfError_);
  return true;
}

void RendererChild::errorBytes(const char* data, std::size_t n) {
  partial_.append(data, n);
  std::size_t lf;
  while ((lf = partial_.find('\n')) != std::string::npos) {
    errorLine(std::string_view(partial_).substr(0, lf));
    partial_.erase(0, lf + 1);
  }
  if (partial_.size() > kMaxPending) {
    errorLine(partial_);
    partial_.clear();
  }
}

// Reads what the renderer's standard error holds now (toEnd: up to its end).
void RendererChild::pumpErrors(bool toEnd) {
  while (err_ >= 0) {
    char buf[4096];
    const ssize_t n = read(err_, buf, sizeof buf);
    if (n > 0) {
      errorBytes(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!toEnd) return;
      pollfd p{err_, POLLIN, 0};
      // Bounded: a renderer that ended its output but holds standard error
      // open (a child of its own) does not keep the job.
      if (poll(&p, 1, 2000) <= 0) break;
      continue;
    }
    // End or error: what is left is the last line.
    if (!partial_.empty()) errorLine(partial_);
    partial_.clear();
    close(err_);
    err_ = -1;
  }
}

RendererChild::Read RendererChild::readFull(char* buf, std::size_t len, std::size_t* got) {
  *got = 0;
  while (*got < len) {
    const ssize_t n = read(out_, buf + *got, len - *got);
    if (n > 0) {
      *got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) break;
    // A cancel noted in an earlier wait (one whose caller went on, such as
    // the back channel's look without waiting) does not cut this wait short
    // again: without this check a renderer that waits for more of the
    // document would keep the cancelled job forever.
    if (channel_.cancelled()) return Read::Cancelled;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const int count = err_ >= 0 ? 2 : 1;
    if (channel_.wait(fds, count, -1) < 0 && channel_.cancelled()) return Read::Cancelled;
    if (count == 2 && fds[1].revents != 0) pumpErrors(false);
  }
  pumpErrors(false);
  return *got > 0 ? Read::Data : Read::End;
}

int RendererChild::finish() {
  pumpErrors(true);
  int status = 0;
  pid_t w;
  do {
    w = waitpid(pid_, &status, 0);
  } while (w < 0 && errno == EINTR);
  const int e = errno;
  pid_ = -1;
  closePipes();
  removeTempDir();
  errno = e;
  return w < 0 ? -1 : status;
}

void RendererChild::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    const pid_t w = waitpid(pid_, &status, WNOHANG);
    gone = w == pid_ || (w < 0 && errno != EINTR);
    if (!gone) sleepMs(20);
  }
  if (!gone) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  pumpErrors(false);
  closePipes();
  removeTempDir();
}

}  // namespace krv::job
