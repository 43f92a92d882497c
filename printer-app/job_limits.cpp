/*
 * Keeps the limits in one shared object that setUpJobLimits fills from the server's options and
 * the later checks read. A timer then walks the printers, puts the active-job limit back where it
 * differs, and cancels jobs whose document never came. A job's running time is not watched by that
 * timer: the code that runs the job asks pastTimeLimit, and abortAtTimeLimit records the result.
 * Until setUpJobLimits has run, the checks work with the defaults of JobLimits.
 */
#include "job_limits.h"

#include <ctime>
#include <string>
#include <vector>

#include "image_filter.h"

namespace krv::app {

namespace {

constexpr int kLimitCheckSeconds = 1;
// No setting takes a limit beyond a week or a queue beyond this.
constexpr long kLongestLimitSeconds = 7 * 24 * 3600;
constexpr long kMostActiveJobs = 100000;

JobLimits limits;

// State of one timer pass: the time is read once, so the jobs of a pass are measured against the
// same moment.
struct JobCheck {
  std::time_t now;
  std::vector<int> abandoned;  // ids of jobs that never got their document
};

void checkJob(pappl_job_t* job, void* data) {
  auto* check = static_cast<JobCheck*>(data);
  // A null filename means no document has been spooled. The comparison is strict: with a limit of
  // 60, a job 60 seconds old stays and one of 61 is listed.
  if (papplJobGetState(job) != IPP_JSTATE_PROCESSING && papplJobGetFilename(job) == nullptr &&
      check->now - papplJobGetTimeCreated(job) > limits.documentWaitSeconds)
    check->abandoned.push_back(papplJobGetID(job));
}

void limitPrinter(pappl_printer_t* printer, void*) {
  // Set only on a difference, since the timer comes here every second.
  if (papplPrinterGetMaxActiveJobs(printer) != limits.maxActiveJobs)
    papplPrinterSetMaxActiveJobs(printer, static_cast<int>(limits.maxActiveJobs));
}

// Cancelling takes the printer's lock, which the walk over its jobs holds.
void checkPrinter(pappl_printer_t* printer, void* data) {
  limitPrinter(printer, nullptr);
  auto* check = static_cast<JobCheck*>(data);
  check->abandoned.clear();
  // Starts at the first job, with 0 for no limit on how many are visited.
  papplPrinterIterateActiveJobs(printer, checkJob, data, 1, 0);
  for (const int id : check->abandoned) {
    // Looked up again by id, because a job may have gone since the walk ended.
    pappl_job_t* job = papplPrinterFindJob(printer, id);
    if (job == nullptr) continue;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "No document after %ld s: the job is ended.", limits.documentWaitSeconds);
    papplJobSetMessage(job, "No document came within %ld seconds.", limits.documentWaitSeconds);
    papplJobCancel(job);
  }
}

bool checkLimits(pappl_system_t* system, void*) {
  JobCheck check{std::time(nullptr), {}};
  papplSystemIteratePrinters(system, checkPrinter, &check);
  // True keeps the timer repeating; false would remove it.
  return true;
}

}  // namespace

void setUpJobLimits(pappl_system_t* system, int numOptions, cups_option_t* options) {
  limits.jobTimeLimitSeconds = limitSetting(cupsGetOption("job-time-limit", numOptions, options),
                                            limits.jobTimeLimitSeconds, 1, kLongestLimitSeconds);
  limits.maxActiveJobs = limitSetting(cupsGetOption("max-active-jobs", numOptions, options), limits.maxActiveJobs, 1,
                                      kMostActiveJobs);
  limits.documentWaitSeconds = limitSetting(cupsGetOption("document-wait-limit", numOptions, options),
                                            limits.documentWaitSeconds, 1, kLongestLimitSeconds);
  // PAPPL's own JPEG reader checks these before it decodes.
  papplSystemSetMaxImageSize(system, kMaxImageBytes, static_cast<int>(kMaxImageLongSide),
                             static_cast<int>(kMaxImageLongSide));
  useBoundedImageReaders(system);
  papplSystemAddTimerCallback(system, 0, kLimitCheckSeconds, checkLimits, nullptr);
}


void applyJobLimits(pappl_system_t* system) { papplSystemIteratePrinters(system, limitPrinter, nullptr); }

void applyJobLimits(pappl_printer_t* printer) { limitPrinter(printer, nullptr); }

bool pastTimeLimit(pappl_job_t* job) {
  // Zero until processing starts, so a job that is still waiting is not past its limit.
  const std::time_t started = papplJobGetTimeProcessed(job);
  return started > 0 && std::time(nullptr) - started >= limits.jobTimeLimitSeconds;
}

bool abortAtTimeLimit(pappl_job_t* job) {
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job ran past its time limit (%ld s).", limits.jobTimeLimitSeconds);
  papplJobSetMessage(job, "Aborted: the job ran past its time limit of %ld seconds.", limits.jobTimeLimitSeconds);
  papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
  return false;
}

}  // namespace krv::app
