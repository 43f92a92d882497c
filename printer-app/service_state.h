// What the service keeps across a stop and a start, and how it stops: jobs
// queued or printing when it stops print after the next start, in the order
// they came; a paused printer stays paused; a stop takes at most a couple of
// seconds, whatever the jobs are doing.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <string_view>
#include <vector>

namespace krv::app {

// ---- pure rules (unit tests call them) ----

// The saved state as it is loaded again: a job that was printing (or stopped
// in the middle) when the service stopped is queued again, to be printed
// whole, with no impressions counted yet.
std::string requeueInterrupted(std::string_view stateText);

// One active job as the queue keeper sees it.
struct QueuedJob {
  int id = 0;
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  bool keptBack = false;  // held by the keeper (not by a user or a hold time)
};

// What the keeper changes so that jobs print in the order they came, while
// PAPPL starts the newest pending job first: jobs to hold and jobs to let go.
struct QueueMoves {
  std::vector<int> hold;
  std::vector<int> release;
};

// Between jobs (`printerFree`: no job printing, printer not paused): every
// waiting job but the oldest is held back; the oldest held back is let go
// once nothing else would start.
QueueMoves queueBetweenJobs(const std::vector<QueuedJob>& jobs);
// While a job prints: every job held back is let go (nothing starts then).
QueueMoves queueWhilePrinting(const std::vector<QueuedJob>& jobs);

// ---- the service ----

// Where PAPPL's main loop keeps the state file of the application `base`
// (the same rules, so a state saved before is found again).
std::string stateFilePath(const char* base);

// The spool folder when none is set: one that outlives the process (PAPPL's
// default is a new one under TMPDIR for every process), beside the state.
std::string defaultSpoolDirectory(const char* base);

// Loads the saved state through requeueInterrupted, pauses the printers that
// were paused, holds the queued jobs back but the oldest, and saves the state
// (with the paused printers) from then on. Called before the system runs.
void takeOverState(pappl_system_t* system, const std::string& path);

// The keeper's timer: the queue order between jobs, the paused printers, and
// a stop (SIGTERM, SIGINT, Shutdown-System) that comes with jobs still queued
// or printing: the state is saved and the process ends within a second or two.
void startServiceTimer(pappl_system_t* system);

// Called by each job's processing at its start and its end (RAII).
class QueueTurn {
 public:
  explicit QueueTurn(pappl_printer_t* printer);
  ~QueueTurn();
  QueueTurn(const QueueTurn&) = delete;
  QueueTurn& operator=(const QueueTurn&) = delete;

 private:
  pappl_printer_t* printer_;
};

}  // namespace krv::app
