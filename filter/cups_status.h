// The CUPS front end's side of the job's events: each one as the status line
// cupsd reads on a filter's standard error ("INFO:", "ERROR:", "DEBUG:",
// "PAGE:", "STATE:"), with its line feed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "print_job.h"
#include "printer_reasons.h"

namespace krv::filter {

// "STATE: +reason" and "STATE: -reason,reason..." lines.
std::string stateAddedLine(std::string_view reason);
std::string stateRemovedLine(const std::vector<std::string_view>& reasons);
// The lines of a run of printer state changes, in their order.
std::string stateLines(const std::vector<ReasonChange>& changes);

// A channel whose events become status lines, handed to writeLines one line
// at a time. The printer-stream half is left to the channel that derives.
class CupsStatusLines : public krv::job::PrinterChannel {
 public:
  void stateMessage(std::string_view text) override;
  void error(std::string_view text) override;
  void debug(std::string_view text) override;
  void logNote(std::string_view text) override;
  void pageSent(unsigned page) override;
  void reasonAdded(std::string_view reason) override;
  void reasonsRemoved(const std::vector<std::string_view>& reasons) override;

 protected:
  virtual void writeLines(std::string_view lines) = 0;

 private:
  void line(std::string_view prefix, std::string_view text);
};

}  // namespace krv::filter
