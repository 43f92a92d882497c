#include "service_state.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "access_policy.h"

namespace krv::app {

namespace {

// Job lines of the state file: `Job id="3" ... state="5" ...`.
constexpr std::string_view kJobLine = "Job ";
constexpr std::string_view kStateProcessing = " state=\"5\"";
constexpr std::string_view kStateStopped = " state=\"6\"";
constexpr std::string_view kStatePending = " state=\"3\"";
constexpr std::string_view kImpressionsDone = " imcompleted=\"";
// The keeper looks at the queue and at a stop this often.
constexpr int kTimerSeconds = 1;

// Removes ` name="value"` (the first one starting with `field`) from a line.
void dropField(std::string& line, std::string_view field) {
  const std::size_t at = line.find(field);
  if (at == std::string::npos) return;
  const std::size_t end = line.find('"', at + field.size());
  line.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

}  // namespace

std::string requeueInterrupted(std::string_view stateText) {
  std::string out;
  std::istringstream in{std::string(stateText)};
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, kJobLine.size(), kJobLine) == 0) {
      for (std::string_view interrupted : {kStateProcessing, kStateStopped}) {
        const std::size_t at = line.find(interrupted);
        if (at == std::string::npos) continue;
        line.replace(at, interrupted.size(), kStatePending);
        dropField(line, kImpressionsDone);
      }
    }
    out += line;
    out += '\n';
  }
  return out;
}

QueueMoves queueBetweenJobs(const std::vector<QueuedJob>& jobs) {
  QueueMoves moves;
  std::vector<QueuedJob> sorted = jobs;
  std::sort(sorted.begin(), sorted.end(), [](const QueuedJob& a, const QueuedJob& b) { return a.id < b.id; });
  bool oneWaits = false;
  for (const QueuedJob& j : sorted) {
    if (j.state == IPP_JSTATE_PROCESSING || j.state == IPP_JSTATE_STOPPED) return moves;  // not between jobs
    if (j.state != IPP_JSTATE_PENDING) continue;
    if (oneWaits)
      moves.hold.push_back(j.id);
    else
      oneWaits = true;
  }
  if (!oneWaits) {
    for (const QueuedJob& j : sorted) {
      if (j.state == IPP_JSTATE_HELD && j.keptBack) {
        moves.release.push_back(j.id);
        break;
      }
    }
  }
  return moves;
}

QueueMoves queueWhilePrinting(const std::vector<QueuedJob>& jobs) {
  QueueMoves moves;
  for (const QueuedJob& j : jobs)
    if (j.state == IPP_JSTATE_HELD && j.keptBack) moves.release.push_back(j.id);
  return moves;
}

namespace {

// A job the keeper holds carries job-queued and no hold time of a user.
bool keptBack(pappl_job_t* job) {
  const pappl_jreason_t r = papplJobGetReasons(job);
  return (r & PAPPL_JREASON_JOB_QUEUED) && !(r & PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED);
}

std::vector<QueuedJob> activeJobs(pappl_printer_t* printer) {
  std::vector<QueuedJob> jobs;
  papplPrinterIterateActiveJobs(
      printer,
      [](pappl_job_t* job, void* data) {
        static_cast<std::vector<QueuedJob>*>(data)->push_back(
            {papplJobGetID(job), papplJobGetState(job), keptBack(job)});
      },
      &jobs, 1, 0);
  return jobs;
}

void applyMoves(pappl_printer_t* printer, const QueueMoves& moves) {
  for (int id : moves.hold) {
    pappl_job_t* job = papplPrinterFindJob(printer, id);
    if (job != nullptr && papplJobHold(job, nullptr, nullptr, 0))
      papplJobSetReasons(job, PAPPL_JREASON_JOB_QUEUED, PAPPL_JREASON_NONE);
  }
  for (int id : moves.release) {
    pappl_job_t* job = papplPrinterFindJob(printer, id);
    if (job == nullptr) continue;
    papplJobSetReasons(job, PAPPL_JREASON_NONE, PAPPL_JREASON_JOB_QUEUED);
    papplJobRelease(job, nullptr);
  }
}

bool paused(pappl_printer_t* printer) {
  if (papplPrinterGetState(printer) != IPP_PSTATE_STOPPED) return false;
  // PAPPL also stops the printer while a job waits for the device to open:
  // that is no pause.
  for (const QueuedJob& j : activeJobs(printer))
    if (j.state == IPP_JSTATE_PROCESSING) return false;
  return true;
}

void keepQueueOrder(pappl_printer_t* printer) {
  if (papplPrinterGetState(printer) == IPP_PSTATE_STOPPED) return;
  applyMoves(printer, queueBetweenJobs(activeJobs(printer)));
}

// ---- the state file and the paused printers beside it

struct Service {
  std::mutex mu;
  std::string path;
  std::set<std::string> pausedSaved;  // as the paused file says
};

Service& service() {
  static Service s;
  return s;
}

std::string pausedPath(const std::string& statePath) { return statePath + ".paused"; }

std::set<std::string> pausedPrinters(pappl_system_t* system) {
  std::set<std::string> names;
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        if (paused(printer)) static_cast<std::set<std::string>*>(data)->insert(papplPrinterGetName(printer));
      },
      &names);
  return names;
}

// Writes the paused file when the set of paused printers changed.
void savePaused(pappl_system_t* system) {
  Service& s = service();
  const std::set<std::string> now = pausedPrinters(system);
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.path.empty() || now == s.pausedSaved) return;
  const std::string tmp = pausedPath(s.path) + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const std::string& name : now) out << name << '\n';
    if (!out) return;
  }
  if (std::rename(tmp.c_str(), pausedPath(s.path).c_str()) == 0) s.pausedSaved = now;
}

bool saveState(pappl_system_t* system, void*) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(service().mu);
    path = service().path;
  }
  cleanStoredTexts(system);
  const bool saved = papplSystemSaveState(system, path.c_str());
  savePaused(system);
  return saved;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- the stop

std::atomic<bool> stopSignalled{false};
struct sigaction papplStopAction {};

void onStopSignal(int sig) {
  stopSignalled = true;
  if (papplStopAction.sa_handler != SIG_DFL && papplStopAction.sa_handler != SIG_IGN) papplStopAction.sa_handler(sig);
}

// PAPPL sets its own handlers when the system starts to run; the keeper's
// first round puts its own in front of them.
void watchStopSignals() {
  struct sigaction ours {};
  ours.sa_handler = onStopSignal;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGTERM, &ours, &papplStopAction);
  sigaction(SIGINT, &ours, nullptr);
}

int activeJobCount(pappl_system_t* system) {
  int count = 0;
  papplSystemIteratePrinters(
      system, [](pappl_printer_t* p, void* data) { *static_cast<int*>(data) += papplPrinterGetNumberOfActiveJobs(p); },
      &count);
  return count;
}

// PAPPL waits up to a minute for active jobs before it stops; they are in
// the state file instead, and a job printing now prints again whole after
// the next start.
void stopNow(pappl_system_t* system, int jobs) {
  papplLog(system, PAPPL_LOGLEVEL_INFO, "Stopping with %d job(s) not done; they print after the next start.", jobs);
  std::thread([system] {
    saveState(system, nullptr);
    _exit(0);
  }).detach();
}

bool serviceRound(pappl_system_t* system, void*) {
  static bool watching = false;
  static bool stopping = false;
  if (!watching) {
    watchStopSignals();
    watching = true;
  }
  if (stopSignalled || papplSystemIsShutdown(system)) {
    // Without active jobs PAPPL's own loop ends now that it wakes up.
    const int jobs = activeJobCount(system);
    if (jobs > 0 && !stopping) {
      stopping = true;
      stopNow(system, jobs);
    }
    return true;
  }
  papplSystemIteratePrinters(system, [](pappl_printer_t* p, void*) { keepQueueOrder(p); }, nullptr);
  savePaused(system);
  return true;
}

}  // namespace

std::string stateFilePath(const char* base) {
  const std::string name = std::string(base) + ".state";
  if (const char* snap = std::getenv("SNAP_COMMON")) {
    if (access(snap, X_OK) == 0) return std::string(snap) + "/" + name;
  } else if (getuid() == 0) {
    return "/var/lib/" + name;
  } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) {
    if (access(xdg, X_OK) == 0) return std::string(xdg) + "/" + name;
  } else if (const char* home = std::getenv("HOME")) {
    const std::string config = std::string(home) + "/.config";
    if (access(config.c_str(), X_OK) == 0 || mkdir(config.c_str(), 0777) == 0) return config + "/" + name;
  }
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/" + base + std::to_string(getuid()) + ".state";
}

std::string defaultSpoolDirectory(const char* base) {
  if (getuid() == 0 && std::getenv("SNAP_COMMON") == nullptr) return std::string("/var/spool/") + base;
  const std::string state = stateFilePath(base);
  return state.substr(0, state.rfind('/') + 1) + base + ".d";
}

void takeOverState(pappl_system_t* system, const std::string& path) {
  Service& s = service();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.path = path;
  }
  const std::string saved = readFile(path);
  if (!saved.empty()) {
    const std::string loading = path + ".load";
    {
      std::ofstream out(loading, std::ios::trunc | std::ios::binary);
      out << requeueInterrupted(saved);
    }
    papplSystemLoadState(system, loading.c_str());
    unlink(loading.c_str());
    cleanStoredTexts(system);
  }
  std::set<std::string> wasPaused;
  {
    std::istringstream in(readFile(pausedPath(path)));
    for (std::string name; std::getline(in, name);)
      if (!name.empty()) wasPaused.insert(name);
  }
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        if (static_cast<std::set<std::string>*>(data)->count(papplPrinterGetName(printer))) papplPrinterPause(printer);
        applyMoves(printer, queueBetweenJobs(activeJobs(printer)));
      },
      &wasPaused);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.pausedSaved = wasPaused;
  }
  papplSystemSetSaveCallback(system, saveState, nullptr);
}

void startServiceTimer(pappl_system_t* system) {
  // The first round comes as soon as the system runs: it puts the stop watch in place.
  papplSystemAddTimerCallback(system, std::time(nullptr), kTimerSeconds, serviceRound, nullptr);
}

QueueTurn::QueueTurn(pappl_printer_t* printer) : printer_(printer) {
  applyMoves(printer_, queueWhilePrinting(activeJobs(printer_)));
}

QueueTurn::~QueueTurn() {
  // This job is still the printing one: the others wait in order behind the oldest.
  std::vector<QueuedJob> others;
  for (const QueuedJob& j : activeJobs(printer_))
    if (j.state != IPP_JSTATE_PROCESSING) others.push_back(j);
  applyMoves(printer_, queueBetweenJobs(others));
}

}  // namespace krv::app
