// What the filter tells CUPS while a job prints, on standard error: the pages
// that went to the printer ("PAGE:"), so that every CUPS client shows the
// job's progress.
#pragma once

#include <cstddef>

namespace krv::filter {

// Page data just written to the printer stream.
void pagesSent(const char* data, std::size_t len);

}  // namespace krv::filter
