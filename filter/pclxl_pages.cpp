/*
 * Follows a PCL XL stream to count finished pages and to stop at the first byte it does not
 * understand. feed drives a state machine: text checks the language switch, the stream header and
 * the closing UEL, while item and op handle the binary session between them. Lengths are read so
 * that data can be skipped without being interpreted. The state lives in members, so the stream
 * may be cut anywhere between calls, and once lost the reader takes nothing more.
 */
#include "pclxl_pages.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "pcl_xl.h"
#include "printer_commands.h"

namespace krv::filter {

namespace {

constexpr unsigned char kEsc = 0x1B;
// The stream header line that starts the binary part: the binding, ')'
// little-endian or '(' big-endian, then this text, then class, revision
// and a comment up to the line feed.
constexpr unsigned char kLittleEndianBinding = ')';
constexpr unsigned char kBigEndianBinding = '(';
constexpr std::string_view kHeaderText = " HP-PCL XL;";
// Longest stream header line taken (the renderer's is about 70 bytes).
constexpr std::uint64_t kMaxHeaderLine = 512;

// Sizes of the six scalar data types ubyte, uint16, uint32, sint16, sint32,
// real32; their arrays, xy pairs and boxes follow the same order.
constexpr unsigned kScalarSize[6] = {1, 2, 4, 2, 4, 4};
constexpr unsigned char kLastScalar = 0xC5, kFirstXy = 0xD0, kLastXy = 0xD5, kFirstBox = 0xE0, kLastBox = 0xE5,
                        kLastArray = 0xCD;
constexpr unsigned char kFirstOperator = 0x41, kLastOperator = 0xBF;

bool whiteSpace(unsigned char c) { return c == 0x00 || (c >= 0x09 && c <= 0x0D) || c == 0x20; }

}  // namespace

// offset_ still counts only the bytes before the refused one, so lostAt_ is that byte's position
// from zero; feed leaves its loop before advancing.
void PclXlPageReader::lose(const char* why) {
  mode_ = Mode::Lost;
  lostAt_ = offset_;
  lostWhy_ = why;
}

// Prepares the Length state to collect a count of the given width in bytes; elementSize later
// turns that count into a number of bytes to skip.
void PclXlPageReader::startLength(unsigned bytes, unsigned elementSize) {
  lengthBytes_ = bytes;
  lengthShift_ = 0;
  length_ = 0;
  elementSize_ = elementSize;
  mode_ = Mode::Length;
}

// An operator; its data, if any, comes as items of its own.
void PclXlPageReader::op(unsigned char tag) {
  if (tag == krv::xl::kBeginSession) {
    if (session_ != Session::Before) return lose("a second BeginSession");
    session_ = Session::Open;
    return;
  }
  if (session_ != Session::Open) return lose("an operator outside the session");
  if (tag == krv::xl::kEndPage) ++pages_;
  if (tag == krv::xl::kEndSession) {
    session_ = Session::Ended;
    mode_ = Mode::Closing;
    // HeaderRest leaves its byte count in matched_, and Closing uses matched_ as an index into the
    // UEL, so it must restart at 0.
    matched_ = 0;
  }
}

void PclXlPageReader::item(unsigned char tag) {
  if (whiteSpace(tag)) return;
  if (tag >= kFirstOperator && tag <= kLastOperator) return op(tag);
  auto skip = [this](std::uint64_t n) {
    skip_ = n;
    mode_ = Mode::Skip;
  };
  if (tag >= krv::xl::kUbyte && tag <= kLastScalar) return skip(kScalarSize[tag - krv::xl::kUbyte]);
  if (tag >= kFirstXy && tag <= kLastXy) return skip(2 * kScalarSize[tag - kFirstXy]);
  if (tag >= kFirstBox && tag <= kLastBox) return skip(4 * kScalarSize[tag - kFirstBox]);
  // An array is a tag, a count type, the count, then the elements: a uint16 array with a ubyte
  // count of 3 passes through LengthTag and Length, then skips 3 * 2 = 6 bytes.
  if (tag >= krv::xl::kUbyteArray && tag <= kLastArray) {
    elementSize_ = kScalarSize[tag - krv::xl::kUbyteArray];
    mode_ = Mode::LengthTag;
    return;
  }
  switch (tag) {
    case krv::xl::kAttrUbyte: return skip(1);
    case krv::xl::kAttrUint16: return skip(2);
    case krv::xl::kDataLength: return startLength(4, 1);      // embedded data, 32-bit size
    case krv::xl::kDataLengthByte: return startLength(1, 1);  // embedded data, one-byte size
    case kEsc: return lose("a UEL or escape inside the PCL XL session");
    default: return lose("an item that is no PCL XL item");
  }
}

// The text before the items: the language switch and the stream header line.
void PclXlPageReader::text(unsigned char c) {
  static constexpr std::string_view kEnter = krv::cmd::kEnterPclXl;
  switch (mode_) {
    case Mode::Enter:
      if (c != static_cast<unsigned char>(kEnter[matched_])) return lose("no \"@PJL ENTER LANGUAGE = PCLXL\" line");
      if (++matched_ == kEnter.size()) {
        mode_ = Mode::HeaderStart;
        matched_ = 0;
      }
      return;
    case Mode::HeaderStart:
      // Position 0 is the binding byte, so the text is compared from matched_ - 1 and this state
      // is complete after 1 + 11 = 12 bytes.
      if (matched_ == 0) {
        if (c != kLittleEndianBinding && c != kBigEndianBinding) return lose("no PCL XL stream header");
        bigEndian_ = c == kBigEndianBinding;
      } else if (c != static_cast<unsigned char>(kHeaderText[matched_ - 1])) {
        return lose("no PCL XL stream header");
      }
      if (++matched_ == kHeaderText.size() + 1) {
        mode_ = Mode::HeaderRest;
        matched_ = 0;
      }
      return;
    case Mode::HeaderRest:
      if (c == '\n') {
        mode_ = Mode::Item;
      } else if (c == kEsc) {
        lose("an escape in the stream header");
      } else if (++matched_ > kMaxHeaderLine) {
        lose("a stream header line too long");
      }
      return;
    case Mode::Closing:
      if (c != static_cast<unsigned char>(krv::cmd::kUel[matched_])) return lose("bytes after the end of the session");
      if (++matched_ == krv::cmd::kUel.size()) mode_ = Mode::Done;
      return;
    case Mode::Done: return lose("bytes after the end of the PCL XL stream");
    default: return;
  }
}

unsigned PclXlPageReader::feed(const char* data, std::size_t len) {
  const unsigned before = pages_;
  std::size_t i = 0;
  while (i < len && mode_ != Mode::Lost) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    switch (mode_) {
      case Mode::Item:
        item(c);
        break;
      case Mode::Skip: {
        // Takes as much as this buffer holds and leaves the rest in skip_ for the next call.
        // Skipped bytes never reach item, so a data byte that equals the EndPage tag is not
        // counted as a page.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, len - i));
        skip_ -= n;
        offset_ += n;
        i += n;
        if (skip_ == 0) mode_ = Mode::Item;
        // offset_ and i have already moved past the skipped bytes; the shared step below would
        // count one too many.
        continue;
      }
      case Mode::LengthTag:
        if (c == krv::xl::kUbyte || c == krv::xl::kUint16) {  // the element count
          startLength(c == krv::xl::kUbyte ? 1 : 2, elementSize_);
        } else {
          lose("an array size that is neither ubyte nor uint16");
        }
        break;
      case Mode::Length:
        if (bigEndian_) {
          length_ = (length_ << 8) | c;
        } else {
          // Low byte first: 0x2C and then 0x01 give 0x2C + (0x01 << 8) = 300.
          length_ |= static_cast<std::uint64_t>(c) << lengthShift_;
          lengthShift_ += 8;
        }
        if (--lengthBytes_ == 0) {
          skip_ = length_ * elementSize_;
          // An empty array or data block has nothing to skip, so the next byte already starts an
          // item.
          mode_ = skip_ > 0 ? Mode::Skip : Mode::Item;
        }
        break;
      default:
        text(c);
        break;
    }
    if (mode_ == Mode::Lost) break;
    ++offset_;
    ++i;
  }
  return pages_ - before;
}

// first is the number of pages before these: pageLines(4, 2) gives lines for pages 5 and 6, and a
// count of 0 gives an empty string.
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
