/*
 * Runs a job through the print job library on PAPPL's device and turns the library's calls back
 * into job messages, printer reasons and page counts. printKept is the outer loop: each try opens
 * the document, builds the input and lets runOnOwnConnection connect, run and disconnect. If the
 * printer is gone, the pages of that try are taken off the count and the whole job runs again
 * after a growing delay. finishedWell translates an outcome into the job's reasons and PAPPL's
 * true or false.
 */
#include "library_job.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "job_limits.h"
#include "job_stream.h"
#include "pipe_page_source.h"
#include "device_link.h"
#include "printer_status.h"

namespace krv::app {

namespace {

// Cancels are looked for at least this often while the job waits.
constexpr int kCancelPollMs = 100;
// What goes to the printer in one write, so that a cancel is seen between writes.
constexpr std::size_t kWritePiece = 64 * 1024;
// The printer's state is read once more after each job, each reply within this time.
constexpr int kAfterJobQueryMs = 1000;

}  // namespace

// The device's writes block inside PAPPL; limit is not theirs to keep.
krv::job::Sent DeviceChannel::write(std::string_view data, bool untilDone, double /*limit*/) {
  while (!data.empty()) {
    if (!untilDone && cancelled()) return krv::job::Sent::Cancelled;
    // 150 KiB goes out as pieces of 64, 64 and 22 KiB, with a cancel looked for before each. With
    // untilDone set, a cancel does not stop the data.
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
  // The timeout comes in seconds and may be a fraction: 0.25 becomes 250 ms. A negative result
  // means the device is lost; zero and above pass through as the byte count.
  const ssize_t n = readWithin(device_, buf, size, static_cast<int>(timeout * 1000));
  if (n < 0) return krv::job::kBackendGone;
  return static_cast<long>(n);
}

// The entries are matched to the fields of JobCalls by position, so their order must follow its
// declaration. Texts go through "%s", so a percent sign in a message is not read as a format.
const JobCalls kPapplJobCalls = {
    [](pappl_job_t* job, const char* text) { papplJobSetMessage(job, "%s", text); },
    [](pappl_job_t* job, pappl_loglevel_t level, const char* text) { papplLogJob(job, level, "%s", text); },
    [](pappl_job_t* job) { papplJobSetImpressionsCompleted(job, 1); },
    [](pappl_job_t* job, pappl_preason_t add, pappl_preason_t remove) {
      papplPrinterSetReasons(papplJobGetPrinter(job), add, remove);
    },
};

// Copied to a string first, because a view need not end in the zero byte that the call needs.
void PapplJobEvents::stateMessage(std::string_view text) { calls_.setMessage(job_, std::string(text).c_str()); }

void PapplJobEvents::error(std::string_view text) {
  const std::string t(text);
  calls_.setMessage(job_, t.c_str());
  log(PAPPL_LOGLEVEL_ERROR, t);
}

void PapplJobEvents::debug(std::string_view text) { log(PAPPL_LOGLEVEL_DEBUG, std::string(text)); }

void PapplJobEvents::logNote(std::string_view text) { log(PAPPL_LOGLEVEL_DEBUG, std::string(text)); }

void PapplJobEvents::pageSent(unsigned) { calls_.pageDone(job_); }

// A reason PAPPL has no bit for (the invalid PIN's text) is only logged.
void PapplJobEvents::reasonAdded(std::string_view reason) {
  if (const pappl_preason_t bit = reasonOfKeyword(reason)) calls_.setPrinterReasons(job_, bit, PAPPL_PREASON_NONE);
  log(PAPPL_LOGLEVEL_DEBUG, "printer state raised: " + std::string(reason));
}

void PapplJobEvents::reasonsRemoved(const std::vector<std::string_view>& reasons) {
  pappl_preason_t bits = PAPPL_PREASON_NONE;
  std::string names;
  for (const std::string_view r : reasons) {
    // The bits are gathered so that the printer's reasons change in one call; a keyword without a
    // bit adds nothing here but is still named in the log.
    bits |= reasonOfKeyword(r);
    names += (names.empty() ? "" : ",") + std::string(r);
  }
  if (bits != PAPPL_PREASON_NONE) calls_.setPrinterReasons(job_, PAPPL_PREASON_NONE, bits);
  log(PAPPL_LOGLEVEL_DEBUG, "printer states cleared: " + names);
}

// Returns -1 on a cancel, 0 when the time is up, otherwise what poll gave. A negative timeout
// waits without a deadline. Long waits are cut into slices so that a cancel is noticed: 250 ms
// becomes about 100, 100 and 50.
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
    // An empty slice or an interrupted poll goes round again; the deadline is fixed, so repeats do
    // not lengthen the wait.
    if (r != 0 && !(r < 0 && errno == EINTR)) return r;
  }
}

// The library sees a passed time limit as a cancel, so the run ends in the same way for both.
// finishedWell tells them apart afterwards.
int DeviceChannel::cancelled() { return papplJobIsCanceled(job_) || pastTimeLimit(job_) ? SIGTERM : 0; }

void DeviceChannel::pageSent(unsigned page) {
  // Counted beside PAPPL's own total, so that forgetTry knows how many pages to take back.
  ++pagesThisTry_;
  PapplJobEvents::pageSent(page);
}

void DeviceChannel::forgetTry() {
  // PAPPL adds this number to its total, so a negative one subtracts. If three pages went out
  // before the printer was lost, -3 removes them and the next try counts again from its first
  // page.
  papplJobSetImpressionsCompleted(job_, -pagesThisTry_);
  pagesThisTry_ = 0;
}

namespace {

// A job without a format counts as not streamed.
bool streamedRaster(pappl_job_t* job) {
  const char* format = papplJobGetFormat(job);
  return format != nullptr && (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
}

}  // namespace

// Works as a pair with unCountPapplPageEnd: streamed raster loses its count here, other formats at
// the page's end. A page that passes through both calls therefore loses one count and not two.
void unCountPapplPageStart(pappl_job_t* job) {
  if (streamedRaster(job)) papplJobSetImpressionsCompleted(job, -1);
}

void unCountPapplPageEnd(pappl_job_t* job) {
  if (!streamedRaster(job)) papplJobSetImpressionsCompleted(job, -1);
}

krv::job::JobConfig libraryConfig(pappl_job_t* job, const std::string& renderer) {
  // The device's URI alone picks the queue profile.
  const bool usb = isUsbUri(papplPrinterGetDeviceURI(papplJobGetPrinter(job)));
  krv::job::JobConfig c = krv::job::queueProfile(usb ? krv::job::Queue::Usb : krv::job::Queue::Network);
  c.renderer = renderer;
  // The job keeps its message in the job history; nothing to wait for.
  c.badPinWait = 0;
  return c;
}

krv::job::JobInput libraryInput(pappl_job_t* job, const PpdJob& settings, int documentFd) {
  krv::job::JobInput in;
  in.jobId = std::to_string(papplJobGetID(job));
  const char* user = papplJobGetUsername(job);
  const char* title = papplJobGetName(job);
  // PAPPL may give null for either name; an empty text takes its place.
  in.user = user ? user : "";
  in.title = title ? title : "";
  in.options = settings.optionsText;
  in.settings = settings.settings;
  in.pin = settings.pin;
  krv::job::fillCommonInput(in);
  // Only passed along: printKept opens this descriptor and closes it after the run.
  in.documentFd = documentFd;
  return in;
}

krv::job::Outcome runOnOwnConnection(pappl_job_t* job, pappl_device_t* device, const krv::job::JobConfig& config,
                                     const krv::job::JobInput& input, DeviceChannel& channel,
                                     krv::job::PageSource* pages) {
  // Disconnects on every way out of the function, the failed connect included, and after the
  // status query at the end.
  struct Connection {
    pappl_device_t* device;
    ~Connection() { disconnectAfterJob(device); }
  } connection{device};
  if (!connectForJob(device)) {
    papplJobSetMessage(job, "Unable to connect to the printer.");
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to connect to the printer for the job.");
    // The same outcome as a printer lost in the middle of a job, so printKept tries again in both
    // cases.
    return krv::job::Outcome::PrinterGone;
  }
  const krv::job::Outcome outcome = pages != nullptr ? krv::job::runPrintJob(config, input, channel, *pages)
                                                     : krv::job::runPrintJob(config, input, channel);
  // The printer has taken the job: what it said before (a cover open, no
  // paper) may be over. Clients that watch the job see its state now.
  if (outcome == krv::job::Outcome::Printed && connectForJob(device))
    applyReport(papplJobGetPrinter(job), queryDevice(device, kAfterJobQueryMs));
  return outcome;
}

// Doubles the wait up to kLongestSeconds and returns 0 once the waits add up to kGiveUpSeconds.
// Starting at 5 with a longest wait of 60, for instance, it would give 5, 10, 20, 40, 60, 60. The
// sum is tested before a wait is added, so the last one may run beyond the total.
int RetryDelay::next() {
  if (waited_ >= kGiveUpSeconds) return 0;
  last_ = last_ == 0 ? kFirstSeconds : std::min(last_ * 2, kLongestSeconds);
  waited_ += last_;
  return last_;
}

namespace {

// Waits `seconds` unless the job is cancelled first; false on a cancel.
bool waitUncancelled(pappl_job_t* job, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (papplJobIsCanceled(job)) return false;
    // Without descriptors poll just sleeps for one slice.
    poll(nullptr, 0, kCancelPollMs);
  }
  // Asked once more, for a cancel that came during the last slice.
  return !papplJobIsCanceled(job);
}

}  // namespace

krv::job::Outcome printKept(pappl_job_t* job, pappl_device_t* device, const krv::job::JobConfig& config,
                            const PpdJob& settings, const std::function<int()>& openDocument,
                            DeviceChannel& channel, bool pageData) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  RetryDelay delay;
  for (;;) {
    // Opened anew for each try, as the previous try has read from its descriptor and closed it. A
    // failure to open is not retried.
    const int fd = openDocument();
    if (fd < 0) return krv::job::Outcome::RendererFailed;
    channel.startTry();
    krv::job::JobInput input = libraryInput(job, settings, fd);
    // The renderer reads the spooled file itself (in blocks; a PDF without a copy first).
    if (const char* path = papplJobGetFilename(job)) input.documentPath = path;
    // Built per try on that try's descriptor. Without pageData it stays empty, and a null pointer
    // makes runOnOwnConnection choose the call without a page source.
    std::optional<krv::job::PipePageSource> pages;
    if (pageData) pages.emplace(channel, fd);
    const krv::job::Outcome outcome =
        runOnOwnConnection(job, device, config, input, channel, pages ? &*pages : nullptr);
    close(fd);
    // Any outcome but a lost printer ends the loop, a cancel or a bad PIN too. The offline and
    // stopped reasons are removed even if no earlier try set them; finishedWell sets the stopped
    // reason again for a stalled printer.
    if (outcome != krv::job::Outcome::PrinterGone) {
      papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
      papplJobSetReasons(job, PAPPL_JREASON_NONE, PAPPL_JREASON_PRINTER_STOPPED);
      return outcome;
    }
    const int seconds = delay.next();
    // On giving up, the reasons set before an earlier wait stay, and so do the page counts of this
    // last try.
    if (seconds == 0) return outcome;
    channel.forgetTry();
    papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
    papplJobSetReasons(job, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
    papplJobSetMessage(job, "The printer is off or not connected: the job prints again from its start when it answers.");
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The printer went away; trying the whole job again in %d s.", seconds);
    if (!waitUncancelled(job, seconds)) return krv::job::Outcome::Cancelled;
  }
}

bool finishedWell(pappl_job_t* job, krv::job::Outcome outcome) {
  switch (outcome) {
    case krv::job::Outcome::Printed: return true;
    case krv::job::Outcome::Cancelled:  // PAPPL marks the job cancelled
      // A user's cancel returns true at the first test. If only the time limit has passed, the
      // first two tests fail and abortAtTimeLimit marks the job and returns false.
      return papplJobIsCanceled(job) || !pastTimeLimit(job) || abortAtTimeLimit(job);
    case krv::job::Outcome::BadPin: return refuseBadPin(job);
    case krv::job::Outcome::PrinterGone:
    case krv::job::Outcome::PrinterStalled:
      papplJobSetReasons(job, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
      return false;
    case krv::job::Outcome::RendererFailed:
      papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
      return false;
    case krv::job::Outcome::PageDataRefused:
      papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
      return false;
  }
  // Reached only by a value outside the listed outcomes, which counts as a failure.
  return false;
}

}  // namespace krv::app
