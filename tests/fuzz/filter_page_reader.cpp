// The renderer's output as it passes to the printer: the page reader walks it
// in pieces of whatever size the pipe gives, as the gate of the printer
// stream. Whatever the bytes and the cuts, it counts the same pages, admits
// the same bytes and refuses at the same byte as over the whole stream; what
// it admits never holds a UEL outside the closing one, and the PAGE lines it
// makes are well formed.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "job_progress.h"
#include "pclxl_pages.h"
#include "printer_commands.h"

using krv::filter::PclXlPageReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  krv::fuzz::Input in(data, size);
  const std::size_t step = in.byte() % 97 + 1;
  const std::string stream(in.rest());

  PclXlPageReader whole;
  KRV_FUZZ_CHECK(whole.feed(stream.data(), stream.size()) == whole.pages(), "the pages that ended in the feed");
  PclXlPageReader pieces;
  unsigned sum = 0;
  for (std::size_t at = 0; at < stream.size(); at += step)
    sum += pieces.feed(stream.data() + at, std::min(step, stream.size() - at));
  KRV_FUZZ_CHECK(sum == pieces.pages(), "every page told once");
  KRV_FUZZ_CHECK(pieces.pages() == whole.pages(), "the same pages whatever the cuts");
  KRV_FUZZ_CHECK(pieces.lost() == whole.lost(), "lost whatever the cuts");
  KRV_FUZZ_CHECK(pieces.ended() == whole.ended(), "ended whatever the cuts");
  KRV_FUZZ_CHECK(pieces.accepted() == whole.accepted(), "the same bytes admitted whatever the cuts");
  KRV_FUZZ_CHECK(whole.accepted() <= stream.size(), "admits only bytes it was given");
  if (whole.lost()) {
    KRV_FUZZ_CHECK(pieces.lostAt() == whole.lostAt(), "lost at the same item");
    KRV_FUZZ_CHECK(whole.lostAt() < stream.size(), "lost at a byte of the stream");
    KRV_FUZZ_CHECK(std::string_view(pieces.lostWhy()) == whole.lostWhy(), "the same reason whatever the cuts");
  } else {
    KRV_FUZZ_CHECK(whole.accepted() == stream.size(), "all of a stream not refused is admitted");
  }
  // What goes to the printer: the admitted bytes, piece by piece.
  krv::filter::JobProgress gate;
  std::string sent;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    const std::string_view piece = std::string_view(stream).substr(at, step);
    const std::size_t n = gate.admit(piece);
    KRV_FUZZ_CHECK(n <= piece.size(), "admits a prefix of the piece");
    sent.append(piece.substr(0, n));
    if (n < piece.size()) KRV_FUZZ_CHECK(gate.refused(), "a piece cut short only when refused");
  }
  KRV_FUZZ_CHECK(sent.size() == whole.accepted(), "the gate admits what the reader accepts");
  if (whole.ended())
    KRV_FUZZ_CHECK(sent.size() >= krv::cmd::kUel.size() &&
                       sent.compare(sent.size() - krv::cmd::kUel.size(), std::string::npos, krv::cmd::kUel) == 0,
                   "a complete stream ends with its closing UEL");

  const unsigned told = std::min(whole.pages(), 50u);
  const std::string lines = krv::filter::pageLines(3, told);
  std::size_t count = 0, begin = 0;
  for (std::size_t end; (end = lines.find('\n', begin)) != std::string::npos; begin = end + 1, ++count) {
    const std::string line = lines.substr(begin, end - begin);
    KRV_FUZZ_CHECK(line == "PAGE: " + std::to_string(4 + count) + " 1", "one PAGE line a page, in order");
  }
  KRV_FUZZ_CHECK(begin == lines.size() && count == told, "whole lines only");
  return 0;
}
