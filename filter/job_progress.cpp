#include "job_progress.h"

#include <cstdio>

namespace krv::filter {

std::string JobProgress::pagesSent(std::string_view bytes) {
  if (pages_.lost()) return {};
  const unsigned before = pages_.pages();
  std::string lines = pageLines(before, pages_.feed(bytes.data(), bytes.size()));
  if (pages_.lost()) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "DEBUG:[VESK-KRV610MX] page data not understood at byte %llu, pages no longer counted\n",
                  static_cast<unsigned long long>(pages_.lostAt()));
    lines += line;
  }
  return lines;
}

std::string JobProgress::printerSaid(std::string_view text) { return reasons_.feed(text); }

std::string JobProgress::jobEnded() { return reasons_.clear(); }

}  // namespace krv::filter
