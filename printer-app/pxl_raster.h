// PCL XL raster encoder: pages of 8-bit gray rows, as a raster path hands
// them over, become the page data the KRV610MX gets from the CUPS filter's
// renderer: "@PJL ENTER LANGUAGE = PCLXL", a PCL XL session with one image
// per page, and the closing UEL. The caller puts the PJL job header in front
// and the end-of-job trailer behind, as the filter does around Ghostscript's
// output.
//
// The session and page attributes are those Ghostscript's pxlmono device
// writes for the same page (the printer already takes those): measure in
// inches at the job's resolution, the media size by name where the format
// has one and else as a custom size, the media source, simplex or duplex with
// the side. Rows go as 8-bit gray samples the printer halftones (how pxlmono
// sends gray images) or, as a choice, as 1-bit rows cut at a threshold.
// Rows are compressed run-length (PackBits, as pxlmono does by default) or
// by delta row. Memory is bounded by one band of rows, never by the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_options.h"

namespace krv {

struct PxlRasterPage {
  unsigned widthPx, heightPx;
  unsigned dpi;
  std::string mediaSize;  // PageSize keyword of the filter's geometry table ("A4", "EnvDL", ...), empty for custom
  double customWidthInch = 0, customHeightInch = 0;  // the page when mediaSize is empty
  int mediaSource;        // PCL XL MediaSource value (1 auto, 3 by-pass, 4, 5, 7 trays)
  bool duplex = false;
  bool duplexShortEdge = false;
};

enum class PxlDepth {
  Gray8,  // 8-bit gray samples, 0 black, 255 white; the printer halftones
  Mono1,  // 1 bit a pixel: samples below the threshold print black
};

enum class PxlCompression {
  Rle,       // PackBits run-length, rows padded to 4 bytes (protocol class 1.1)
  DeltaRow,  // differences to the row above (protocol class 2.1); pages
             // too wide for a row's 16-bit byte count go run-length
};

struct PxlRasterOptions {
  PxlDepth depth = PxlDepth::Gray8;
  PxlCompression compression = PxlCompression::Rle;
  std::uint8_t threshold = 128;  // Mono1 only
  // Rows per ReadImage block; 0 picks as many as fit in kPxlBandBytes.
  unsigned bandHeight = 0;
};

// Uncompressed row bytes one automatic band holds at most, and any band.
inline constexpr std::size_t kPxlBandBytes = 256 * 1024;
inline constexpr std::size_t kPxlMaxBandBytes = 16 * 1024 * 1024;
// Largest raster side: the image's size attributes are 16-bit.
inline constexpr unsigned kPxlMaxSide = 65535;

// How a page size of the option tables (print_options.h) is told to the
// printer: by the format's media name, or (no name of its own) as a custom
// size taken from the raster, as pxlmono does for the same geometry.
using PxlMediaName = options::PxlMedia;
// Nothing for a keyword the tables do not have.
std::optional<PxlMediaName> pxlMediaName(std::string_view pageSize);

// One row run-length coded (PackBits); appended to `out`.
void pxlPackBits(const std::uint8_t* row, std::size_t n, std::vector<std::uint8_t>& out);
// One row as delta-row commands against `seed` (nullptr: every byte is
// replaced, whatever the printer holds as seed); appended to `out`, without
// the row's byte count.
void pxlDeltaRow(const std::uint8_t* row, const std::uint8_t* seed, std::size_t n, std::vector<std::uint8_t>& out);

// Calls go beginSession, then per page beginPage, heightPx writeLine and
// endPage, then endSession. A call out of that order, a page the encoder
// cannot express (zero or too large a side, a resolution other than the
// session's, an unknown size keyword, an unusable custom size or media
// source) and a line after the page's last are refused with false and write
// nothing; once the sink has refused bytes every call fails.
class PxlRasterEncoder {
 public:
  using Sink = std::function<bool(const std::uint8_t*, std::size_t)>;
  explicit PxlRasterEncoder(Sink sink);
  PxlRasterEncoder(Sink sink, PxlRasterOptions options);

  // dpi: 300, 600 or 1200.
  bool beginSession(unsigned dpi);
  bool beginPage(const PxlRasterPage&);
  // widthPx bytes, 0 = black, 255 = white.
  bool writeLine(const std::uint8_t* gray8);
  // Rows not written are sent white, so the stream stays whole.
  bool endPage();
  bool endSession();

  bool failed() const { return failed_; }
  unsigned pagesDone() const { return pages_; }

 private:
  enum class State { Idle, Session, Page, Ended };

  void layOutPage(const PxlRasterPage& page);
  void packRow(const std::uint8_t* gray8);
  bool addPackedRow();
  bool flushBand();
  bool send(const std::vector<std::uint8_t>& bytes);

  Sink sink_;
  PxlRasterOptions options_;
  State state_ = State::Idle;
  bool failed_ = false;
  unsigned dpi_ = 0;
  unsigned pages_ = 0;

  // Duplex side bookkeeping: sides alternate while duplex pages follow one
  // another from one source; anything else starts again on a front side.
  bool lastDuplex_ = false;
  int lastSource_ = -1;
  unsigned side_ = 0;

  // The page under way.
  unsigned width_ = 0, height_ = 0, lines_ = 0;
  std::size_t rowBytes_ = 0, paddedBytes_ = 0;
  unsigned bandHeight_ = 0, bandStart_ = 0, bandLines_ = 0;
  PxlCompression compression_ = PxlCompression::Rle;
  std::vector<std::uint8_t> row_;   // the row as sent (packed for 1 bit)
  std::vector<std::uint8_t> seed_;  // the row above, for delta row
  std::vector<std::uint8_t> band_;  // compressed rows of the band
};

}  // namespace krv
