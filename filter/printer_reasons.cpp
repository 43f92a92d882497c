/*
 * Turns printer text that arrives in pieces into changes of printer-state reasons. Each piece
 * passes through the code reader, which joins it to any tail kept from the piece before. The
 * complete codes are then looked up in the state table in order of arrival, so a raise followed by
 * a clear is reported in that order. An empty piece only checks whether a kept tail has waited
 * long enough.
 */
#include "printer_reasons.h"

#include <algorithm>

#include "printer_commands.h"
#include "printer_states.h"

namespace krv::filter {

namespace {

// A status code's full length: the digits the printer sends at most.
constexpr std::size_t kCodeDigits = 5;

bool digit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest end of text that begins the marker ("C", "CO", ...).
std::size_t markerStartAtEnd(std::string_view text) {
  const std::string_view marker = krv::cmd::kCodeMarker;
  // Only a partial marker counts here, since the caller's search has already found whole ones.
  for (std::size_t n = std::min(text.size(), marker.size() - 1); n > 0; --n)
    if (text.substr(text.size() - n) == marker.substr(0, n)) return n;
  return 0;
}

}  // namespace

std::vector<int> StatusCodeReader::feed(std::string_view piece, std::int64_t nowMs) {
  if (piece.empty()) return quiet(nowMs);
  std::string text = std::move(held_);
  held_.clear();
  heldSince_ = nowMs;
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
    const std::size_t first = at + marker.size();
    std::size_t end = first;
    while (end < text.size() && end - first < kCodeDigits && digit(text[end])) ++end;
    const std::size_t digits = end - first;
    // The number may go on in the next piece: "CODE=100" is held, and "23" arriving next completes
    // 10023.
    if (end == text.size() && digits < kCodeDigits) {
      held_ = text.substr(at);
      return codes;
    }
    // A marker without digits gives no code; five digits at most keep stoi within int.
    if (digits > 0) codes.push_back(std::stoi(text.substr(first, digits)));
    pos = end;
  }
}

std::vector<int> StatusCodeReader::quiet(std::int64_t nowMs) {
  std::vector<int> codes;
  if (held_.empty() || nowMs - heldSince_ < kCodeQuietMs) return codes;
  const std::size_t first = krv::cmd::kCodeMarker.size();
  // A held piece of marker alone is dropped, as it carries no number.
  if (held_.size() > first) codes.push_back(std::stoi(held_.substr(first)));
  held_.clear();
  return codes;
}

std::vector<ReasonChange> PrinterReasons::feed(std::string_view text, std::int64_t nowMs) {
  return changesFor(codes_.feed(text, nowMs));
}

std::vector<ReasonChange> PrinterReasons::changesFor(const std::vector<int>& codes) {
  std::vector<ReasonChange> changes;
  for (const int code : codes) {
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
  // The single change takes over the whole list, so later codes can raise the same reasons again.
  std::vector<ReasonChange> changes{{false, std::move(raised_)}};
  raised_.clear();
  return changes;
}

}  // namespace krv::filter
