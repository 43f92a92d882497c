// The renderer's page data on its way to the printer, walked as it passes.
//
// The reader is the gate of the printer stream: it accepts exactly one PCL XL
// job as the renderer writes it, "@PJL ENTER LANGUAGE = PCLXL", the stream
// header line, one session (BeginSession ... EndSession) and the renderer's
// closing UEL, and refuses every byte from the first one that is not part of
// it: a UEL or PJL inside the session, a second header or session, bytes after
// the closing UEL, or an item it cannot walk. Bytes are only sent once it has
// accepted them. It walks the stream in pieces of any size: every PCL XL item
// by its own length (data type tags with their values and arrays, attribute
// tags, embedded data), so data blocks are skipped by their length, never
// looked at byte by byte, and a byte inside image data is never taken for an
// operator. Each EndPage operator ends a page.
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
  // A byte that is not part of the job's one PCL XL session: from there on
  // nothing is accepted.
  bool lost() const { return mode_ == Mode::Lost; }
  // Offset of that byte in the stream, and what was wrong with it.
  std::uint64_t lostAt() const { return lostAt_; }
  const char* lostWhy() const { return lostWhy_; }
  // Bytes of the stream accepted so far.
  std::uint64_t accepted() const { return lost() ? lostAt_ : offset_; }
  // True once the session and the closing UEL are complete.
  bool ended() const { return mode_ == Mode::Done; }

 private:
  enum class Mode {
    Enter,        // "@PJL ENTER LANGUAGE = PCLXL" LF, byte by byte
    HeaderStart,  // the stream header's fixed start: binding and " HP-PCL XL;"
    HeaderRest,   // the rest of the header line, up to its LF
    Item,         // the tag of the next PCL XL item
    Skip,         // value or data bytes of the current item
    Length,       // the bytes of a length (array size, embedded data size)
    LengthTag,    // the data type of an array's size
    Closing,      // the UEL after EndSession
    Done,         // the stream is complete: nothing may follow
    Lost,
  };
  enum class Session { Before, Open, Ended };

  void item(unsigned char tag);
  void op(unsigned char tag);
  void startLength(unsigned bytes, unsigned elementSize);
  void text(unsigned char c);
  void lose(const char* why);

  Mode mode_ = Mode::Enter;
  Session session_ = Session::Before;
  std::size_t matched_ = 0;    // bytes of a fixed text matched so far
  bool bigEndian_ = false;
  std::uint64_t skip_ = 0;     // bytes left to skip
  unsigned lengthBytes_ = 0;   // bytes of the length still to come
  unsigned lengthShift_ = 0;   // little-endian: position of the next length byte
  std::uint64_t length_ = 0;
  unsigned elementSize_ = 1;   // the length counts elements of this size
  unsigned pages_ = 0;
  std::uint64_t offset_ = 0;   // stream offset of the byte being read
  std::uint64_t lostAt_ = 0;
  const char* lostWhy_ = "";
};

// The lines that tell CUPS that pages first+1 .. first+count went to the
// printer: "PAGE: n 1" (the copies are pages of the stream already).
std::string pageLines(unsigned first, unsigned count);

}  // namespace krv::filter
