#include "job_progress.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pclxl_pages.h"
#include "printer_reasons.h"

namespace krv::filter {

namespace {

PclXlPageReader pageReader;
PrinterReasons reasons;

void say(const std::string& lines) {
  if (!lines.empty()) std::fputs(lines.c_str(), stderr);
}

extern "C" void clearReasonsAtExit() { say(reasons.clear()); }

}  // namespace

void startJobProgress() { std::atexit(clearReasonsAtExit); }

void pagesSent(const char* data, std::size_t len) {
  if (pageReader.lost()) return;
  const unsigned before = pageReader.pages();
  say(pageLines(before, pageReader.feed(data, len)));
  if (pageReader.lost())
    std::fprintf(stderr, "DEBUG:[VESK-KRV610MX] page data not understood at byte %llu, pages no longer counted\n",
                 static_cast<unsigned long long>(pageReader.lostAt()));
}

void printerSaid(const char* text, std::size_t len) { say(reasons.feed(std::string_view(text, len))); }

}  // namespace krv::filter
