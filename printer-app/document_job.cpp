#include "document_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "job_stream.h"
#include "krv_paths.h"
#include "print_job.h"
#include "printer_link.h"

namespace krv::app {

namespace {

// Cancels are looked for at least this often while the job waits.
constexpr int kCancelPollMs = 100;
// What goes to the printer in one write, so that a cancel is seen between writes.
constexpr std::size_t kWritePiece = 64 * 1024;

// The print job library's outside interface on a PAPPL device: the printer
// stream is the device, the back channel its reads, status lines become the
// job's message and log, and a cancel is PAPPL's.
class DeviceChannel : public krv::job::PrinterChannel {
 public:
  DeviceChannel(pappl_job_t* job, pappl_device_t* device) : job_(job), device_(device) {}

  krv::job::Sent write(std::string_view data, bool untilDone) override {
    while (!data.empty()) {
      if (!untilDone && cancelled()) return krv::job::Sent::Cancelled;
      const std::size_t n = std::min(data.size(), kWritePiece);
      if (!writeAll(device_, data.data(), n)) return krv::job::Sent::Gone;
      data.remove_prefix(n);
    }
    return krv::job::Sent::All;
  }

  // What was written has gone to the device already (writeAll flushes).
  krv::job::DrainStatus drain(double, char*, int* len) override {
    if (len != nullptr) *len = 0;
    return krv::job::DrainStatus::Ok;
  }

  long readBack(char* buf, std::size_t size, double timeout) override {
    const ssize_t n = readWithin(device_, buf, size, static_cast<int>(timeout * 1000));
    if (n < 0) return krv::job::kBackendGone;
    return static_cast<long>(n);
  }

  void report(std::string_view line) override {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto starts = [&](const char* p) { return text.compare(0, std::strlen(p), p) == 0; };
    if (starts("INFO:")) {
      papplJobSetMessage(job_, "%s", text.c_str() + 5);
    } else if (starts("ERROR:")) {
      papplJobSetMessage(job_, "%s", text.c_str() + 6);
      papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", text.c_str() + 6);
    } else if (starts("PAGE:")) {
      papplJobSetImpressionsCompleted(job_, 1);
    } else {
      papplLogJob(job_, PAPPL_LOGLEVEL_DEBUG, "%s", text.c_str());
    }
  }

  int wait(pollfd* fds, int count, double timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
      if (cancelled()) return -1;
      int slice = kCancelPollMs;
      if (timeout >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        slice = std::min<int>(slice, static_cast<int>(left.count()));
      }
      const int r = poll(fds, static_cast<nfds_t>(count), slice);
      if (r != 0 && !(r < 0 && errno == EINTR)) return r;
    }
  }

  int cancelled() override { return papplJobIsCanceled(job_) ? SIGTERM : 0; }

 private:
  pappl_job_t* job_;
  pappl_device_t* device_;
};

krv::job::JobConfig configFor(pappl_job_t* job) {
  krv::job::JobConfig c;
  const bool usb = isUsbUri(papplPrinterGetDeviceURI(papplJobGetPrinter(job)));
  c.netBuild = !usb;
  c.queueLabel = usb ? "KRV610MX" : "KRV610MX-net";
  c.records.printerInfo = usb ? krv::paths::kUsbPrinterInfo : krv::paths::kNetPrinterInfo;
  c.records.printerState = usb ? krv::paths::kUsbPrinterState : "";
  c.records.printLog = usb ? krv::paths::kUsbPrintLog : krv::paths::kNetPrintLog;
  c.renderer = krv::paths::kRenderer;
  c.trailerDrainSeconds = usb ? 3.0 : 5.0;
  // The job keeps its message in the job history; nothing to wait for.
  c.badPinWait = 0;
  return c;
}

bool printDocument(pappl_job_t* job, pappl_device_t* device, void*) {
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 0, false);
  const AppJob settings = settingsFor(ippJobOf(job, options));
  const int copies = std::max(1, options->copies);
  papplJobDeletePrintOptions(options);
  if (settings.pin.state == filter::PinState::Invalid) return refuseBadPin(job);

  krv::job::JobInput in;
  in.jobId = std::to_string(papplJobGetID(job));
  const char* user = papplJobGetUsername(job);
  const char* title = papplJobGetName(job);
  in.user = user ? user : "";
  in.title = title ? title : "";
  in.options = settings.optionsText;
  in.settings = settings.settings;
  in.pin = settings.pin;
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  in.times = filter::formatTimes(local);
  utsname names {};
  if (uname(&names) == 0) in.hostName = names.nodename;

  const krv::job::JobConfig config = configFor(job);
  DeviceChannel channel(job, device);
  // The printer makes no copies of its own: each copy is a job of its own.
  for (int copy = 0; copy < copies; ++copy) {
    const int fd = open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to open the document: %s", std::strerror(errno));
      return false;
    }
    in.documentFd = fd;
    const krv::job::Outcome outcome = krv::job::runPrintJob(config, in, channel);
    close(fd);
    switch (outcome) {
      case krv::job::Outcome::Printed: break;
      case krv::job::Outcome::Cancelled: return true;  // PAPPL marks the job cancelled
      case krv::job::Outcome::BadPin: return refuseBadPin(job);
      case krv::job::Outcome::PrinterGone:
      case krv::job::Outcome::PrinterStalled:
        papplJobSetReasons(job, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
        return false;
      case krv::job::Outcome::RendererFailed:
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
  }
  return true;
}

}  // namespace

void addDocumentFilters(pappl_system_t* system) {
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", printDocument, nullptr);
  papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster", printDocument, nullptr);
}

}  // namespace krv::app
