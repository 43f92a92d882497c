#include "pxl_raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "pcl_xl.h"
#include "print_options.h"
#include "printer_commands.h"

namespace krv {

namespace {

using namespace xl;
using namespace xl::attr;

constexpr std::uint8_t kRopSource = 204;  // paint the image's own samples, white included

// Largest custom side taken, in inches (the filter's custom-size limit).
constexpr double kMaxCustomInches = 200.0;

class Out {
 public:
  explicit Out(std::vector<std::uint8_t>& b) : b_(b) {}
  void byte(std::uint8_t v) { b_.push_back(v); }
  void u16(unsigned v) {
    byte(static_cast<std::uint8_t>(v & 0xFF));
    byte(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void attr(std::uint8_t id) {
    byte(kAttrUbyte);
    byte(id);
  }
  void ubyte(std::uint8_t v, std::uint8_t id) {
    byte(kUbyte);
    byte(v);
    attr(id);
  }
  void uint16(unsigned v, std::uint8_t id) {
    byte(kUint16);
    u16(v);
    attr(id);
  }
  void uint16xy(unsigned x, unsigned y, std::uint8_t id) {
    byte(kUint16Xy);
    u16(x);
    u16(y);
    attr(id);
  }
  void real32xy(float x, float y, std::uint8_t id) {
    byte(kReal32Xy);
    for (float f : {x, y}) {
      std::uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      u32(bits);
    }
    attr(id);
  }
  void text(std::string_view s) { b_.insert(b_.end(), s.begin(), s.end()); }
  void dataLength(std::size_t n) {
    if (n < 256) {
      byte(kDataLengthByte);
      byte(static_cast<std::uint8_t>(n));
    } else {
      byte(kDataLength);
      u32(static_cast<std::uint32_t>(n));
    }
  }

 private:
  std::vector<std::uint8_t>& b_;
};

}  // namespace

std::optional<PxlMediaName> pxlMediaName(std::string_view pageSize) {
  const options::MediaSize* size = options::findMediaSize(pageSize);
  if (size == nullptr) return std::nullopt;
  return size->pxl;
}

void pxlPackBits(const std::uint8_t* row, std::size_t n, std::vector<std::uint8_t>& out) {
  std::size_t literal = 0;  // start of the pending literal run
  std::size_t pending = 0;  // its length
  auto flush = [&] {
    if (pending == 0) return;
    out.push_back(static_cast<std::uint8_t>(pending - 1));
    out.insert(out.end(), row + literal, row + literal + pending);
    pending = 0;
  };
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    // A pair pays as a repeat only where no literal run would be split.
    if (run >= 3 || (run == 2 && pending == 0)) {
      flush();
      out.push_back(static_cast<std::uint8_t>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    for (std::size_t k = 0; k < run; ++k) {
      if (pending == 0) literal = i + k;
      if (++pending == 128) flush();
    }
    i += run;
  }
  flush();
}

void pxlDeltaRow(const std::uint8_t* row, const std::uint8_t* seed, std::size_t n, std::vector<std::uint8_t>& out) {
  std::size_t pos = 0;  // first byte after the last replaced one
  std::size_t i = 0;
  while (i < n) {
    if (seed && row[i] == seed[i]) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < n && end - i < 8 && (!seed || row[end] != seed[end])) ++end;
    std::size_t count = end - i;
    std::size_t offset = i - pos;
    auto command = static_cast<std::uint8_t>((count - 1) << 5);
    if (offset < 31) {
      out.push_back(static_cast<std::uint8_t>(command | offset));
    } else {
      out.push_back(static_cast<std::uint8_t>(command | 31));
      for (offset -= 31; offset >= 255; offset -= 255) out.push_back(255);
      out.push_back(static_cast<std::uint8_t>(offset));
    }
    out.insert(out.end(), row + i, row + end);
    pos = i = end;
  }
}

PxlRasterEncoder::PxlRasterEncoder(Sink sink) : PxlRasterEncoder(std::move(sink), PxlRasterOptions{}) {}

PxlRasterEncoder::PxlRasterEncoder(Sink sink, PxlRasterOptions options)
    : sink_(std::move(sink)), options_(options) {}

bool PxlRasterEncoder::send(const std::vector<std::uint8_t>& bytes) {
  if (failed_) return false;
  if (!bytes.empty() && !(sink_ && sink_(bytes.data(), bytes.size()))) failed_ = true;
  return !failed_;
}

bool PxlRasterEncoder::beginSession(unsigned dpi) {
  if (failed_ || state_ != State::Idle) return false;
  if (dpi != 300 && dpi != 600 && dpi != 1200) return false;
  std::vector<std::uint8_t> b;
  Out o(b);
  o.text(cmd::kEnterPclXl);
  // Delta row came with protocol class 2.1; run-length is class 1.1, the
  // class pxlmono's streams declare.
  o.text(options_.compression == PxlCompression::DeltaRow ? ") HP-PCL XL;2;1;Comment KRV610MX raster\n"
                                                          : ") HP-PCL XL;1;1;Comment KRV610MX raster\n");
  o.uint16xy(dpi, dpi, kUnitsPerMeasure);
  o.ubyte(eInch, kMeasure);
  o.ubyte(eBackChAndErrPage, kErrorReport);
  o.byte(kBeginSession);
  o.ubyte(eDefaultDataSource, kSourceType);
  o.ubyte(eBinaryLowByteFirst, kDataOrg);
  o.byte(kOpenDataSource);
  if (!send(b)) return false;
  dpi_ = dpi;
  state_ = State::Session;
  return true;
}

namespace {

// A MediaSource is one unsigned byte.
constexpr int kMaxMediaSource = 255;
// A delta-row row counts its bytes in 16 bits.
constexpr std::size_t kMaxDeltaRowBytes = 0xFFFF;
// Delta row replaces at most this many bytes with one command byte.
constexpr std::size_t kDeltaBytesPerCommand = 8;
// Image rows are padded to whole 32-bit words.
constexpr std::size_t kRowAlignment = 4;

// What the page is printed on: the format's media name, or a custom size.
struct PageMedia {
  PxlMediaName name;
  float widthInch = 0;
  float heightInch = 0;
};

// A named size takes its custom figures from the raster (unused unless the
// name is none of the format's); a custom size must be a sane one.
std::optional<PageMedia> pageMedia(const PxlRasterPage& page, unsigned dpi) {
  PageMedia m;
  if (page.mediaSize.empty()) {
    for (double side : {page.customWidthInch, page.customHeightInch})
      if (!std::isfinite(side) || side <= 0 || side > kMaxCustomInches) return std::nullopt;
    m.widthInch = static_cast<float>(page.customWidthInch);
    m.heightInch = static_cast<float>(page.customHeightInch);
    return m;
  }
  const std::optional<PxlMediaName> name = pxlMediaName(page.mediaSize);
  if (!name) return std::nullopt;
  m.name = *name;
  m.widthInch = static_cast<float>(static_cast<double>(page.widthPx) / dpi);
  m.heightInch = static_cast<float>(static_cast<double>(page.heightPx) / dpi);
  return m;
}

// The page's attributes and BeginPage.
void writePageStart(Out& o, const PxlRasterPage& page, const PageMedia& m, unsigned side) {
  o.ubyte(m.name.orientation, kOrientation);
  if (m.name.named) {
    o.ubyte(m.name.mediaSize, kMediaSize);
  } else {
    o.real32xy(m.widthInch, m.heightInch, kCustomMediaSize);
    o.ubyte(eInch, kCustomMediaSizeUnits);
  }
  o.ubyte(static_cast<std::uint8_t>(page.mediaSource), kMediaSource);
  if (page.duplex) {
    o.ubyte(page.duplexShortEdge ? eDuplexHorizontalBinding : eDuplexVerticalBinding, kDuplexPageMode);
    o.ubyte(static_cast<std::uint8_t>(side), kDuplexPageSide);
  } else {
    o.ubyte(0, kSimplexPageMode);
  }
  o.byte(kBeginPage);
}

// Gray colour space (for 1 bit a palette of white and black), the source
// ROP at the page's corner, and BeginImage for the whole raster.
void writeImageStart(Out& o, bool mono, unsigned width, unsigned height) {
  o.ubyte(eGray, kColorSpace);
  if (mono) {
    // Index 0 white, 1 black: white rows are zero bytes.
    o.ubyte(e8Bit, kPaletteDepth);
    o.byte(kUbyteArray);
    o.byte(kUbyte);
    o.byte(2);
    o.byte(255);
    o.byte(0);
    o.attr(kPaletteData);
  }
  o.byte(kSetColorSpace);
  o.ubyte(kRopSource, kROP3);
  o.byte(kSetROP);
  o.byte(kSint16Xy);
  o.u16(0);
  o.u16(0);
  o.attr(kPoint);
  o.byte(kSetCursor);
  o.ubyte(mono ? e1Bit : e8Bit, kColorDepth);
  o.ubyte(mono ? eIndexedPixel : eDirectPixel, kColorMapping);
  o.uint16(width, kSourceWidth);
  o.uint16(height, kSourceHeight);
  o.uint16xy(width, height, kDestinationSize);
  o.byte(kBeginImage);
}

}  // namespace

bool PxlRasterEncoder::beginPage(const PxlRasterPage& page) {
  if (failed_ || state_ != State::Session) return false;
  if (page.widthPx == 0 || page.heightPx == 0 || page.widthPx > kPxlMaxSide || page.heightPx > kPxlMaxSide)
    return false;
  if (page.dpi != dpi_ || page.mediaSource < 0 || page.mediaSource > kMaxMediaSource) return false;
  const std::optional<PageMedia> media = pageMedia(page, dpi_);
  if (!media) return false;

  layOutPage(page);
  std::vector<std::uint8_t> b;
  Out o(b);
  writePageStart(o, page, *media, side_);
  writeImageStart(o, options_.depth == PxlDepth::Mono1, width_, height_);
  if (!send(b)) return false;

  lastDuplex_ = page.duplex;
  lastSource_ = page.mediaSource;
  lines_ = 0;
  bandStart_ = 0;
  bandLines_ = 0;
  row_.assign(paddedBytes_, 0);
  seed_.assign(rowBytes_, 0);
  band_.clear();
  state_ = State::Page;
  return true;
}

// The page's side, row sizes, compression and band height.
void PxlRasterEncoder::layOutPage(const PxlRasterPage& page) {
  if (page.duplex && lastDuplex_ && page.mediaSource == lastSource_) {
    side_ ^= 1u;
  } else {
    side_ = 0;
  }
  const bool mono = options_.depth == PxlDepth::Mono1;
  width_ = page.widthPx;
  height_ = page.heightPx;
  rowBytes_ = mono ? (width_ + 7) / 8 : width_;
  paddedBytes_ = (rowBytes_ + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  // A row replaced in full takes a command byte for every few bytes.
  compression_ = options_.compression;
  if (rowBytes_ + (rowBytes_ + kDeltaBytesPerCommand - 1) / kDeltaBytesPerCommand > kMaxDeltaRowBytes)
    compression_ = PxlCompression::Rle;
  const auto most = static_cast<unsigned>(std::max<std::size_t>(1, kPxlMaxBandBytes / paddedBytes_));
  unsigned band = options_.bandHeight;
  if (band == 0) band = static_cast<unsigned>(std::max<std::size_t>(1, kPxlBandBytes / paddedBytes_));
  bandHeight_ = std::min({band, most, height_});
}

void PxlRasterEncoder::packRow(const std::uint8_t* gray8) {
  if (options_.depth == PxlDepth::Gray8) {
    std::memcpy(row_.data(), gray8, width_);
    return;
  }
  std::fill(row_.begin(), row_.begin() + static_cast<std::ptrdiff_t>(rowBytes_), 0);
  for (unsigned x = 0; x < width_; ++x)
    if (gray8[x] < options_.threshold) row_[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
}

bool PxlRasterEncoder::addPackedRow() {
  if (compression_ == PxlCompression::Rle) {
    // The padding is part of each row's data.
    pxlPackBits(row_.data(), paddedBytes_, band_);
  } else {
    // The block's first row replaces every byte, so it stands whatever seed
    // row the printer carries over from the block before.
    std::size_t at = band_.size();
    band_.resize(at + 2);
    pxlDeltaRow(row_.data(), bandLines_ == 0 ? nullptr : seed_.data(), rowBytes_, band_);
    std::size_t n = band_.size() - at - 2;
    band_[at] = static_cast<std::uint8_t>(n & 0xFF);
    band_[at + 1] = static_cast<std::uint8_t>(n >> 8);
    std::memcpy(seed_.data(), row_.data(), rowBytes_);
  }
  ++lines_;
  if (++bandLines_ == bandHeight_ || lines_ == height_) return flushBand();
  return true;
}

bool PxlRasterEncoder::flushBand() {
  std::vector<std::uint8_t> b;
  Out o(b);
  o.uint16(bandStart_, kStartLine);
  o.uint16(bandLines_, kBlockHeight);
  o.ubyte(compression_ == PxlCompression::Rle ? eRLECompression : eDeltaRowCompression, kCompressMode);
  o.byte(kReadImage);
  o.dataLength(band_.size());
  b.insert(b.end(), band_.begin(), band_.end());
  bandStart_ = lines_;
  bandLines_ = 0;
  band_.clear();
  return send(b);
}

bool PxlRasterEncoder::writeLine(const std::uint8_t* gray8) {
  if (failed_ || state_ != State::Page || gray8 == nullptr || lines_ == height_) return false;
  packRow(gray8);
  return addPackedRow();
}

bool PxlRasterEncoder::endPage() {
  if (failed_ || state_ != State::Page) return false;
  if (lines_ < height_) {
    std::fill(row_.begin(), row_.end(), options_.depth == PxlDepth::Gray8 ? 255 : 0);
    std::fill(row_.begin() + static_cast<std::ptrdiff_t>(rowBytes_), row_.end(), 0);
    while (lines_ < height_)
      if (!addPackedRow()) return false;
  }
  std::vector<std::uint8_t> b;
  Out o(b);
  o.byte(kEndImage);
  o.uint16(1, kPageCopies);
  o.byte(kEndPage);
  if (!send(b)) return false;
  // The page's buffers go; the next page sizes its own.
  std::vector<std::uint8_t>().swap(band_);
  ++pages_;
  state_ = State::Session;
  return true;
}

bool PxlRasterEncoder::endSession() {
  if (failed_ || state_ != State::Session) return false;
  std::vector<std::uint8_t> b;
  Out o(b);
  o.byte(kCloseDataSource);
  o.byte(kEndSession);
  o.text(cmd::kUel);
  if (!send(b)) return false;
  state_ = State::Ended;
  return true;
}

}  // namespace krv
