// What the print job tells the scheduler while it prints, as status lines
// with their line feeds: "PAGE: n 1" for every page as it leaves for the
// printer, counted from the page data itself, and the printer's states
// ("STATE: +reason", "STATE: -reason,...") from what the printer says, so
// that every CUPS client shows the job's progress and the printer's state.
#pragma once

#include <string>
#include <string_view>

#include "pclxl_pages.h"
#include "printer_reasons.h"

namespace krv::filter {

class JobProgress {
 public:
  // Page data just written to the printer stream.
  std::string pagesSent(std::string_view bytes);
  // Text the printer sent (its status messages, the lock replies).
  std::string printerSaid(std::string_view text);
  // True while no page has been seen in page data that could be read.
  bool noPages() const { return !pages_.lost() && pages_.pages() == 0; }
  // However the job ends: the printer states it raised are removed.
  std::string jobEnded();

 private:
  PclXlPageReader pages_;
  PrinterReasons reasons_;
};

}  // namespace krv::filter
