// What the filter tells CUPS while a job prints, on standard error: the pages
// that went to the printer ("PAGE:") and the printer's states ("STATE:"), so
// that every CUPS client shows the job's progress and what the printer says.
#pragma once

#include <cstddef>

namespace krv::filter {

// Once, at the start: whatever way the process ends, the printer states it
// raised are removed then.
void startJobProgress();
// Page data just written to the printer stream.
void pagesSent(const char* data, std::size_t len);
// Text the printer sent on the back channel.
void printerSaid(const char* text, std::size_t len);

}  // namespace krv::filter
