// Pages of the renderer's output as it passes to the printer.
//
// The reader walks the stream in pieces of any size: the PJL lines before the
// PCL XL part line by line, then every PCL XL item by its own length (data
// type tags with their values and arrays, attribute tags, embedded data), so
// a byte inside image data is never taken for an operator. Each EndPage
// operator ends a page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace krv::filter {

class PclXlPageReader {
 public:
  // Walks the next bytes of the stream; returns the pages that ended in them.
  unsigned feed(const char* data, std::size_t len);

  unsigned pages() const { return pages_; }
  // An item that is no PCL XL item: from there on nothing is counted.
  bool lost() const { return mode_ == Mode::Lost; }
  // Offset of that item in the stream.
  std::uint64_t lostAt() const { return lostAt_; }

 private:
  enum class Mode {
    Text,         // PJL lines, up to the PCL XL stream header line
    Item,         // the tag of the next PCL XL item
    Skip,         // value or data bytes of the current item
    Length,       // the bytes of a length (array size, embedded data size)
    LengthTag,    // the data type of an array's size
    Lost,
  };

  void item(unsigned char tag);
  void startLength(unsigned bytes, unsigned elementSize);
  void lose();

  Mode mode_ = Mode::Text;
  std::string line_;           // the start of the current text line
  bool bigEndian_ = false;
  std::uint64_t skip_ = 0;     // bytes left to skip
  unsigned lengthBytes_ = 0;   // bytes of the length still to come
  unsigned lengthShift_ = 0;   // little-endian: position of the next length byte
  std::uint64_t length_ = 0;
  unsigned elementSize_ = 1;   // the length counts elements of this size
  unsigned pages_ = 0;
  std::uint64_t offset_ = 0;   // stream offset of the byte being read
  std::uint64_t lostAt_ = 0;
};

// The lines that tell CUPS that pages first+1 .. first+count went to the
// printer: "PAGE: n 1" (the copies are pages of the stream already).
std::string pageLines(unsigned first, unsigned count);

}  // namespace krv::filter
