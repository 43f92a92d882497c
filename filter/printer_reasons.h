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

// Keeps the reasons raised during the job and writes the lines that change
// them: "STATE: +reason" when a code raises one that is not set yet, and one
// "STATE: -reason,..." line that removes them all when the printer reports a
// normal state and when the job ends.
class PrinterReasons {
 public:
  // The STATE lines for the status codes in the next piece of printer text.
  std::string feed(std::string_view text);
  // The line that removes every reason still raised ("" when none is).
  std::string clear();

 private:
  StatusCodeReader codes_;
  std::vector<std::string_view> raised_;
};

}  // namespace krv::filter
