/*
 * Builds the status text of job events from a prefix and the caller's words and hands each
 * finished line to writeLines, while stateLines joins a run of reason changes into one string
 * without writing it.
 */
#include "cups_status.h"

#include "pclxl_pages.h"

namespace krv::filter {

std::string stateAddedLine(std::string_view reason) { return "STATE: +" + std::string(reason) + "\n"; }

std::string stateRemovedLine(const std::vector<std::string_view>& reasons) {
  std::string line = "STATE: -";
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) line += ',';
    line += reasons[i];
  }
  return line + "\n";
}

std::string stateLines(const std::vector<ReasonChange>& changes) {
  std::string lines;
  // A raised change must hold at least one reason, since front() of an empty vector is undefined;
  // only that first one is used, while a removal lists them all.
  for (const ReasonChange& c : changes) lines += c.raised ? stateAddedLine(c.reasons.front()) : stateRemovedLine(c.reasons);
  return lines;
}

void CupsStatusLines::line(std::string_view prefix, std::string_view text) {
  std::string l;
  l.reserve(prefix.size() + text.size() + 1);
  l.append(prefix).append(text).push_back('\n');
  writeLines(l);
}

void CupsStatusLines::stateMessage(std::string_view text) { line("INFO:", text); }
void CupsStatusLines::error(std::string_view text) { line("ERROR:", text); }
void CupsStatusLines::debug(std::string_view text) { line("DEBUG:", text); }
// cupsd logs a line without a prefix as a debug line.
void CupsStatusLines::logNote(std::string_view text) { line({}, text); }
// Pages count from 1, but pageLines takes the number of pages before: page 3 becomes pageLines(2,
// 1), "PAGE: 3 1".
void CupsStatusLines::pageSent(unsigned page) { writeLines(pageLines(page - 1, 1)); }
void CupsStatusLines::reasonAdded(std::string_view reason) { writeLines(stateAddedLine(reason)); }
void CupsStatusLines::reasonsRemoved(const std::vector<std::string_view>& reasons) {
  writeLines(stateRemovedLine(reasons));
}

}  // namespace krv::filter
