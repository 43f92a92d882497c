// Printer states told to CUPS: the status codes in the printer's text (its
// own status messages and the lock replies) become printer-state-reasons
// through the table in printer_states.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krv::filter {

// The codes of the "CODE=" items in text that arrives in pieces of any size.
// A code is complete when a byte that is no digit follows it, when it has a
// status code's full length (its digits beyond are not read), or when the
// printer has sent nothing more for kCodeQuietMs: a code whose digits reach
// the end of what has arrived waits for the next piece until then. nowMs is
// a monotonic clock in milliseconds.
inline constexpr std::int64_t kCodeQuietMs = 200;

class StatusCodeReader {
 public:
  std::vector<int> feed(std::string_view text, std::int64_t nowMs = 0);
  // The code held back at the end of the last piece, once the printer has
  // been quiet for kCodeQuietMs (nothing otherwise).
  std::vector<int> quiet(std::int64_t nowMs);

 private:
  std::string held_;
  std::int64_t heldSince_ = 0;
};

// One change of the printer's states: a reason raised, or the reasons
// raised before cleared at once.
struct ReasonChange {
  bool raised = true;
  std::vector<std::string_view> reasons;  // raised: the one reason
};

// Keeps the reasons raised during the job and tells the changes: a reason
// raised when a code raises one that is not set yet, and all of them
// cleared at once when the printer reports a normal state and when the job
// ends.
class PrinterReasons {
 public:
  // The changes for the status codes in the next piece of printer text
  // (none: the printer said nothing more), nowMs as for StatusCodeReader.
  std::vector<ReasonChange> feed(std::string_view text, std::int64_t nowMs = 0);
  // The change that clears every reason still raised (none when none is).
  std::vector<ReasonChange> clear();

 private:
  std::vector<ReasonChange> changesFor(const std::vector<int>& codes);

  StatusCodeReader codes_;
  std::vector<std::string_view> raised_;
};

}  // namespace krv::filter
