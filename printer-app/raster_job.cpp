#include "raster_job.h"

#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "job_stream.h"
#include "library_job.h"
#include "device_link.h"
#include "process_names.h"
#include "printer_commands.h"
#include "pxl_raster.h"
#include "service_state.h"

#ifndef KRV_RASTER_PASS
#define KRV_RASTER_PASS "/usr/libexec/krv610mx-printer-app/krv610mx-raster-pass"
#endif

namespace krv::app {

namespace {

// A raster job goes through the print job library like a PDF job: the
// library's renderer is krv610mx-raster-pass, fed through a socket with the
// encoder's PCL XL pages behind the renderer's usual preamble, so that the
// lock query, header, pacing, trailer and records are the library's.
struct RasterJob {
  explicit RasterJob(pappl_printer_t* printer) : turn(printer) {}
  QueueTurn turn;  // jobs queued meanwhile keep their order
  PpdJob settings;
  std::unique_ptr<krv::PxlRasterEncoder> encoder;
  int feed = -1;  // our end of the renderer's standard input
  std::thread library;
  krv::job::Outcome outcome = krv::job::Outcome::Printed;
  std::vector<unsigned char> gray;
  unsigned sessionDpi = 0;
  bool failed = false;
};

RasterJob* rasterJobOf(pappl_job_t* job) { return static_cast<RasterJob*>(papplJobGetData(job)); }

std::string rasterPass() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string path(exe, static_cast<std::size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "krv610mx-raster-pass";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return KRV_RASTER_PASS;
}

bool feed(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the library has ended the job
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Waits for the library to end the job and forgets the job's data.
krv::job::Outcome finish(pappl_job_t* job) {
  RasterJob* r = rasterJobOf(job);
  if (r->feed >= 0) close(r->feed);
  if (r->library.joinable()) r->library.join();
  const krv::job::Outcome outcome = r->outcome;
  delete r;
  papplJobSetData(job, nullptr);
  return outcome;
}

// The first page tells the raster's resolution, which the header's
// resolution lines and the session follow: the library starts then.
bool startLibrary(pappl_job_t* job, RasterJob& r, unsigned dpi, pappl_device_t* device) {
  filter::PpdSettings& s = r.settings.settings;
  // The header's resolution lines follow the raster (HQ1200 stays the mode of
  // a high-quality job at 1200 dpi).
  if (dpi != 1200 || s.resolution != "2400dpi") s.resolution = std::to_string(dpi) + "dpi";
  r.sessionDpi = dpi;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) return false;
  r.feed = fds[0];
  const int rendererInput = fds[1];
  r.library = std::thread([job, device, &r, rendererInput] {
    DeviceChannel channel(job, device);
    const UsbThreadName holding(papplJobGetPrinter(job), krv::names::kAppJobThreadName);
    r.outcome = runOnOwnConnection(job, device, libraryConfig(job, rasterPass()),
                                   libraryInput(job, r.settings, rendererInput), channel);
    close(rendererInput);
    // Pages that still come go nowhere.
    shutdown(r.feed, SHUT_RDWR);
  });
  // What Ghostscript writes first and the library takes off: UEL, the render
  // mode and the resolution line.
  const std::string preamble = std::string(krv::cmd::kUel) + "@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET RESOLUTION=" +
                               std::to_string(r.sessionDpi) + "\n";
  r.encoder = std::make_unique<krv::PxlRasterEncoder>(
      [&r](const std::uint8_t* data, std::size_t size) { return feed(r.feed, data, size); });
  return feed(r.feed, reinterpret_cast<const std::uint8_t*>(preamble.data()), preamble.size()) &&
         r.encoder->beginSession(r.sessionDpi);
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
  auto* r = new RasterJob(papplJobGetPrinter(job));
  papplJobSetData(job, r);
  r->settings = ppdJobOf(ippJobOf(job, options));
  if (r->settings.pin.state == filter::PinState::Invalid) {
    finish(job);
    return refuseBadPin(job);
  }
  return true;
}

bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned) {
  unCountPapplPageStart(job);
  RasterJob* r = rasterJobOf(job);
  if (r == nullptr) return false;
  const cups_page_header2_t& h = options->header;
  if (!r->encoder && !startLibrary(job, *r, h.HWResolution[0], device)) return false;
  const filter::PpdSettings& s = r->settings.settings;
  krv::PxlRasterPage page;
  page.widthPx = h.cupsWidth;
  page.heightPx = h.cupsHeight;
  page.dpi = r->sessionDpi;
  if (s.pageSize != "Custom") page.mediaSize = s.pageSize;
  page.customWidthInch = h.PageSize[0] / 72.0;
  page.customHeightInch = h.PageSize[1] / 72.0;
  page.mediaSource = mediaSourceOf(s.inputSlot);
  page.duplex = s.duplex == "DuplexNoTumble" || s.duplex == "DuplexTumble";
  page.duplexShortEdge = s.duplex == "DuplexTumble";
  r->gray.assign(h.cupsWidth, 255);
  // A page at another resolution than the first is refused by the encoder.
  return r->encoder->beginPage(page);
}

bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned,
                     const unsigned char* line) {
  RasterJob* r = rasterJobOf(job);
  if (r == nullptr || r->failed) return false;
  grayLine(options->header, line, r->gray.data());
  if (!r->encoder->writeLine(r->gray.data())) r->failed = true;
  return !r->failed;
}

bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  RasterJob* r = rasterJobOf(job);
  const bool ended = r != nullptr && !r->failed && r->encoder->endPage();
  if (ended) unCountPapplPageEnd(job);
  return ended;
}

bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  RasterJob* r = rasterJobOf(job);
  if (r == nullptr) return false;
  // A job without pages never reached the printer.
  if (!r->encoder) {
    finish(job);
    return true;
  }
  const bool ended = r->failed || r->encoder->endSession();
  const krv::job::Outcome outcome = finish(job);
  return finishedWell(job, outcome) && ended;
}

}  // namespace krv::app
