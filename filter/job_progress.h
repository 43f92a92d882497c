// What the print job tells the scheduler while it prints, as status lines
// with their line feeds: "PAGE: n 1" for every page as it leaves for the
// printer, counted from the page data itself, and the printer's states
// ("STATE: +reason", "STATE: -reason,...") from what the printer says, so
// that every CUPS client shows the job's progress and the printer's state.
// The page data pass its gate here first: only what it admits is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pclxl_pages.h"
#include "printer_reasons.h"

namespace krv::filter {

class JobProgress {
 public:
  // The next page data on their way to the printer: how many of them, from
  // the first, may be sent. Fewer than all once the stream is refused.
  std::size_t admit(std::string_view bytes);
  // The PAGE lines of the pages that ended in what was admitted and sent.
  std::string pagesSent();
  // Whether the page data were refused, and the DEBUG line that tells why.
  bool refused() const { return pages_.lost(); }
  std::string refusal() const;
  // Text the printer sent (its status messages, the lock replies); nowMs:
  // a monotonic clock in milliseconds.
  std::string printerSaid(std::string_view text, std::int64_t nowMs);
  // Nothing more came from the printer: a code it sent last is complete
  // once it has sent nothing for a while.
  std::string printerQuiet(std::int64_t nowMs);
  // True while no page has been seen in page data that could be read.
  bool noPages() const { return !pages_.lost() && pages_.pages() == 0; }
  // However the job ends: the printer states it raised are removed.
  std::string jobEnded();

 private:
  PclXlPageReader pages_;
  unsigned told_ = 0;  // pages told to the scheduler
  unsigned sent_ = 0;  // pages that ended in the data admitted
  PrinterReasons reasons_;
};

}  // namespace krv::filter
