/*
 * Lets the page reader decide how much page data may leave, and turns its page count and the
 * printer's reason changes into job events. A caller admits bytes, sends them, and then calls
 * pagesSent.
 */
#include "job_progress.h"

#include <cstdio>

namespace krv::filter {

std::size_t JobProgress::admit(std::string_view bytes) {
  if (pages_.lost()) return 0;
  const std::uint64_t before = pages_.accepted();
  pages_.feed(bytes.data(), bytes.size());
  // The reader can stop inside the buffer, so the growth of its running count, not bytes.size(),
  // tells how much to send.
  return static_cast<std::size_t>(pages_.accepted() - before);
}

void JobProgress::pagesSent(krv::job::JobEvents& events) {
  // The reader sees only the data admitted: its pages are the pages sent.
  for (unsigned n = told_ + 1; n <= pages_.pages(); ++n) events.pageSent(n);
  // With told_ at 2 and 4 pages read, events 3 and 4 go out; remembering 4 keeps the next call
  // from repeating them.
  told_ = pages_.pages();
}

std::string JobProgress::refusal() const {
  char line[256];
  std::snprintf(line, sizeof line,
                "[VESK-KRV610MX] the renderer's page data were not understood at byte %llu (%s); "
                "nothing from there on was sent",
                static_cast<unsigned long long>(pages_.lostAt()), pages_.lostWhy());
  return line;
}

void JobProgress::printerSaid(std::string_view text, std::int64_t nowMs, krv::job::JobEvents& events) {
  tellReasons(reasons_.feed(text, nowMs), events);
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
