// The job checker: what the printer made of one connection's bytes.
//
// A print job on the wire is: lock queries ("LockPrinter?"), the PJL job
// header (UEL, "@PJL ..." lines ending in LF), the page data from
// "@PJL ENTER LANGUAGE" on (the PCL XL stream and the renderer's closing UEL)
// and the 27-byte end-of-job trailer. checkJob() splits the bytes into these
// parts and walks the PCL XL stream token by token, so that a truncated or
// corrupted stream is found and the pages are counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::sim {

// One attribute value of the PCL XL stream.
struct XlValue {
  std::uint8_t type = 0;         // data type tag (0xC0 ubyte ... 0xE5 real32_box)
  std::vector<double> numbers;   // scalar, xy, box or numeric array elements
  std::string bytes;             // ubyte arrays (names, comment data)
  double number(std::size_t i = 0) const { return i < numbers.size() ? numbers[i] : 0; }
};

using XlAttributes = std::map<std::string, XlValue>;  // by attribute name ("MediaSize", "attr-200")

// Digest of decoded image rows: 64-bit FNV-1a, continued from `digest`.
inline constexpr std::uint64_t kXlDigestStart = 14695981039346656037ull;
std::uint64_t xlDigest(std::string_view bytes, std::uint64_t digest = kXlDigestStart);

struct XlPage {
  XlAttributes attributes;       // those given to BeginPage
  unsigned images = 0;           // BeginImage ... EndImage
  std::uint64_t imageBytes = 0;  // embedded data of ReadImage
  // The images' rows as the printer rebuilds them (uncompressed, run-length
  // and delta-row data; padding left out), in the order they came: how many,
  // and their digest. imageDecoded is false once some image data could not
  // be rebuilt (JPEG, an unknown colour space).
  std::uint64_t imageRows = 0;
  std::uint64_t imageDigest = kXlDigestStart;
  bool imageDecoded = true;
};

struct XlReport {
  bool ok = false;
  std::string error;             // empty when ok
  std::size_t errorOffset = 0;   // offset into the walked bytes
  std::string streamHeader;      // ") HP-PCL XL;2;0;..." without its LF
  char binding = 0;              // ')' little-endian, '(' big-endian
  int protocolClass = 0, protocolRevision = 0;
  XlAttributes session;          // BeginSession's attributes
  std::vector<XlPage> pages;
  unsigned operators = 0;
  std::uint64_t embeddedBytes = 0;
  std::size_t end = 0;           // offset just after EndSession
  std::map<std::string, unsigned> operatorCounts;
};

// Walks a PCL XL stream that begins with its stream header line and ends
// after EndSession (anything after EndSession is left alone; `end` tells
// where it begins).
XlReport walkPclXl(std::string_view stream);

struct JobReport {
  unsigned lockQueries = 0;      // "LockPrinter?" before the header
  std::string beforeHeader;      // bytes before the header that are no lock query
  std::string header;            // from the header's UEL up to "@PJL ENTER LANGUAGE"
  std::vector<std::string> headerLines;  // header split at LF (the first keeps its UEL)
  // "@PJL SET K=V" and "@PJL SET K = V": K -> V (values as written, quotes kept)
  std::map<std::string, std::string> settings;
  std::map<std::string, std::string> defaults;  // "@PJL DEFAULT K=V"
  std::map<int, std::string> printlog;           // "@PJL PRINTLOG ITEM = n,V"
  std::string jobName;                           // "@PJL JOB NAME=V"
  std::string pageData;          // from "@PJL ENTER LANGUAGE" to the trailer
  std::string language;          // "PCLXL" from "@PJL ENTER LANGUAGE = PCLXL"
  std::optional<XlReport> xl;    // when there is page data
  std::string afterPcl;          // bytes between EndSession and the trailer (the renderer's UEL)
  bool trailer = false;          // the bytes end with the trailer
  unsigned trailers = 0;         // trailers anywhere in the bytes
  bool complete = false;         // header, a sound PCL XL stream and the trailer
  std::string problem;           // why not complete
  unsigned pages() const { return xl ? static_cast<unsigned>(xl->pages.size()) : 0; }
};

JobReport checkJob(std::string_view bytes);

// A readable summary: lock queries, header lines, settings, pages with their
// media and duplex attributes, trailer, verdict.
std::string describe(const JobReport& report);

// Name of a PCL XL operator tag, or nothing for a byte that is none.
std::optional<std::string_view> xlOperatorName(std::uint8_t tag);

}  // namespace krv::sim
