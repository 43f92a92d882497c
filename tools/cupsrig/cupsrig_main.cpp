// krv-cupsrig: runs one filter job as cupsd would, into the socket backend.
//
//   krv-cupsrig --filter PATH --port N [options] < job.ps
//
// Prints the filter's and the backend's standard error lines ("filter: ",
// "backend: ") and their ends; exits with the filter's exit status (128 + the
// signal when it died of one, 125 when the rig itself failed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "cupsrig.h"

namespace {

// The stream is a parameter because --help prints to standard output, while a wrong call prints
// the same text to standard error.
void usage(std::FILE* to) {
  std::fputs(
      "usage: krv-cupsrig --filter PATH (--port N | --uri URI | --no-backend) [options]\n"
      "  --ppd FILE            PPD variable\n"
      "  --document FILE       the job's PostScript [standard input]\n"
      "  --queue NAME --job-id N --user U --title T --copies N\n"
      "  --options TEXT        argv[5] [empty]; --no-options leaves it out\n"
      "  --file NAME           argv[6]\n"
      "  --backend PATH        [/usr/lib/cups/backend/socket]\n"
      "  --request-root DIR    CUPS_REQUESTROOT\n"
      "  --env NAME=VALUE      more environment (repeatable)\n"
      "  --signal N            signal for --term-on / --term-after [15]\n"
      "  --term-on TEXT        signal the filter on the first stderr line holding TEXT\n"
      "  --term-after MS       signal the filter MS milliseconds after the start\n"
      "  --timeout S           kill everything after S seconds [90]\n"
      "  --no-backend          write the filter's output to standard output instead\n",
      to);
}

// The result is either a literal or `buf` itself, so it is valid no longer than the caller's
// buffer. ProcessEnd fills exitCode or signal, and `exited` tells which one counts.
const char* describe(const krv::rig::ProcessEnd& e, char* buf, std::size_t n) {
  if (!e.ran) return "not run";
  if (e.exited) {
    std::snprintf(buf, n, "exit %d", e.exitCode);
  } else {
    std::snprintf(buf, n, "signal %d", e.signal);
  }
  return buf;
}

}  // namespace

// Parses the options, runs one job and prints its report. Wrong usage returns 2 before anything is
// started, which a filter's own exit status 2 looks just like.
int main(int argc, char** argv) {
  krv::rig::JobDescription job;
  bool noBackend = false;
  std::string documentFile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the option and moves `i` onto it, so that the loop does not read it
    // as an option. As the last argument has no successor, an option there ends the program with
    // 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "krv-cupsrig: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--filter") {
      job.filter = value();
    } else if (a == "--port") {
      // The second parameter keeps its default, so the URI carries contimeout=5; use --uri for
      // another one.
      job.deviceUri = krv::rig::socketUri(static_cast<unsigned short>(std::atoi(value().c_str())));
    } else if (a == "--uri") {
      job.deviceUri = value();
    } else if (a == "--ppd") {
      job.ppd = value();
    } else if (a == "--document") {
      documentFile = value();
    } else if (a == "--queue") {
      job.queue = value();
    } else if (a == "--job-id") {
      job.jobId = value();
    } else if (a == "--user") {
      job.user = value();
    } else if (a == "--title") {
      job.title = value();
    } else if (a == "--copies") {
      job.copies = value();
    } else if (a == "--options") {
      job.options = value();
    } else if (a == "--no-options") {
      // Leaves out argv[6] too, even when --file is given, because runJob adds the file only
      // behind options.
      job.options.reset();
    } else if (a == "--file") {
      job.file = value();
    } else if (a == "--backend") {
      job.backend = value();
    } else if (a == "--request-root") {
      job.requestRoot = value();
    } else if (a == "--env") {
      std::string v = value();
      std::size_t eq = v.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "krv-cupsrig: --env wants NAME=VALUE\n");
        return 2;
      }
      // Splits at the first equals sign: "A=b=c" sets A to "b=c", and "A=" sets it to an empty
      // string. When a name is repeated, the later value wins.
      job.env.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--signal") {
      job.termSignal = std::atoi(value().c_str());
    } else if (a == "--term-on") {
      job.termOnStderr = value();
    } else if (a == "--term-after") {
      job.termAfter = krv::rig::Millis(std::atol(value().c_str()));
    } else if (a == "--timeout") {
      // The option is in seconds and the job wants milliseconds: 90 becomes 90000.
      job.timeout = krv::rig::Millis(1000L * std::atol(value().c_str()));
    } else if (a == "--no-backend") {
      noBackend = true;
    } else {
      std::fprintf(stderr, "krv-cupsrig: unknown option %s\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  // Done after the loop, so --no-backend wins over --backend in whichever order they come.
  if (noBackend) job.backend.clear();
  // A URI is needed only when a backend is there to use it.
  if (job.filter.empty() || (!noBackend && job.deviceUri.empty())) {
    usage(stderr);
    return 2;
  }
  if (!documentFile.empty()) {
    job.documentPath = documentFile;
  } else {
    // Reads to the end of standard input before the job starts, so a slow producer does not count
    // against the timeout or --term-after.
    job.document.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }

  krv::rig::JobResult r = krv::rig::runJob(job);
  if (!r.error.empty()) {
    std::fprintf(stderr, "krv-cupsrig: %s\n", r.error.c_str());
    return 125;
  }
  // Without a backend, standard output belongs to the filter's raw output, and the report must not
  // mix with it.
  std::FILE* log = noBackend ? stderr : stdout;
  for (const std::string& l : r.filterStderr) std::fprintf(log, "filter: %s\n", l.c_str());
  for (const std::string& l : r.backendStderr) std::fprintf(log, "backend: %s\n", l.c_str());
  char b1[32], b2[32];
  std::fprintf(log, "filter ended: %s after %lld ms%s\n", describe(r.filter, b1, sizeof b1),
               static_cast<long long>(r.wall.count()), r.signalSent ? " (signalled)" : "");
  if (!noBackend) std::fprintf(log, "backend ended: %s\n", describe(r.backend, b2, sizeof b2));
  std::fprintf(log, "filter peak memory: %ld KiB alone, %ld KiB with the renderer; cpu %.3f s with the renderer\n",
               r.filterPeakKb, r.filterTreePeakKb, r.filterTreeCpuSeconds);
  if (r.leftovers) std::fprintf(log, "leftover processes of the filter were killed\n");
  if (r.timedOut) std::fprintf(log, "timed out\n");
  if (noBackend) std::fwrite(r.filterStdout.data(), 1, r.filterStdout.size(), stdout);
  // A filter ended by signal 15 gives 143. The backend's end and a timeout are reported in the
  // text but do not change the status by themselves.
  if (r.filter.exited) return r.filter.exitCode;
  return 128 + r.filter.signal;
}
