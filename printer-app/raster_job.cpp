#include "raster_job.h"

#include <memory>
#include <string>
#include <vector>

#include "job_stream.h"
#include "printer_link.h"
#include "pxl_raster.h"

namespace krv::app {

namespace {

struct RasterJob {
  AppJob settings;
  std::unique_ptr<krv::PxlRasterEncoder> encoder;
  std::vector<unsigned char> gray;
  std::vector<unsigned> half;  // sums of the pixel pairs of a 2400-dpi line pair
  unsigned sessionDpi = 0;
  unsigned shrink = 1;
  unsigned line = 0;
  bool started = false;
  bool failed = false;
};

RasterJob* rasterJobOf(pappl_job_t* job) { return static_cast<RasterJob*>(papplJobGetData(job)); }

void finish(pappl_job_t* job) {
  delete rasterJobOf(job);
  papplJobSetData(job, nullptr);
}

}  // namespace

void grayLine(const cups_page_header2_t& h, const unsigned char* line, unsigned char* gray) {
  const unsigned width = h.cupsWidth;
  if (h.cupsBitsPerPixel == 1) {
    // 1-bit black: a set bit is a black dot.
    for (unsigned x = 0; x < width; ++x) gray[x] = (line[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
  } else if (h.cupsColorSpace == CUPS_CSPACE_K) {
    for (unsigned x = 0; x < width; ++x) gray[x] = static_cast<unsigned char>(255 - line[x]);
  } else {
    for (unsigned x = 0; x < width; ++x) gray[x] = line[x];
  }
}

bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*) {
  auto* r = new RasterJob;
  papplJobSetData(job, r);
  r->settings = settingsFor(ippJobOf(job, options));
  if (r->settings.pin.state == filter::PinState::Invalid) {
    finish(job);
    return refuseBadPin(job);
  }
  return true;
}

// The first page tells the raster's resolution, which the header's resolution
// lines and the session follow; only then does the job go to the printer.
bool startSession(pappl_job_t* job, RasterJob& r, unsigned dpi, pappl_device_t* device) {
  filter::JobSettings& s = r.settings.settings;
  s.resolution = dpi == 2400 ? "2400dpi" : std::to_string(dpi) + "dpi";
  r.sessionDpi = dpi == 2400 ? 1200 : dpi;
  const std::string header = jobHeader(job, r.settings);
  if (!waitForLock(job, device) || !writeAll(device, header.data(), header.size())) return false;
  r.started = true;
  return r.encoder->beginSession(r.sessionDpi);
}

bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned) {
  RasterJob* r = rasterJobOf(job);
  if (r == nullptr) return false;
  const cups_page_header2_t& h = options->header;
  if (!r->encoder)
    r->encoder = std::make_unique<krv::PxlRasterEncoder>(
        [device](const std::uint8_t* data, std::size_t size) { return writeAll(device, data, size); });
  if (!r->started && !startSession(job, *r, h.HWResolution[0], device)) return false;
  r->shrink = h.HWResolution[0] / r->sessionDpi;
  if (r->shrink != 1 && r->shrink != 2) return false;  // a page at another resolution than the first
  const filter::JobSettings& s = r->settings.settings;
  krv::PxlRasterPage page;
  page.widthPx = h.cupsWidth / r->shrink;
  page.heightPx = h.cupsHeight / r->shrink;
  page.dpi = r->sessionDpi;
  if (s.pageSize != "Custom") page.mediaSize = s.pageSize;
  page.customWidthInch = h.PageSize[0] / 72.0;
  page.customHeightInch = h.PageSize[1] / 72.0;
  page.mediaSource = mediaSourceOf(s.inputSlot);
  page.duplex = s.duplex == "DuplexNoTumble" || s.duplex == "DuplexTumble";
  page.duplexShortEdge = s.duplex == "DuplexTumble";
  r->gray.assign(h.cupsWidth, 255);
  r->half.assign(page.widthPx, 0);
  r->line = 0;
  return r->encoder->beginPage(page);
}

bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned,
                     const unsigned char* line) {
  RasterJob* r = rasterJobOf(job);
  if (r == nullptr || r->failed) return false;
  grayLine(options->header, line, r->gray.data());
  bool ok = true;
  if (r->shrink == 1) {
    ok = r->encoder->writeLine(r->gray.data());
  } else {
    // 2400 dpi: each output pixel is the mean of a 2 x 2 block.
    for (std::size_t x = 0; x < r->half.size(); ++x) r->half[x] += r->gray[2 * x] + r->gray[2 * x + 1];
    if (r->line++ % 2 == 1) {
      std::vector<unsigned char> out(r->half.size());
      for (std::size_t x = 0; x < out.size(); ++x) out[x] = static_cast<unsigned char>(r->half[x] / 4);
      r->half.assign(r->half.size(), 0);
      ok = r->encoder->writeLine(out.data());
    }
  }
  if (!ok) r->failed = true;
  return ok;
}

bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  RasterJob* r = rasterJobOf(job);
  return r != nullptr && !r->failed && r->encoder->endPage();
}

bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  RasterJob* r = rasterJobOf(job);
  if (r == nullptr) return false;
  // Nothing went to the printer for a job without pages; a job that started
  // gets its trailer even when cancelled in the middle of a page.
  bool ok = true;
  if (r->started) {
    const bool ended = r->encoder->endSession();
    ok = sendTrailer(device) && ended && !r->failed;
  }
  finish(job);
  return ok;
}

}  // namespace krv::app
