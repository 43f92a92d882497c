// What the print job tells while it prints, as events of the job: a page
// for every page as it leaves for the printer, counted from the page data
// itself, and the printer's states (reasons raised and cleared) from what
// the printer says, so that every client shows the job's progress and the
// printer's state.
#pragma once

#include <string_view>

#include "pclxl_pages.h"
#include "print_job.h"
#include "printer_reasons.h"

namespace krv::filter {

class JobProgress {
 public:
  // Page data just written to the printer stream.
  void pagesSent(std::string_view bytes, krv::job::JobEvents& events);
  // Text the printer sent (its status messages, the lock replies).
  void printerSaid(std::string_view text, krv::job::JobEvents& events);
  // True while no page has been seen in page data that could be read.
  bool noPages() const { return !pages_.lost() && pages_.pages() == 0; }
  // However the job ends: the printer states it raised are removed.
  void jobEnded(krv::job::JobEvents& events);

 private:
  PclXlPageReader pages_;
  PrinterReasons reasons_;
};

// The changes of printer states as events, in their order.
void tellReasons(const std::vector<ReasonChange>& changes, krv::job::JobEvents& events);

}  // namespace krv::filter
