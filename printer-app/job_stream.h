// The parts of a job that every document format shares on the printer's
// stream: the job's settings from its IPP attributes, the PIN check, the PJL
// header, the lock query and the trailer.
#pragma once

#include <pappl/pappl.h>

#include <string>

#include "job_settings.h"

namespace krv::app {

// The job's IPP attributes as the settings mapping takes them.
IppJob ippJobOf(pappl_job_t* job, const pappl_pr_options_t* options);

// The PJL header of the job (user, title, times, host, PIN, settings).
std::string jobHeader(pappl_job_t* job, const AppJob& settings);

// The message and reason of an invalid PIN, set on the job; false to abort it.
bool refuseBadPin(pappl_job_t* job);

// Asks the printer with the lock query until it takes the job; false when the
// job was cancelled or the link broke meanwhile.
bool waitForLock(pappl_job_t* job, pappl_device_t* device);

bool sendTrailer(pappl_device_t* device);

}  // namespace krv::app
