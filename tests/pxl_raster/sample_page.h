// The sample page of the encoder's tests and benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace krv::test {

// Row y of a page h rows high: white with black rules, gray blocks like
// lines of text and a patch of noise that does not compress.
inline void sampleRow(std::vector<std::uint8_t>& row, unsigned y, unsigned h) {
  const auto w = static_cast<unsigned>(row.size());
  if (y % 97 < 6) {
    std::fill(row.begin(), row.end(), 0);
    return;
  }
  for (unsigned x0 = 0; x0 < w; x0 += 37)
    std::fill(row.begin() + x0, row.begin() + std::min(x0 + 37, w), (x0 / 37 + y / 41) % 11 == 0 ? 100 : 255);
  if (y >= h / 3 && y < h / 3 + h / 10)
    for (unsigned x = w / 4; x < w / 4 + w / 8; ++x) row[x] = static_cast<std::uint8_t>(x * 7 + y * 13);
}

}  // namespace krv::test
