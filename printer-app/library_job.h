// The print job library on the application's device: its outside interface
// (DeviceChannel) and the job's configuration and inputs from the PAPPL job,
// shared by the document (PDF, PostScript) and raster paths.
#pragma once

#include <pappl/pappl.h>

#include <functional>

#include "job_settings.h"
#include "print_job.h"

namespace krv::app {

// The printer stream is the device, the back channel its reads, status lines
// become the job's message and log, a cancel is PAPPL's.
class DeviceChannel : public krv::job::PrinterChannel {
 public:
  DeviceChannel(pappl_job_t* job, pappl_device_t* device) : job_(job), device_(device) {}
  krv::job::Sent write(std::string_view data, bool untilDone, double limit) override;
  krv::job::DrainStatus drain(double timeout, char* data, int* len) override;
  long readBack(char* buf, std::size_t size, double timeout) override;
  void report(std::string_view lines) override;
  int wait(pollfd* fds, int count, double timeout) override;
  int cancelled() override;

 private:
  pappl_job_t* job_;
  pappl_device_t* device_;
};

// USB printer: the USB filter's records and rules; network printer: the
// network filter's. renderer: the program that makes the page data.
krv::job::JobConfig libraryConfig(pappl_job_t* job, const std::string& renderer);
krv::job::JobInput libraryInput(pappl_job_t* job, const AppJob& settings, int documentFd);

// One run of the print job library on a connection of its own: made for it
// (connectForJob) and ended after it, so that every job the printer gets
// comes on a connection of its own. A connection that cannot be made ends the
// run as PrinterGone.
krv::job::Outcome runOnOwnConnection(pappl_job_t* job, pappl_device_t* device, const krv::job::JobConfig& config,
                                     const krv::job::JobInput& input, DeviceChannel& channel);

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
// document). A cancel ends the wait.
krv::job::Outcome printKept(pappl_job_t* job, pappl_device_t* device, const krv::job::JobConfig& config,
                            const AppJob& settings, const std::function<int()>& openDocument,
                            DeviceChannel& channel);

// What the job's state becomes after the library's outcome; false aborts it.
bool finishedWell(pappl_job_t* job, krv::job::Outcome outcome);

}  // namespace krv::app
