// Benchmark of the PCL XL raster encoder (not a test): A4 pages of the
// test's sample content at 300, 600 and 1200 dpi in each depth and
// compression. Prints the encoding speed, the bytes a page takes and the
// process's peak memory after 1 page and after all pages (target: it does
// not grow with the number of pages, and stays near one band).
//
// usage: pxl_raster_bench [pages]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "filter_core.h"
#include "pxl_raster.h"
#include "sample_page.h"

namespace {

long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Encodes `pages` pages, with the rows made as they go (rows empty) or
// taken from `rows`; returns the bytes of one page.
std::size_t encode(const krv::PxlRasterPage& page, krv::PxlRasterOptions options, int pages,
                   const std::vector<std::vector<std::uint8_t>>& rows, long* peakAfterOne) {
  std::size_t bytes = 0;
  krv::PxlRasterEncoder enc(
      [&](const std::uint8_t*, std::size_t n) {
        bytes += n;
        return true;
      },
      options);
  std::vector<std::uint8_t> row(page.widthPx);
  enc.beginSession(page.dpi);
  for (int p = 0; p < pages; ++p) {
    enc.beginPage(page);
    for (unsigned y = 0; y < page.heightPx; ++y) {
      if (rows.empty()) {
        krv::test::sampleRow(row, y, page.heightPx);
        enc.writeLine(row.data());
      } else {
        enc.writeLine(rows[y].data());
      }
    }
    enc.endPage();
    if (p == 0 && peakAfterOne) *peakAfterOne = peakKiB();
  }
  enc.endSession();
  return bytes / static_cast<std::size_t>(pages);
}

// One configuration in a process of its own, so that its peak memory is its own.
void run(unsigned dpi, krv::PxlDepth depth, krv::PxlCompression c, int pages) {
  krv::filter::Geometry g;
  krv::filter::tableGeometry("A4", static_cast<int>(dpi), g);
  const krv::PxlRasterPage page{static_cast<unsigned>(g.width), static_cast<unsigned>(g.height), dpi, "A4", 0, 0, 1};
  const krv::PxlRasterOptions options{depth, c, 128, 0};
  long afterOne = 0;
  const std::size_t perPage = encode(page, options, pages, {}, &afterOne);
  const long afterAll = peakKiB();
  // The speed with the rows made beforehand, so that it is the encoder's.
  std::vector<std::vector<std::uint8_t>> rows(page.heightPx, std::vector<std::uint8_t>(page.widthPx));
  for (unsigned y = 0; y < page.heightPx; ++y) krv::test::sampleRow(rows[y], y, page.heightPx);
  const auto start = std::chrono::steady_clock::now();
  encode(page, options, pages, rows, nullptr);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double inputMB = double(page.widthPx) * page.heightPx * pages / 1e6;
  std::printf("%-5u %-6s %-9s %10.2f %12.1f %14zu %9ld/%ld\n", dpi, depth == krv::PxlDepth::Gray8 ? "gray8" : "mono1",
              c == krv::PxlCompression::Rle ? "rle" : "deltarow", pages / s, inputMB / s, perPage, afterOne, afterAll);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("%-5s %-6s %-9s %10s %12s %14s %16s\n", "dpi", "depth", "compress", "pages/s", "input MB/s",
              "bytes/page", "peak KiB 1/all");
  std::fflush(stdout);
  for (unsigned dpi : {300u, 600u, 1200u}) {
    for (krv::PxlDepth depth : {krv::PxlDepth::Gray8, krv::PxlDepth::Mono1}) {
      for (krv::PxlCompression c : {krv::PxlCompression::Rle, krv::PxlCompression::DeltaRow}) {
        pid_t pid = fork();
        if (pid == 0) {
          run(dpi, depth, c, pages);
          std::_Exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
      }
    }
  }
  return 0;
}
