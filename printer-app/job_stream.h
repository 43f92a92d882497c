// What every document format takes from the PAPPL job: its IPP attributes for
// the settings mapping, and how an invalid PIN ends it.
#pragma once

#include <pappl/pappl.h>

#include "ipp_job.h"

namespace krv::app {

// The job's IPP attributes as the settings mapping takes them.
IppJob ippJobOf(pappl_job_t* job, const pappl_pr_options_t* options);

// The message and reason of an invalid PIN, set on the job; false to abort it.
bool refuseBadPin(pappl_job_t* job);

}  // namespace krv::app
