// Printer states told to CUPS: the status codes in the printer's text (its
// own status messages and the lock replies) become printer-state-reasons
// through the table in printer_states.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krv::filter {

// The codes of the "CODE=" items in text that arrives in pieces of any size.
// An item whose digits reach the end of what has arrived may go on in the
// next piece and waits for it.
class StatusCodeReader {
 public:
  std::vector<int> feed(std::string_view text);

 private:
  std::string held_;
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
  // The changes for the status codes in the next piece of printer text.
  std::vector<ReasonChange> feed(std::string_view text);
  // The change that clears every reason still raised (none when none is).
  std::vector<ReasonChange> clear();

 private:
  StatusCodeReader codes_;
  std::vector<std::string_view> raised_;
};

}  // namespace krv::filter
