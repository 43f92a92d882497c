// krv-usbsim-run: runs a program against the simulated KRV610MX on USB, as
// umockdev-run does.
//
//   krv-usbsim-run [options] -- COMMAND [ARGS...]
//   krv-usbsim-run --send SOCKET LINE...
//
// The first form hosts the printer (model and USB face), runs COMMAND with
// the umockdev preload and the testbed in its environment, and exits with
// COMMAND's status. With --control SOCKET it takes control lines (see
// usbsim_control.h) on a Unix socket while COMMAND runs; the second form
// sends lines there and prints the replies.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "usbsim_control.h"
#include "usbsim_host.h"

namespace {

using namespace krv::sim;

void usage(std::FILE* to) {
  std::fputs(
      "usage: krv-usbsim-run [options] -- COMMAND [ARGS...]\n"
      "       krv-usbsim-run --send SOCKET LINE...\n"
      "printer on USB:\n"
      "  --absent             start with the printer unplugged\n"
      "  --kernel-driver      usblp bound to interface 0 until detached\n"
      "  --detach-fails       detaching the kernel driver fails\n"
      "  --claim-fails        claiming interface 0 fails\n"
      "  --release-fails      releasing interface 0 fails\n"
      "  --write-fails        OUT transfers stall\n"
      "  --zero-length N      the first N reads get a zero-length packet ('always': every read)\n"
      "printer model (as krv-simprinter):\n"
      "  --lock SCRIPT  --status CODES  --status-text TEXT  --toner HEX\n"
      "  --maintenance TEXT  --address-record R  --job-status N:ANSWER  --silent\n"
      "runner:\n"
      "  --control SOCKET     take control lines on this Unix socket while COMMAND runs\n"
      "  --record DIR         write each USB session's received bytes to DIR/usb-NNN.bin at the end\n"
      "  --ioctl-stats        print the ioctl counts on stderr at the end\n"
      "  --verbose            print the printer's events on stderr\n"
      "exit status: COMMAND's (128 + signal when killed), 125 on a usage or setup error,\n"
      "127 when COMMAND cannot be started\n",
      to);
}

// The first bytes of an event, in hexadecimal.
std::string hexStart(std::string_view s, std::size_t max = 32) {
  // A 40-byte event shows its first 32 bytes followed by "..."; a shorter one loses the trailing
  // space instead. The loop variable is unsigned because a negative char would be widened to int
  // and print byte 9B as FFFFFF9B, which b has no room for.
  std::string r;
  for (unsigned char c : s.substr(0, max)) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X ", c);
    r += b;
  }
  if (s.size() > max) r += "...";
  else if (!r.empty()) r.pop_back();
  return r;
}

bool socketAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The path must leave room for the terminating null, which the memset above has already put
  // there: with the 108-byte sun_path of Linux, 107 characters fit and 108 are refused.
  if (path.empty() || path.size() >= sizeof addr->sun_path) {
    std::fprintf(stderr, "krv-usbsim-run: socket path too long (at most %zu bytes): %s\n",
                 sizeof addr->sun_path - 1, path.c_str());
    return false;
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

bool writeAll(int fd, const std::string& s) {
  // write() may take just part of the text, for example 10 of 30 bytes, so the loop goes on from
  // done until the rest is sent. When it returns false, part of the text may already be out.
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one line (without its line feed); false at the end of the stream.
bool readLine(int fd, std::string& buffer, std::string& line) {
  // One read may bring several lines or part of one. If "ok", a line feed and "usb" arrive
  // together, the caller gets "ok" and "usb" waits in buffer for its line feed, so pass the same
  // buffer for the whole connection. Text without a line feed at the end of the stream is not
  // returned as a line.
  for (;;) {
    const std::size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    char chunk[1024];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Each line gets its reply lines and then "ok" or "error: REASON".
void serveControl(UsbFace& face, int listener, pid_t* child) {
  // Connections are served one after another: while one client stays connected, the next waits in
  // the listen queue. A failing accept4(), as after main() shuts the listener down, ends the loop.
  for (;;) {
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::string buffer, line;
    while (readLine(conn, buffer, line)) {
      std::string reply, error;
      const ControlResult r = applyUsbControlLine(face, line, &reply, &error);
      if (r == ControlResult::Quit && *child > 0) ::kill(*child, SIGTERM);
      const std::string tail = r == ControlResult::Error ? "error: " + error + "\n" : std::string("ok\n");
      // The reply has to be empty or end in a line feed; otherwise "ok" would join its last line
      // and sendLines() would go on waiting for it.
      if (!writeAll(conn, reply + tail)) break;
    }
    ::close(conn);
  }
}

int sendLines(int argc, char** argv) {
  if (argc < 3) {
    usage(stderr);
    return 125;
  }
  sockaddr_un addr;
  if (!socketAddress(argv[2], &addr)) return 125;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "krv-usbsim-run: cannot connect to %s: %s\n", argv[2], std::strerror(errno));
    return 125;
  }
  int rc = 0;
  std::string buffer, line;
  // Lines go one at a time, each after the previous one's final answer, and the first failure
  // stops the rest. An error answered by the runner gives 1, a broken connection 125.
  for (int i = 3; i < argc && rc == 0; ++i) {
    if (!writeAll(fd, std::string(argv[i]) + "\n")) {
      rc = 125;
      break;
    }
    for (;;) {
      if (!readLine(fd, buffer, line)) {
        std::fprintf(stderr, "krv-usbsim-run: connection closed\n");
        rc = 125;
        break;
      }
      if (line == "ok") break;
      if (line.rfind("error: ", 0) == 0) {
        std::fprintf(stderr, "krv-usbsim-run: %s\n", line.c_str());
        rc = 1;
        break;
      }
      std::printf("%s\n", line.c_str());
    }
  }
  ::close(fd);
  return rc;
}

const char* eventName(Event::Kind k) {
  switch (k) {
    case Event::Kind::SessionOpened: return "session opened";
    case Event::Kind::SessionClosed: return "session closed";
    case Event::Kind::Received: return "received";
    case Event::Kind::CommandSeen: return "command";
    case Event::Kind::OutputQueued: return "answer";
    case Event::Kind::ConfigChanged: return "config";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--send") == 0) return sendLines(argc, argv);

  std::vector<std::string> controls;  // options as control lines, applied in order
  std::vector<std::string> command;
  std::string controlPath, recordDir;
  bool absent = false, stats = false, verbose = false;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the option and moves i onto it, so the loop does not read the value
    // as an option. The value is not examined: a following "--" would be taken too.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "krv-usbsim-run: %s needs a value\n", a.c_str());
        std::exit(125);
      }
      return argv[++i];
    };
    if (a == "--") {
      // Everything after "--" goes to the program untouched, even words that look like options of
      // this runner.
      command.assign(argv + i + 1, argv + argc);
      break;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--absent") {
      absent = true;
    } else if (a == "--kernel-driver" || a == "--detach-fails" || a == "--claim-fails" ||
               a == "--release-fails" || a == "--write-fails") {
      controls.push_back(a.substr(2) + " on");
    } else if (a == "--zero-length") {
      controls.push_back("zero-length " + value());
    } else if (a == "--lock" || a == "--status" || a == "--status-text" || a == "--toner" ||
               a == "--maintenance") {
      controls.push_back(a.substr(2) + " " + value());
    } else if (a == "--address-record") {
      controls.push_back("address " + value());
    } else if (a == "--job-status") {
      const std::string v = value();
      // The first colon splits, so the answer may hold more of them: 3:A:B becomes "jobstatus 3
      // A:B".
      const std::size_t colon = v.find(':');
      if (colon == std::string::npos) {
        std::fprintf(stderr, "krv-usbsim-run: --job-status wants N:ANSWER\n");
        return 125;
      }
      controls.push_back("jobstatus " + v.substr(0, colon) + " " + v.substr(colon + 1));
    } else if (a == "--silent") {
      controls.push_back("silent on");
    } else if (a == "--control") {
      controlPath = value();
    } else if (a == "--record") {
      recordDir = value();
    } else if (a == "--ioctl-stats") {
      stats = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(stderr, "krv-usbsim-run: unknown option %s\n", a.c_str());
      usage(stderr);
      return 125;
    }
  }
  if (command.empty()) {
    usage(stderr);
    return 125;
  }

  // Signals for the program are taken synchronously below; block them before
  // the testbed starts its threads.
  sigset_t forwarded;
  sigemptyset(&forwarded);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&forwarded, s);
  // New threads inherit this mask, so a forwarded signal stays pending for sigtimedwait() instead
  // of killing the runner. The program does not inherit it, since UsbSimHost::start() gives it an
  // empty mask.
  pthread_sigmask(SIG_BLOCK, &forwarded, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  UsbSimHost host(!absent);
  // Applied before the program starts, so it meets the printer already in this state. Bad option
  // values are found here, since the parser passed them on unchecked, and end the run with 125.
  for (const std::string& line : controls) {
    std::string reply, error;
    if (applyUsbControlLine(host.usb(), line, &reply, &error) == ControlResult::Error) {
      std::fprintf(stderr, "krv-usbsim-run: %s\n", error.c_str());
      return 125;
    }
  }
  if (verbose) {
    host.model().addObserver([](const Event& e) {
      std::fprintf(stderr, "usbsim: session %llu %s", static_cast<unsigned long long>(e.session),
                   eventName(e.kind));
      if (e.kind == Event::Kind::CommandSeen) std::fprintf(stderr, " %s", commandName(e.command));
      if (e.kind == Event::Kind::Received || e.kind == Event::Kind::OutputQueued)
        std::fprintf(stderr, " %zu: %s", e.data.size(), hexStart(e.data).c_str());
      std::fprintf(stderr, "\n");
    });
  }

  pid_t child = -1;
  int listener = -1;
  if (!controlPath.empty()) {
    sockaddr_un addr;
    // The address is checked first, because the unlink that follows removes whatever file has this
    // path; a socket file left from an earlier run would make bind() fail.
    if (!socketAddress(controlPath, &addr)) return 125;
    ::unlink(controlPath.c_str());
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 4) != 0) {
      std::fprintf(stderr, "krv-usbsim-run: cannot listen on %s: %s\n", controlPath.c_str(), std::strerror(errno));
      return 125;
    }
    std::thread(serveControl, std::ref(host.usb()), listener, &child).detach();
  }

  StartOptions options;
  options.ownProcessGroup = false;  // stays in the terminal's job control
  std::string error;
  if (!host.start(command, options, &error)) {
    std::fprintf(stderr, "krv-usbsim-run: %s\n", error.c_str());
    return 127;
  }
  child = host.pid();

  int status = -1;
  for (;;) {
    // The poll comes before the signal wait, so the pid reaches kill() below while the program is
    // still unreaped, and an unreaped pid cannot belong to another process.
    if (auto done = host.wait(Millis(0))) {
      status = *done;
      break;
    }
    // This wait is also the loop's pause: it lasts 50 ms at most, and a timeout returns -1 and
    // forwards nothing. After forwarding a signal the runner keeps waiting, so the program can
    // handle it and set the exit status.
    const timespec slice{0, 50 * 1000 * 1000};
    const int sig = sigtimedwait(&forwarded, nullptr, &slice);
    if (sig > 0) ::kill(host.pid(), sig);
  }

  if (listener >= 0) {
    ::shutdown(listener, SHUT_RDWR);  // ends the control thread's accept()
    ::unlink(controlPath.c_str());
  }
  if (stats) std::fprintf(stderr, "usbsim: ioctls %s\n", describeIoctlCounts(host.usb().ioctlCounts()).c_str());
  if (!recordDir.empty()) {
    ::mkdir(recordDir.c_str(), 0755);
    for (const SessionInfo& s : host.model().sessions()) {
      if (s.transport != "usb") continue;
      char name[32];
      // Session 7 becomes usb-007.bin and session 1000 usb-1000.bin. Sessions of other transports
      // are skipped, which can leave gaps in the numbers. Even a 20-digit id needs 5 + 20 + 4
      // characters and the null, 30 of the 32 bytes.
      std::snprintf(name, sizeof name, "/usb-%03llu.bin", static_cast<unsigned long long>(s.id));
      std::ofstream(recordDir + name, std::ios::binary | std::ios::trunc) << host.model().received(s.id);
    }
  }
  // A negative status, from a failed waitpid() for instance, is no exit code, so it is reported as
  // 125.
  return status < 0 ? 125 : status;
}
