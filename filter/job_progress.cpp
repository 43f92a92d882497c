#include "job_progress.h"

#include <cstdio>

namespace krv::filter {

std::size_t JobProgress::admit(std::string_view bytes) {
  if (pages_.lost()) return 0;
  const std::uint64_t before = pages_.accepted();
  sent_ += pages_.feed(bytes.data(), bytes.size());
  return static_cast<std::size_t>(pages_.accepted() - before);
}

std::string JobProgress::pagesSent() {
  std::string lines = pageLines(told_, sent_ - told_);
  told_ = sent_;
  return lines;
}

std::string JobProgress::refusal() const {
  char line[256];
  std::snprintf(line, sizeof line,
                "DEBUG:[VESK-KRV610MX] the renderer's page data were not understood at byte %llu (%s); "
                "nothing from there on was sent\n",
                static_cast<unsigned long long>(pages_.lostAt()), pages_.lostWhy());
  return line;
}

std::string JobProgress::printerSaid(std::string_view text, std::int64_t nowMs) { return reasons_.feed(text, nowMs); }

std::string JobProgress::printerQuiet(std::int64_t nowMs) { return reasons_.feed({}, nowMs); }

std::string JobProgress::jobEnded() { return reasons_.clear(); }

}  // namespace krv::filter
