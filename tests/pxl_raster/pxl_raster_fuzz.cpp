// libFuzzer entry for the PCL XL raster encoder (configure with
// -DKRV_FUZZ=ON and clang): the input is read as a script of encoder calls
// with their arguments. Whatever the script, the encoder must not crash,
// and a session it ended must be a job the simulated printer's checker
// takes whole, with as many pages as it finished.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter_core.h"
#include "job_checker.h"
#include "printer_commands.h"
#include "pxl_raster.h"

namespace {

struct Script {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  unsigned u16() { return byte() | unsigned(byte()) << 8; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script in{data, size};
  const std::uint8_t flags = in.byte();
  krv::PxlRasterOptions options{flags & 1 ? krv::PxlDepth::Mono1 : krv::PxlDepth::Gray8,
                                flags & 2 ? krv::PxlCompression::DeltaRow : krv::PxlCompression::Rle, in.byte(),
                                static_cast<unsigned>(flags >> 4)};
  std::string out;
  krv::PxlRasterEncoder enc(
      [&](const std::uint8_t* p, std::size_t n) {
        out.append(reinterpret_cast<const char*>(p), n);
        return true;
      },
      options);
  static const std::vector<std::string_view> sizes = krv::filter::knownPageSizes();
  static const unsigned dpis[] = {300, 600, 1200, 72};
  unsigned width = 0;
  bool ended = false;
  std::vector<std::uint8_t> row;
  while (in.n > 0) {
    switch (in.byte() % 5) {
      case 0:
        enc.beginSession(dpis[in.byte() % 4]);
        break;
      case 1: {
        krv::PxlRasterPage page{in.u16() % 2000, in.byte() % 64u, dpis[in.byte() % 4], "", 0, 0, in.byte() - 8};
        const std::uint8_t kind = in.byte();
        if (kind < 200) {
          page.mediaSize = kind < sizes.size() ? std::string(sizes[kind]) : "unknown";
        } else {
          page.customWidthInch = static_cast<std::int16_t>(in.u16()) / 100.0;
          page.customHeightInch = static_cast<std::int16_t>(in.u16()) / 100.0;
        }
        page.duplex = kind & 1;
        page.duplexShortEdge = kind & 2;
        if (enc.beginPage(page)) width = page.widthPx;
        break;
      }
      case 2:
        row.resize(width);
        for (std::uint8_t& v : row) v = in.byte();
        enc.writeLine(row.data());
        break;
      case 3:
        enc.endPage();
        break;
      default:
        if (enc.endSession()) ended = true;
    }
  }
  if (ended) {
    const std::string job = std::string(krv::cmd::kUel) + "@PJL JOB NAME=\"fuzz\"\n" + out +
                            std::string(krv::cmd::kTrailer);
    krv::sim::JobReport r = krv::sim::checkJob(job);
    if (!r.complete || r.pages() != enc.pagesDone()) {
      std::fputs(krv::sim::describe(r).c_str(), stderr);
      std::abort();
    }
  }
  return 0;
}
