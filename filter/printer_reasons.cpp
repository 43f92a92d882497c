#include "printer_reasons.h"

#include <algorithm>

#include "printer_commands.h"
#include "printer_states.h"

namespace krv::filter {

namespace {

// More digits than any status code has: not a code.
constexpr std::size_t kMaxCodeDigits = 9;

bool digit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest end of text that begins the marker ("C", "CO", ...).
std::size_t markerStartAtEnd(std::string_view text) {
  const std::string_view marker = krv::cmd::kCodeMarker;
  for (std::size_t n = std::min(text.size(), marker.size() - 1); n > 0; --n)
    if (text.substr(text.size() - n) == marker.substr(0, n)) return n;
  return 0;
}

}  // namespace

std::vector<int> StatusCodeReader::feed(std::string_view piece) {
  std::string text = std::move(held_);
  held_.clear();
  text.append(piece);
  const std::string_view marker = krv::cmd::kCodeMarker;
  std::vector<int> codes;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find(marker, pos);
    if (at == std::string::npos) {
      held_ = text.substr(text.size() - markerStartAtEnd(std::string_view(text).substr(pos)));
      return codes;
    }
    std::size_t end = at + marker.size();
    while (end < text.size() && digit(text[end])) ++end;
    const std::size_t digits = end - at - marker.size();
    if (end == text.size() && digits <= kMaxCodeDigits) {
      held_ = text.substr(at);
      return codes;
    }
    if (digits > 0 && digits <= kMaxCodeDigits) codes.push_back(std::stoi(text.substr(at + marker.size(), digits)));
    pos = end;
  }
}

std::vector<ReasonChange> PrinterReasons::feed(std::string_view text) {
  std::vector<ReasonChange> changes;
  for (const int code : codes_.feed(text)) {
    const krv::states::CodeState state = krv::states::stateOfCode(code);
    if (state.effect == krv::states::Effect::Clear) {
      for (ReasonChange& c : clear()) changes.push_back(std::move(c));
    } else if (state.effect == krv::states::Effect::Raise &&
               std::find(raised_.begin(), raised_.end(), state.reason) == raised_.end()) {
      raised_.push_back(state.reason);
      changes.push_back({true, {state.reason}});
    }
  }
  return changes;
}

std::vector<ReasonChange> PrinterReasons::clear() {
  if (raised_.empty()) return {};
  std::vector<ReasonChange> changes{{false, std::move(raised_)}};
  raised_.clear();
  return changes;
}

}  // namespace krv::filter
