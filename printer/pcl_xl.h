// PCL XL, the page description language of the page data: the operator and
// data type tags, attribute ids and enumeration values the programs write
// and the simulated printer reads (little-endian binding).
#pragma once

#include <cstdint>

namespace krv::xl {

// Operator tags.
enum : std::uint8_t {
  kBeginSession = 0x41,
  kEndSession = 0x42,
  kBeginPage = 0x43,
  kEndPage = 0x44,
  kComment = 0x47,
  kOpenDataSource = 0x48,
  kCloseDataSource = 0x49,
  kPopGS = 0x60,
  kPushGS = 0x61,
  kSetColorSpace = 0x6A,
  kSetCursor = 0x6B,
  kSetROP = 0x7B,
  kBeginImage = 0xB0,
  kReadImage = 0xB1,
  kEndImage = 0xB2,
  kBeginRastPattern = 0xB3,
  kReadRastPattern = 0xB4,
  kEndRastPattern = 0xB5,
};

// Data type tags, attribute id tags and embedded data lengths.
enum : std::uint8_t {
  kUbyte = 0xC0,
  kUint16 = 0xC1,
  kUbyteArray = 0xC8,
  kUint16Xy = 0xD1,
  kSint16Xy = 0xD3,
  kReal32Xy = 0xD5,
  kAttrUbyte = 0xF8,
  kAttrUint16 = 0xF9,
  kDataLength = 0xFA,
  kDataLengthByte = 0xFB,
};

// Attribute ids.
namespace attr {
enum : std::uint8_t {
  kPaletteDepth = 2,
  kColorSpace = 3,
  kPaletteData = 6,
  kMediaSize = 37,
  kMediaSource = 38,
  kOrientation = 40,
  kROP3 = 44,
  kCustomMediaSize = 47,
  kCustomMediaSizeUnits = 48,
  kPageCopies = 49,
  kSimplexPageMode = 52,
  kDuplexPageMode = 53,
  kDuplexPageSide = 54,
  kPoint = 76,
  kColorDepth = 98,
  kBlockHeight = 99,
  kColorMapping = 100,
  kCompressMode = 101,
  kDestinationSize = 103,
  kSourceHeight = 107,
  kSourceWidth = 108,
  kStartLine = 109,
  kDataOrg = 130,
  kMeasure = 134,
  kSourceType = 136,
  kUnitsPerMeasure = 137,
  kErrorReport = 143,
};
}  // namespace attr

// Enumeration values.
inline constexpr std::uint8_t eInch = 0;
inline constexpr std::uint8_t eBackChAndErrPage = 3;
inline constexpr std::uint8_t eDefaultDataSource = 0;
inline constexpr std::uint8_t eBinaryLowByteFirst = 1;
inline constexpr std::uint8_t eGray = 1;
inline constexpr std::uint8_t e1Bit = 0, e8Bit = 2;
inline constexpr std::uint8_t eDirectPixel = 0, eIndexedPixel = 1;
inline constexpr std::uint8_t eNoCompression = 0, eRLECompression = 1, eJPEGCompression = 2, eDeltaRowCompression = 3;
inline constexpr std::uint8_t eDuplexHorizontalBinding = 0, eDuplexVerticalBinding = 1;

}  // namespace krv::xl
