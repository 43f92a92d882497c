#include "job_progress.h"

#include <cstdio>

namespace krv::filter {

void JobProgress::pagesSent(std::string_view bytes, krv::job::JobEvents& events) {
  if (pages_.lost()) return;
  const unsigned before = pages_.pages();
  const unsigned count = pages_.feed(bytes.data(), bytes.size());
  for (unsigned n = before + 1; n <= before + count; ++n) events.pageSent(n);
  if (pages_.lost()) {
    char line[128];
    std::snprintf(line, sizeof line, "[VESK-KRV610MX] page data not understood at byte %llu, pages no longer counted",
                  static_cast<unsigned long long>(pages_.lostAt()));
    events.debug(line);
  }
}

void JobProgress::printerSaid(std::string_view text, krv::job::JobEvents& events) {
  tellReasons(reasons_.feed(text), events);
}

void JobProgress::jobEnded(krv::job::JobEvents& events) { tellReasons(reasons_.clear(), events); }

void tellReasons(const std::vector<ReasonChange>& changes, krv::job::JobEvents& events) {
  for (const ReasonChange& c : changes) {
    if (c.raised) {
      events.reasonAdded(c.reasons.front());
    } else {
      events.reasonsRemoved(c.reasons);
    }
  }
}

}  // namespace krv::filter
