// What one client can make the printer application do: how long a job may
// take, how many jobs may wait, how long a Create-Job waits for its
// document, how large an image may be.
#pragma once

#include <pappl/pappl.h>

#include "client_limits.h"

namespace krv::app {

// The limits from the server's settings, the image bounds, the bounded PNG
// reader, and the timer that ends jobs past their limits.
void setUpJobLimits(pappl_system_t* system, int numOptions, cups_option_t* options);
// The limits on a printer (a new one), on every printer (after the state is read).
void applyJobLimits(pappl_printer_t* printer);
void applyJobLimits(pappl_system_t* system);

// Whether the job has run past job-time-limit: its print run then ends as
// after a cancel (the printer gets the trailer) and the job is aborted.
bool pastTimeLimit(pappl_job_t* job);
// Marks the job aborted by the time limit (message and reason); false.
bool abortAtTimeLimit(pappl_job_t* job);

}  // namespace krv::app
