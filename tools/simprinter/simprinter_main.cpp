// krv-simprinter: the simulated KRV610MX on a loopback TCP port.
//
//   krv-simprinter [options]        serve; the first line on stdout is the port
//   krv-simprinter check FILE...    the job checker's summary of recorded bytes
//
// Standard input takes control lines (see printer_control.h) while it serves.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "job_checker.h"
#include "printer_control.h"
#include "printer_model.h"
#include "tcp_face.h"

namespace {

using namespace krv::sim;

void usage(std::FILE* to) {
  std::fputs(
      "usage: krv-simprinter [options]\n"
      "       krv-simprinter check FILE...\n"
      "options:\n"
      "  --address A          loopback address to listen on [127.0.0.1]\n"
      "  --port N             TCP port, 0 picks a free one [9100]\n"
      "  --lock SCRIPT        answers to lock queries, e.g. 'CODE=2*3 CODE=1',\n"
      "                       'silence', 'CODE=10001|@200:CODE=1' [CODE=1]\n"
      "  --status CODES       status codes, e.g. 40021 or 40021,10001 [10001]\n"
      "  --status-text TEXT   raw status text (escapes \\r \\n \\xHH)\n"
      "  --toner HEX          toner level in the maintenance reply [5A]\n"
      "  --maintenance TEXT   raw maintenance reply\n"
      "  --address-record R   CheckIP? record: A.B.C.D,M.M.M.M,G.G.G.G or hex:...\n"
      "  --job-status N:ANSWER  while a job streams, send ANSWER after N bytes (repeatable)\n"
      "  --silent             accept and record, never answer\n"
      "  --record DIR         write each connection's bytes to DIR/conn-NNN.bin\n"
      "                       (and the checker's summary of a job to conn-NNN.txt)\n"
      "  --quiet              no event log on stderr\n"
      "control lines on stdin: lock, status, status-text, toner, maintenance, address,\n"
      "  jobstatus, silent, sessions, received, check, quit; each is answered on stdout\n"
      "  with its report (sessions, received, check) and then \"ok\", or with \"error\"\n",
      to);
}

// Returns one exit status for all files together: 0 when each job is complete, 1 when one is
// incomplete, 2 when one cannot be read. A 2 outranks a 1 in either order: an unreadable file
// overwrites rc, while an incomplete one sets it only if it is still 0.
int checkFiles(int argc, char** argv) {
  int rc = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "krv-simprinter: cannot read %s\n", argv[i]);
      rc = 2;
      continue;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    JobReport r = checkJob(bytes);
    if (argc > 3) std::printf("== %s\n", argv[i]);
    std::fputs(describe(r).c_str(), stdout);
    if (!r.complete && rc == 0) rc = 1;
  }
  return rc;
}

// Makes bytes fit for one log line: ASCII 0x20 to 0x7E stays as it is, other bytes become \xHH, so
// "OK" CR reads OK\x0D. The limit counts input bytes, so 120 control bytes give 480 characters;
// the dots follow only when something was cut.
std::string printable(std::string_view s, std::size_t max = 120) {
  std::string r;
  for (unsigned char c : s.substr(0, max)) {
    if (c >= 0x20 && c < 0x7f) {
      r += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      r += b;
    }
  }
  if (s.size() > max) r += "...";
  return r;
}

// Writes every session's bytes to DIR/conn-NNN.bin as they arrive.
class Recorder {
 public:
  Recorder(PrinterModel& m, std::string dir) : model_(m), dir_(std::move(dir)) {}

  // Runs on whichever thread caused the event, so several connections may enter at once. mu_
  // guards the map and stays held during the model calls below, which works because the model
  // notifies without its own lock.
  void onEvent(const Event& e) {
    std::lock_guard<std::mutex> lk(mu_);
    if (e.kind == Event::Kind::SessionOpened) {
      files_[e.session].open(path(e.session, ".bin"), std::ios::binary | std::ios::trunc);
    } else if (e.kind == Event::Kind::Received) {
      auto it = files_.find(e.session);
      if (it != files_.end()) {
        it->second.write(e.data.data(), static_cast<std::streamsize>(e.data.size()));
        // Flushed on each event so that the file can be read while the connection is still open.
        it->second.flush();
      }
    } else if (e.kind == Event::Kind::SessionClosed) {
      // Erasing the stream closes the .bin file. The summary then comes from the model, which
      // keeps a session's bytes after it closes; a session that started no job gets no .txt.
      files_.erase(e.session);
      auto info = model_.session(e.session);
      if (info && info->jobsStarted > 0) {
        std::ofstream txt(path(e.session, ".txt"), std::ios::trunc);
        txt << describe(checkJob(model_.received(e.session)));
      }
    }
  }

 private:
  // Pads to three digits but does not cut longer ids: 7 gives /conn-007.bin, 1234 gives
  // /conn-1234.bin. The largest 64-bit id has 20 digits, so 6 + 20 + 4 characters and the
  // terminator fit in 32.
  std::string path(SessionId id, const char* ext) const {
    char name[32];
    std::snprintf(name, sizeof name, "/conn-%03llu%s", static_cast<unsigned long long>(id), ext);
    return dir_ + name;
  }

  PrinterModel& model_;
  std::string dir_;
  std::mutex mu_;
  std::map<SessionId, std::ofstream> files_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "check") == 0) {
    if (argc < 3) {
      usage(stderr);
      return 2;
    }
    return checkFiles(argc, argv);
  }

  PrinterModel model;
  std::string address = "127.0.0.1";
  unsigned long port = 9100;
  std::string recordDir;
  bool quiet = false;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so that the loop does not read it as an option.
    // A missing value ends the program with status 2, before the listener or a thread exists.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "krv-simprinter: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    std::string control;
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--address") {
      address = value();
    } else if (a == "--port") {
      char* end = nullptr;
      std::string v = value();
      port = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end || port > 65535) {
        std::fprintf(stderr, "krv-simprinter: bad port %s\n", v.c_str());
        return 2;
      }
    } else if (a == "--lock") {
      control = "lock " + value();
    } else if (a == "--status") {
      control = "status " + value();
    } else if (a == "--status-text") {
      control = "status-text " + value();
    } else if (a == "--toner") {
      control = "toner " + value();
    } else if (a == "--maintenance") {
      control = "maintenance " + value();
    } else if (a == "--address-record") {
      control = "address " + value();
    } else if (a == "--job-status") {
      std::string v = value();
      std::size_t colon = v.find(':');
      if (colon == std::string::npos) {
        std::fprintf(stderr, "krv-simprinter: --job-status wants N:ANSWER\n");
        return 2;
      }
      // Split at the first colon only, since an answer may hold colons of its own:
      // 100:CODE=10001|@200:CODE=1 becomes "jobstatus 100 CODE=10001|@200:CODE=1".
      control = "jobstatus " + v.substr(0, colon) + " " + v.substr(colon + 1);
    } else if (a == "--silent") {
      control = "silent on";
    } else if (a == "--record") {
      recordDir = value();
    } else if (a == "--quiet") {
      quiet = true;
    } else {
      std::fprintf(stderr, "krv-simprinter: unknown option %s\n", a.c_str());
      usage(stderr);
      return 2;
    }
    // Script options are applied as control lines, in command-line order, so they take the same
    // syntax as standard input. Options handled directly leave control empty.
    if (!control.empty()) {
      std::string err;
      if (applyControlLine(model, control, nullptr, &err) != ControlResult::Ok) {
        std::fprintf(stderr, "krv-simprinter: %s\n", err.c_str());
        return 2;
      }
    }
  }

  std::unique_ptr<Recorder> recorder;
  if (!recordDir.empty()) {
    // The result is ignored because the folder may exist already; the stat below decides. Only the
    // last path component is created.
    mkdir(recordDir.c_str(), 0755);
    struct stat st;
    if (stat(recordDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "krv-simprinter: cannot use record folder %s\n", recordDir.c_str());
      return 2;
    }
    recorder = std::make_unique<Recorder>(model, recordDir);
    // Registered before the TCP face starts, so that the first connection's opening is seen too;
    // bytes of a session without a stream in the map are not written.
    model.addObserver([&recorder](const Event& e) { recorder->onEvent(e); });
  }
  if (!quiet) {
    model.addObserver([](const Event& e) {
      switch (e.kind) {
        case Event::Kind::SessionOpened: std::fprintf(stderr, "sim: session %llu opened\n", (unsigned long long)e.session); break;
        case Event::Kind::SessionClosed: std::fprintf(stderr, "sim: session %llu closed\n", (unsigned long long)e.session); break;
        case Event::Kind::CommandSeen:
          std::fprintf(stderr, "sim: session %llu %s\n", (unsigned long long)e.session, commandName(e.command));
          break;
        case Event::Kind::OutputQueued:
          std::fprintf(stderr, "sim: session %llu answers %s\n", (unsigned long long)e.session, printable(e.data).c_str());
          break;
        default: break;
      }
    });
  }

  // SIGINT and SIGTERM end the program through sigwait in this thread.
  sigset_t stopSignals;
  // Blocked before the face and the control thread start, since new threads inherit the mask. A
  // thread with these signals unblocked could take one with its default action and end the process
  // without tcp.stop().
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  TcpFace tcp(model);
  std::string err;
  if (!tcp.start(address, static_cast<unsigned short>(port), &err)) {
    std::fprintf(stderr, "krv-simprinter: %s\n", err.c_str());
    return 1;
  }
  std::printf("%u\n", tcp.port());
  // Standard output to a pipe is buffered in full, so without the flush a script waiting for the
  // port would hang.
  std::fflush(stdout);

  std::thread control([&model] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // Blank lines and # comments get no reply, not even "ok". The first test also ensures that
      // the second finds a character to look at.
      if (line.find_first_not_of(" \t\r") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
        continue;
      std::string reply, error;
      ControlResult r = applyControlLine(model, line, &reply, &error);
      if (r == ControlResult::Quit) break;
      if (r == ControlResult::Error) std::fprintf(stderr, "krv-simprinter: %s\n", error.c_str());
      // Every command gets an answer, so that a script can wait for it: its
      // report (if any), then "ok"; or "error".
      std::fputs(reply.c_str(), stdout);
      std::fputs(r == ControlResult::Ok ? "ok\n" : "error\n", stdout);
      std::fflush(stdout);
    }
    // "quit" ends the program; the end of standard input does not.
    if (std::cin) kill(getpid(), SIGTERM);
  });
  // Detached because the thread may sit in getline with no input coming, and a join would then
  // keep the program from ending.
  control.detach();

  int sig = 0;
  sigwait(&stopSignals, &sig);
  // Joins the connection threads, so each session's close event, and with it the recorder's
  // summary, is finished before main() returns.
  tcp.stop();
  return 0;
}
