// What the printer says (its status messages, the lock replies) becomes
// printer state changes, STATE lines for cupsd. Whatever the text and wherever it is cut, the codes
// found are those of the whole text, and every line is a well-formed
// "STATE: +reason" or "STATE: -reason,..." of the states table's words.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cups_status.h"
#include "fuzz_input.h"
#include "printer_reasons.h"

using namespace krv::filter;

namespace {

bool reasonWord(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

void checkLines(const std::string& lines) {
  std::size_t begin = 0;
  for (std::size_t end; (end = lines.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string_view line = std::string_view(lines).substr(begin, end - begin);
    KRV_FUZZ_CHECK(line.size() > 8 && line.substr(0, 7) == "STATE: " && (line[7] == '+' || line[7] == '-'),
                   "a STATE line");
    std::string_view words = line.substr(8);
    for (std::size_t comma; !words.empty(); words.remove_prefix(comma == std::string_view::npos ? words.size() : comma + 1)) {
      comma = words.find(',');
      KRV_FUZZ_CHECK(reasonWord(words.substr(0, comma)), "reasons are keywords");
      KRV_FUZZ_CHECK(line[7] == '-' || comma == std::string_view::npos, "one reason raised a line");
    }
  }
  KRV_FUZZ_CHECK(begin == lines.size(), "whole lines only");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  krv::fuzz::Input in(data, size);
  const std::size_t step = in.byte() % 17 + 1;
  const std::string_view text = in.rest();

  StatusCodeReader whole;
  const std::vector<int> wholeCodes = whole.feed(text);
  StatusCodeReader pieces;
  std::vector<int> pieceCodes;
  PrinterReasons reasons;
  std::string lines;
  for (std::size_t at = 0; at < text.size(); at += step) {
    const std::string_view piece = text.substr(at, step);
    const std::vector<int> found = pieces.feed(piece);
    pieceCodes.insert(pieceCodes.end(), found.begin(), found.end());
    lines += stateLines(reasons.feed(piece));
  }
  KRV_FUZZ_CHECK(pieceCodes == wholeCodes, "the same codes whatever the cuts");
  for (const int code : wholeCodes) KRV_FUZZ_CHECK(code >= 0, "codes are numbers");
  lines += stateLines(reasons.clear());
  checkLines(lines);
  KRV_FUZZ_CHECK(reasons.clear().empty(), "nothing left raised after the clear");
  return 0;
}
