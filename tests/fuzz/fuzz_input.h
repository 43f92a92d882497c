// Helpers of the fuzz targets: an input taken apart into fields, and the
// check that stops a run when an invariant does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define KRV_FUZZ_CHECK(cond, what)                                                          \
  do {                                                                                      \
    if (!(cond)) {                                                                          \
      std::fprintf(stderr, "invariant broken at %s:%d: %s (%s)\n", __FILE__, __LINE__, what, \
                   #cond);                                                                  \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

namespace krv::fuzz {

// Fields separated by NUL bytes, and single bytes that choose among table rows.
// Inputs of several fields are written as "field\0field\0...".
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The text up to the next NUL byte (or the end); the NUL is consumed.
  std::string_view field() {
    const std::size_t nul = rest_.find('\0');
    const std::string_view f = rest_.substr(0, nul);
    rest_.remove_prefix(nul == std::string_view::npos ? rest_.size() : nul + 1);
    return f;
  }

  // The next byte, 0 once the input is used up.
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // A row of a table, chosen by the next byte.
  template <typename T, std::size_t N>
  const T& pick(const T (&rows)[N]) {
    return rows[byte() % N];
  }

  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

inline bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace krv::fuzz
