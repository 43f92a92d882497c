// The print job library on the application's device: its outside interface
// (DeviceChannel) and the job's configuration and inputs from the PAPPL job,
// shared by the document (PDF, PostScript) and raster paths.
#pragma once

#include <pappl/pappl.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ipp_job.h"
#include "print_job.h"

namespace krv::app {

// The PAPPL calls the job's events become, as a table so that a test can
// stand in for PAPPL.
struct JobCalls {
  void (*setMessage)(pappl_job_t* job, const char* text);
  void (*log)(pappl_job_t* job, pappl_loglevel_t level, const char* text);
  void (*pageDone)(pappl_job_t* job);  // one impression more
  void (*setPrinterReasons)(pappl_job_t* job, pappl_preason_t add, pappl_preason_t remove);
};
extern const JobCalls kPapplJobCalls;

// The job's events as PAPPL calls: the state message and errors become the
// job's message, errors and log lines its log, pages its impressions, and the
// printer's states the printer's reasons (those PAPPL has a bit for).
class PapplJobEvents : public krv::job::PrinterChannel {
 public:
  explicit PapplJobEvents(pappl_job_t* job, const JobCalls& calls = kPapplJobCalls) : job_(job), calls_(calls) {}
  void stateMessage(std::string_view text) override;
  void error(std::string_view text) override;
  void debug(std::string_view text) override;
  void logNote(std::string_view text) override;
  void pageSent(unsigned page) override;
  void reasonAdded(std::string_view reason) override;
  void reasonsRemoved(const std::vector<std::string_view>& reasons) override;

 protected:
  pappl_job_t* job_;

 private:
  void log(pappl_loglevel_t level, const std::string& text) { calls_.log(job_, level, text.c_str()); }
  const JobCalls& calls_;
};

// The printer stream is the device, the back channel its reads, a cancel is
// PAPPL's.
class DeviceChannel : public PapplJobEvents {
 public:
  DeviceChannel(pappl_job_t* job, pappl_device_t* device) : PapplJobEvents(job), device_(device) {}
  krv::job::Sent write(std::string_view data, bool untilDone, double limit) override;
  krv::job::DrainStatus drain(double timeout, char* data, int* len) override;
  long readBack(char* buf, std::size_t size, double timeout) override;
  int wait(pollfd* fds, int count, double timeout) override;
  int cancelled() override;
  void pageSent(unsigned page) override;

  // A try that the printer did not take whole: its pages leave the job's
  // count, the next try counts them again as they go.
  void startTry() { pagesThisTry_ = 0; }
  void forgetTry();

 private:
  pappl_device_t* device_;
  int pagesThisTry_ = 0;
};

// PAPPL counts an impression of its own for every raster page it hands over
// (PWG and Apple raster before the page starts, JPEG and PNG after it ends);
// the pages are counted once, as the library sends them: these take PAPPL's
// count back at the page's start and end.
void unCountPapplPageStart(pappl_job_t* job);
void unCountPapplPageEnd(pappl_job_t* job);

// USB printer: the USB filter's records and rules; network printer: the
// network filter's. renderer: the program that makes the page data.
krv::job::JobConfig libraryConfig(pappl_job_t* job, const std::string& renderer);
krv::job::JobInput libraryInput(pappl_job_t* job, const PpdJob& settings, int documentFd);

// One run of the print job library on a connection of its own, its pages
// from the renderer of config or from pages: made for it
// (connectForJob) and ended after it, so that every job the printer gets
// comes on a connection of its own. A connection that cannot be made ends the
// run as PrinterGone.
krv::job::Outcome runOnOwnConnection(pappl_job_t* job, pappl_device_t* device, const krv::job::JobConfig& config,
                                     const krv::job::JobInput& input, DeviceChannel& channel,
                                     krv::job::PageSource* pages = nullptr);

// The waits between tries of a job whose printer is off or gone: 5 s, then
// twice as long each time up to a minute, for a day at most.
class RetryDelay {
 public:
  static constexpr int kFirstSeconds = 5;
  static constexpr int kLongestSeconds = 60;
  static constexpr int kGiveUpSeconds = 24 * 60 * 60;
  // The next wait, or 0 once the day is over.
  int next();

 private:
  int last_ = 0;
  int waited_ = 0;
};

// The document printed on connections of its own (runOnOwnConnection) until
// the printer has taken it whole: a printer that is off or goes away keeps
// the job waiting (printer offline, job printer-stopped) and the document is
// sent again from its start once the printer answers. openDocument gives the
// renderer's input for each try (-1: it cannot be read, a failure of the
// document). pageData: what openDocument gives is the page data as they go
// to the printer (a raster job's kept stream), read as they are, without a
// renderer. A cancel ends the wait.
krv::job::Outcome printKept(pappl_job_t* job, pappl_device_t* device, const krv::job::JobConfig& config,
                            const PpdJob& settings, const std::function<int()>& openDocument,
                            DeviceChannel& channel, bool pageData = false);

// What the job's state becomes after the library's outcome; false aborts it.
bool finishedWell(pappl_job_t* job, krv::job::Outcome outcome);

}  // namespace krv::app
