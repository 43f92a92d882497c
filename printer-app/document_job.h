// PDF and PostScript jobs: the print job library with Ghostscript, exactly as
// the CUPS filter prints, on the application's device.
#pragma once

#include <pappl/pappl.h>

namespace krv::app {

void addDocumentFilters(pappl_system_t* system);

}  // namespace krv::app
