#include "job_progress.h"

#include <cstdio>
#include <string>

#include "pclxl_pages.h"

namespace krv::filter {

namespace {

PclXlPageReader pageReader;

void say(const std::string& lines) {
  if (!lines.empty()) std::fputs(lines.c_str(), stderr);
}

}  // namespace

void pagesSent(const char* data, std::size_t len) {
  if (pageReader.lost()) return;
  const unsigned before = pageReader.pages();
  say(pageLines(before, pageReader.feed(data, len)));
  if (pageReader.lost())
    std::fprintf(stderr, "DEBUG:[VESK-KRV610MX] page data not understood at byte %llu, pages no longer counted\n",
                 static_cast<unsigned long long>(pageReader.lostAt()));
}

}  // namespace krv::filter
