#include "pclxl_pages.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "pcl_xl.h"

namespace krv::filter {

namespace {

constexpr unsigned char kUelStart = 0x1B;
// The stream header line that starts the binary part, by byte order:
// ')' little-endian, '(' big-endian.
constexpr std::string_view kLittleEndianHeader = ") HP-PCL XL;";
constexpr std::string_view kBigEndianHeader = "( HP-PCL XL;";

// Sizes of the six scalar data types ubyte, uint16, uint32, sint16, sint32,
// real32; their arrays, xy pairs and boxes follow the same order.
constexpr unsigned kScalarSize[6] = {1, 2, 4, 2, 4, 4};

bool whiteSpace(unsigned char c) { return c == 0x00 || (c >= 0x09 && c <= 0x0D) || c == 0x20; }

}  // namespace

void PclXlPageReader::lose() {
  mode_ = Mode::Lost;
  lostAt_ = offset_;
}

void PclXlPageReader::startLength(unsigned bytes, unsigned elementSize) {
  lengthBytes_ = bytes;
  lengthShift_ = 0;
  length_ = 0;
  elementSize_ = elementSize;
  mode_ = Mode::Length;
}

void PclXlPageReader::item(unsigned char tag) {
  if (whiteSpace(tag)) return;
  if (tag >= 0x41 && tag <= 0xBF) {  // an operator; its data, if any, comes as items of its own
    if (tag == krv::xl::kEndPage) ++pages_;
    return;
  }
  auto skip = [this](std::uint64_t n) {
    skip_ = n;
    mode_ = Mode::Skip;
  };
  if (tag >= krv::xl::kUbyte && tag <= 0xC5) return skip(kScalarSize[tag - krv::xl::kUbyte]);
  if (tag >= 0xD0 && tag <= 0xD5) return skip(2 * kScalarSize[tag - 0xD0]);
  if (tag >= 0xE0 && tag <= 0xE5) return skip(4 * kScalarSize[tag - 0xE0]);
  if (tag >= krv::xl::kUbyteArray && tag <= 0xCD) {
    elementSize_ = kScalarSize[tag - krv::xl::kUbyteArray];
    mode_ = Mode::LengthTag;
    return;
  }
  switch (tag) {
    case krv::xl::kAttrUbyte: return skip(1);
    case krv::xl::kAttrUint16: return skip(2);
    case krv::xl::kDataLength: return startLength(4, 1);      // embedded data, 32-bit size
    case krv::xl::kDataLengthByte: return startLength(1, 1);  // embedded data, one-byte size
    case kUelStart:                  // back to PJL
      mode_ = Mode::Text;
      line_.assign(1, static_cast<char>(tag));
      return;
    default: lose();
  }
}

unsigned PclXlPageReader::feed(const char* data, std::size_t len) {
  const unsigned before = pages_;
  std::size_t i = 0;
  while (i < len && mode_ != Mode::Lost) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    switch (mode_) {
      case Mode::Text:
        if (c == '\n') {
          if (line_.compare(0, kLittleEndianHeader.size(), kLittleEndianHeader) == 0) {
            bigEndian_ = false;
            mode_ = Mode::Item;
          } else if (line_.compare(0, kBigEndianHeader.size(), kBigEndianHeader) == 0) {
            bigEndian_ = true;
            mode_ = Mode::Item;
          }
          line_.clear();
        } else if (line_.size() < kLittleEndianHeader.size()) {
          line_ += static_cast<char>(c);
        }
        break;
      case Mode::Item:
        item(c);
        break;
      case Mode::Skip: {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, len - i));
        skip_ -= n;
        offset_ += n;
        i += n;
        if (skip_ == 0) mode_ = Mode::Item;
        continue;
      }
      case Mode::LengthTag:
        if (c == krv::xl::kUbyte || c == krv::xl::kUint16) {  // the element count
          startLength(c == krv::xl::kUbyte ? 1 : 2, elementSize_);
        } else {
          lose();
        }
        break;
      case Mode::Length:
        if (bigEndian_) {
          length_ = (length_ << 8) | c;
        } else {
          length_ |= static_cast<std::uint64_t>(c) << lengthShift_;
          lengthShift_ += 8;
        }
        if (--lengthBytes_ == 0) {
          skip_ = length_ * elementSize_;
          mode_ = skip_ > 0 ? Mode::Skip : Mode::Item;
        }
        break;
      case Mode::Lost:
        break;
    }
    ++offset_;
    ++i;
  }
  return pages_ - before;
}

std::string pageLines(unsigned first, unsigned count) {
  std::string lines;
  for (unsigned n = first + 1; n <= first + count; ++n) {
    char line[32];
    std::snprintf(line, sizeof line, "PAGE: %u 1\n", n);
    lines += line;
  }
  return lines;
}

}  // namespace krv::filter
