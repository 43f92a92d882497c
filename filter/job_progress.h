// What the print job tells while it prints, as events of the job: a page
// for every page as it leaves for the printer, counted from the page data
// itself, and the printer's states (reasons raised and cleared) from what
// the printer says, so that every client shows the job's progress and the
// printer's state. The page data pass their gate here first: only what it
// admits is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pclxl_pages.h"
#include "print_job.h"
#include "printer_reasons.h"

namespace krv::filter {

class JobProgress {
 public:
  // The next page data on their way to the printer: how many of them, from
  // the first, may be sent. Fewer than all once the stream is refused.
  std::size_t admit(std::string_view bytes);
  // The pages that ended in what was admitted, once it has been sent.
  void pagesSent(krv::job::JobEvents& events);
  // Whether the page data were refused, and the debug line that tells why.
  bool refused() const { return pages_.lost(); }
  std::string refusal() const;
  // Text the printer sent (its status messages, the lock replies); nowMs:
  // a monotonic clock in milliseconds. Empty text: nothing more came, so a
  // code the printer sent last is complete once it has been quiet a while.
  void printerSaid(std::string_view text, std::int64_t nowMs, krv::job::JobEvents& events);
  // True while no page has been seen in page data that could be read.
  bool noPages() const { return !pages_.lost() && pages_.pages() == 0; }
  // However the job ends: the printer states it raised are removed.
  void jobEnded(krv::job::JobEvents& events);

 private:
  PclXlPageReader pages_;
  unsigned told_ = 0;  // pages told
  PrinterReasons reasons_;
};

// The changes of printer states as events, in their order.
void tellReasons(const std::vector<ReasonChange>& changes, krv::job::JobEvents& events);

}  // namespace krv::filter
