#include "raster_job.h"

#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "job_stream.h"
#include "library_job.h"
#include "pipe_page_source.h"
#include "device_link.h"
#include "process_names.h"
#include "pxl_raster.h"
#include "service_state.h"

namespace krv::app {

namespace {

// A raster job goes through the print job library like a PDF job: the
// encoder's PCL XL pages are the library's page source (through a socket
// from the PAPPL job thread to the library's), so that the lock query,
// header, pacing, trailer and records are the library's.
struct RasterJob {
  explicit RasterJob(pappl_printer_t* printer) : turn(printer) {}
  QueueTurn turn;  // jobs queued meanwhile keep their order
  PpdJob settings;
  std::unique_ptr<krv::PxlRasterEncoder> encoder;
  int feed = -1;  // our end of the library's page source
  // The stream as it went to the library, kept (an unlinked file) for a
  // printer that goes away during the job: the job is sent again from it.
  int kept = -1;
  std::atomic<bool> libraryRuns{false};
  std::thread library;
  krv::job::Outcome outcome = krv::job::Outcome::Printed;
  std::vector<unsigned char> gray;
  unsigned sessionDpi = 0;
  bool failed = false;
};

RasterJob* rasterJobOf(pappl_job_t* job) { return static_cast<RasterJob*>(papplJobGetData(job)); }

// One write call: write() for the kept copy (a file), send() without SIGPIPE
// for the library's socket.
using Put = ssize_t (*)(int fd, const void* data, std::size_t size);

ssize_t sendToSocket(int fd, const void* data, std::size_t size) { return send(fd, data, size, MSG_NOSIGNAL); }

bool putAll(Put put, int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = put(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a full disk, or the library has ended the job
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The pages go into the kept copy and, while the library runs, to it; once
// the library has ended (the printer went away) the pages still come into the
// copy, for the job's next try.
bool feed(RasterJob& r, const std::uint8_t* data, std::size_t size) {
  if (r.kept >= 0 && !putAll(write, r.kept, data, size)) return false;
  if (r.libraryRuns && !putAll(sendToSocket, r.feed, data, size)) r.libraryRuns = false;
  return r.libraryRuns || r.kept >= 0;
}

// An unlinked file in the temporary folder, or -1.
int keptCopy() {
  const char* dir = papplGetTempDir();
  return open(dir != nullptr ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

// The kept copy for one try, read from its start.
int openKept(int kept) {
  const std::string path = "/proc/self/fd/" + std::to_string(kept);
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Waits for the library to end the job and forgets the job's data; a
// printer that went away gets the kept copy once it answers again.
krv::job::Outcome finish(pappl_job_t* job, pappl_device_t* device) {
  RasterJob* r = rasterJobOf(job);
  if (r->feed >= 0) close(r->feed);
  if (r->library.joinable()) r->library.join();
  krv::job::Outcome outcome = r->outcome;
  if (outcome == krv::job::Outcome::PrinterGone && r->kept >= 0) {
    DeviceChannel channel(job, device);
    const UsbThreadName holding(papplJobGetPrinter(job), krv::names::kAppJobThreadName);
    const int kept = r->kept;
    outcome = printKept(job, device, libraryConfig(job, std::string()), r->settings, [kept] { return openKept(kept); },
                        channel, true);
  }
  if (r->kept >= 0) close(r->kept);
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
  const int pagesIn = fds[1];
  r.kept = keptCopy();
  r.libraryRuns = true;
  r.library = std::thread([job, device, &r, pagesIn] {
    DeviceChannel channel(job, device);
    krv::job::PipePageSource pages(channel, pagesIn);
    const UsbThreadName holding(papplJobGetPrinter(job), krv::names::kAppJobThreadName);
    r.outcome = runOnOwnConnection(job, device, libraryConfig(job, std::string()),
                                   libraryInput(job, r.settings, pagesIn), channel, &pages);
    if (r.outcome == krv::job::Outcome::PrinterGone) channel.forgetTry();  // the pages come again whole
    r.libraryRuns = false;
    close(pagesIn);
    // Pages that still come go nowhere.
    shutdown(r.feed, SHUT_RDWR);
  });
  r.encoder = std::make_unique<krv::PxlRasterEncoder>(
      [&r](const std::uint8_t* data, std::size_t size) { return feed(r, data, size); });
  return r.encoder->beginSession(r.sessionDpi);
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
    finish(job, nullptr);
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

bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  RasterJob* r = rasterJobOf(job);
  if (r == nullptr) return false;
  // A job without pages never reached the printer.
  if (!r->encoder) {
    finish(job, device);
    return true;
  }
  const bool ended = r->failed || r->encoder->endSession();
  const krv::job::Outcome outcome = finish(job, device);
  return finishedWell(job, outcome) && ended;
}

}  // namespace krv::app
