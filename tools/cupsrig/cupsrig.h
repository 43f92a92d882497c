// The CUPS rig: plays cupsd for one job. It runs a filter binary with the
// filter argument convention and environment, the job's PostScript on its
// standard input, and its standard output, back channel (fd 3) and side
// channel (fd 4) wired to a real CUPS backend, as the scheduler does:
//
//   rig --stdin pipe--> filter --stdout pipe--> backend --TCP--> printer
//                        fd 3 <--back-channel pipe-- fd 3
//                        fd 4 <--side-channel socketpair--> fd 4
//
// It collects both programs' standard error lines and exit statuses and can
// send the filter a signal at a chosen moment.
#pragma once

#include <chrono>
#include <csignal>
#include <sys/types.h>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace krv::rig {

using Millis = std::chrono::milliseconds;

inline constexpr const char kSocketBackend[] = "/usr/lib/cups/backend/socket";

// The device URI of a simulated network printer on a loopback port.
std::string socketUri(unsigned short port, int contimeout = 5);

struct JobDescription {
  std::string filter;                   // the filter binary
  std::string backend = kSocketBackend;  // empty: no backend, the filter's output is collected
  std::string deviceUri;                // DEVICE_URI and the backend's argv[0]

  // argv[0] to argv[6]
  std::string queue = "KRV610MX";
  std::string jobId = "1";
  std::string user = "tester";
  std::string title = "test job";
  std::string copies = "1";
  std::optional<std::string> options = std::string();  // nothing: argv[5] is left out
  std::optional<std::string> file;                      // argv[6]
  bool argsFromCount = false;           // use only argv[0 .. argCount-1] (usage tests)
  int argCount = 0;

  std::string ppd;                      // PPD variable; empty: unset
  mode_t umask = 077;                   // the filter's and backend's umask, as under cupsd
  // Largest file the filter may write (RLIMIT_FSIZE, with SIGXFSZ ignored):
  // a full disk for its record files. 0: no limit.
  long fileSizeLimit = 0;
  std::string document;                 // the job's PostScript, written to the filter's stdin
  std::string documentPath;             // or the file to copy to its stdin (when document is empty)
  // More of the document, each part held back until its `when` holds (polled
  // every few milliseconds): a job that stalls at a chosen point, as a slow
  // application would make it. Parts not yet sent when the filter ends are
  // dropped and its standard input is closed.
  struct DocumentPart {
    std::string bytes;
    std::function<bool()> when;
  };
  std::vector<DocumentPart> moreDocument;
  std::string requestRoot;              // CUPS_REQUESTROOT; empty: the rig's private folder
  std::vector<std::pair<std::string, std::string>> env;  // more variables (override the defaults)

  // Cancellation: the signal goes to the filter process (not its group)
  // on the Nth standard-error line that contains termOnStderr, or as soon as
  // termWhen() holds (polled every few milliseconds), or termAfter after the
  // start, whichever comes first.
  int termSignal = SIGTERM;
  std::string termOnStderr;
  unsigned termOnStderrCount = 1;
  std::function<bool()> termWhen;
  std::optional<Millis> termAfter;

  Millis timeout{90000};                // then everything is killed (timedOut)
  Millis backendGrace{20000};           // how long the backend may outlive the filter
};

struct ProcessEnd {
  bool ran = false;
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  bool ok() const { return exited && exitCode == 0; }
};

struct JobResult {
  ProcessEnd filter;
  ProcessEnd backend;
  std::vector<std::string> filterStderr;   // lines without their line feed
  std::vector<std::string> backendStderr;
  std::string filterStdout;                // only without a backend
  bool signalSent = false;
  Millis signalAt{0};                      // since the start
  bool timedOut = false;
  bool leftovers = false;                  // processes of the filter's group outlived it (then killed)
  bool groupLeftAtEnd = false;             // some process of the filter's group was there when it ended
  Millis wall{0};                          // start to the filter's end
  // Memory and CPU of the filter: its own peak resident size (VmHWM,
  // sampled while it runs, without its children), and from its end the
  // peak and CPU time of the filter together with the children it waited
  // for (the renderer).
  long filterPeakKb = 0;
  long filterTreePeakKb = 0;
  double filterTreeCpuSeconds = 0;
  std::string error;                       // the rig itself failed (fork, pipe, ...)

  // The stderr lines that begin with (or contain) a text.
  bool filterSaid(const std::string& text) const;
  std::size_t filterSaidCount(const std::string& text) const;
  std::string filterLog() const;           // all filter lines joined with LF
};

JobResult runJob(const JobDescription& job);

}  // namespace krv::rig
