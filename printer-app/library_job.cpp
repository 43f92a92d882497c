#include "library_job.h"

#include <poll.h>
#include <signal.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "job_limits.h"
#include "job_stream.h"
#include "krv_paths.h"
#include "printer_link.h"
#include "printer_status.h"

namespace krv::app {

namespace {

// Cancels are looked for at least this often while the job waits.
constexpr int kCancelPollMs = 100;
// What goes to the printer in one write, so that a cancel is seen between writes.
constexpr std::size_t kWritePiece = 64 * 1024;

}  // namespace

// The device's writes block inside PAPPL; limit is not theirs to keep.
krv::job::Sent DeviceChannel::write(std::string_view data, bool untilDone, double /*limit*/) {
  while (!data.empty()) {
    if (!untilDone && cancelled()) return krv::job::Sent::Cancelled;
    const std::size_t n = std::min(data.size(), kWritePiece);
    if (!writeAll(device_, data.data(), n)) return krv::job::Sent::Gone;
    data.remove_prefix(n);
  }
  return krv::job::Sent::All;
}

// What was written has gone to the device already (writeAll flushes).
krv::job::DrainStatus DeviceChannel::drain(double, char*, int* len) {
  if (len != nullptr) *len = 0;
  return krv::job::DrainStatus::Ok;
}

long DeviceChannel::readBack(char* buf, std::size_t size, double timeout) {
  const ssize_t n = readWithin(device_, buf, size, static_cast<int>(timeout * 1000));
  if (n < 0) return krv::job::kBackendGone;
  return static_cast<long>(n);
}

void DeviceChannel::report(std::string_view lines) {
  // One call may carry several lines (the end of a job: STATE and INFO).
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    std::string text(lines.substr(0, end));
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) continue;
    auto starts = [&](const char* p) { return text.compare(0, std::strlen(p), p) == 0; };
    if (starts("INFO:")) {
      papplJobSetMessage(job_, "%s", text.c_str() + 5);
    } else if (starts("ERROR:")) {
      papplJobSetMessage(job_, "%s", text.c_str() + 6);
      papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", text.c_str() + 6);
    } else if (starts("PAGE:")) {
      papplJobSetImpressionsCompleted(job_, 1);
    } else if (starts("STATE: +") || starts("STATE: -")) {
      // The printer's states while the job prints (keywords separated by commas).
      pappl_preason_t bits = 0;
      std::string_view list = std::string_view(text).substr(8);
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        bits |= reasonOfKeyword(list.substr(0, comma));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
      }
      if (bits != 0) {
        pappl_printer_t* printer = papplJobGetPrinter(job_);
        if (text[7] == '+')
          papplPrinterSetReasons(printer, bits, PAPPL_PREASON_NONE);
        else
          papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, bits);
      }
      papplLogJob(job_, PAPPL_LOGLEVEL_DEBUG, "%s", text.c_str());
    } else {
      papplLogJob(job_, PAPPL_LOGLEVEL_DEBUG, "%s", text.c_str());
    }
  }
}

int DeviceChannel::wait(pollfd* fds, int count, double timeout) {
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

int DeviceChannel::cancelled() { return papplJobIsCanceled(job_) || pastTimeLimit(job_) ? SIGTERM : 0; }

krv::job::JobConfig libraryConfig(pappl_job_t* job, const std::string& renderer) {
  krv::job::JobConfig c;
  const bool usb = isUsbUri(papplPrinterGetDeviceURI(papplJobGetPrinter(job)));
  c.netBuild = !usb;
  c.queueLabel = usb ? "KRV610MX" : "KRV610MX-net";
  c.records.printerInfo = usb ? krv::paths::kUsbPrinterInfo : krv::paths::kNetPrinterInfo;
  c.records.printerState = usb ? krv::paths::kUsbPrinterState : "";
  c.records.printLog = usb ? krv::paths::kUsbPrintLog : krv::paths::kNetPrintLog;
  c.renderer = renderer;
  c.trailerDrainSeconds = usb ? 3.0 : 5.0;
  // The job keeps its message in the job history; nothing to wait for.
  c.badPinWait = 0;
  return c;
}

krv::job::JobInput libraryInput(pappl_job_t* job, const AppJob& settings, int documentFd) {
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
  in.documentFd = documentFd;
  return in;
}

krv::job::Outcome runOnOwnConnection(pappl_job_t* job, pappl_device_t* device, const krv::job::JobConfig& config,
                                     const krv::job::JobInput& input, DeviceChannel& channel) {
  struct Connection {
    pappl_device_t* device;
    ~Connection() { disconnectAfterJob(device); }
  } connection{device};
  if (!connectForJob(device)) {
    papplJobSetMessage(job, "Unable to connect to the printer.");
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to connect to the printer for the job.");
    return krv::job::Outcome::PrinterGone;
  }
  return krv::job::runPrintJob(config, input, channel);
}

bool finishedWell(pappl_job_t* job, krv::job::Outcome outcome) {
  switch (outcome) {
    case krv::job::Outcome::Printed: return true;
    case krv::job::Outcome::Cancelled:  // PAPPL marks the job cancelled
      return papplJobIsCanceled(job) || !pastTimeLimit(job) || abortAtTimeLimit(job);
    case krv::job::Outcome::BadPin: return refuseBadPin(job);
    case krv::job::Outcome::PrinterGone:
    case krv::job::Outcome::PrinterStalled:
      papplJobSetReasons(job, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
      return false;
    case krv::job::Outcome::RendererFailed:
      papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
      return false;
  }
  return false;
}

}  // namespace krv::app
