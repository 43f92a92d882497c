/*
 * Spawns a program with the simulated printer's environment laid over this process's own, then
 * polls, signals and reaps it. start() builds the argument and environment arrays and records the
 * process id; wait() is the one place that calls waitpid(), and running() and stop() both go
 * through it. The status it finds is kept in status_, so later calls answer from there until the
 * next successful start() clears it.
 */
#include "usbsim_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace krv::sim {

// Matching on the name with its equals sign keeps PATH=/x from replacing PATHEXT=/y. An override
// with a new name is appended, and with a repeated name the last override wins because each search
// covers the entries already set.
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& overrides) {
  std::vector<std::string> out = base;
  for (const std::string& entry : overrides) {
    const std::string name = entry.substr(0, entry.find('=')) + "=";
    bool replaced = false;
    for (std::string& existing : out) {
      if (existing.compare(0, name.size(), name) == 0) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) out.push_back(entry);
  }
  return out;
}

namespace {

int statusOf(int raw) {
  // Exit code 3 gives 3; death by SIGTERM, signal 15, gives 128 + 15 = 143.
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

UsbSimHost::UsbSimHost(bool plugged) : usb_(model_, plugged) {}

UsbSimHost::~UsbSimHost() { stop(); }

bool UsbSimHost::start(const std::vector<std::string>& argv, const StartOptions& options, std::string* error) {
  auto failed = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (argv.empty()) return failed("no command");
  if (pid_ > 0 && running()) return failed("a program is still running");

  std::vector<std::string> base;
  for (char** e = environ; e && *e; ++e) base.emplace_back(*e);
  std::vector<std::string> overrides;
  for (const auto& [name, value] : usb_.childEnvironment()) overrides.push_back(name + "=" + value);
  // Appended after the printer's own variables, so the caller's value wins when both set the same
  // name.
  overrides.insert(overrides.end(), options.env.begin(), options.env.end());
  const std::vector<std::string> env = mergeEnvironment(base, overrides);

  // These arrays borrow pointers from argv and env, so both must stay unchanged until
  // posix_spawnp() returns.
  std::vector<char*> argvp, envp;
  for (const std::string& a : argv) argvp.push_back(const_cast<char*>(a.c_str()));
  argvp.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int outFlags = O_WRONLY | O_CREAT | O_APPEND;
  if (!options.stdoutPath.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdoutPath.c_str(), outFlags, 0644);
  if (!options.stderrPath.empty()) {
    if (options.stderrPath == options.stdoutPath)
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderrPath.c_str(), outFlags, 0644);
  }
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals would otherwise carry over into the program: a caller that blocks
  // SIGTERM would start a child that stop() could not end with it.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (options.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argvp[0], &actions, &attr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return failed(argv[0] + ": " + std::strerror(rc));
  pid_ = pid;
  ownGroup_ = options.ownProcessGroup;
  status_.reset();
  return true;
}

bool UsbSimHost::running() { return pid_ > 0 && !wait(Millis(0)); }

std::optional<int> UsbSimHost::wait(Millis timeout) {
  // A child can be reaped once; asking waitpid() again would fail, so the stored status answers.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = statusOf(raw);
      return status_;
    }
    if (r < 0 && errno != EINTR) {
      status_ = -1;
      return status_;
    }
    // Tested after waitpid(), so a zero timeout still polls once.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Millis(5));
  }
}

int UsbSimHost::stop(Millis grace) {
  if (pid_ <= 0) return -1;
  if (auto done = wait(Millis(0))) return *done;
  const pid_t target = ownGroup_ ? -pid_ : pid_;
  ::kill(target, SIGTERM);
  if (auto done = wait(grace)) {
    if (ownGroup_) ::kill(target, SIGKILL);  // children it left behind
    return *done;
  }
  ::kill(target, SIGKILL);
  return wait(Millis(5000)).value_or(-1);
}

}  // namespace krv::sim
