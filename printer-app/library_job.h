// The print job library on the application's device: its outside interface
// (DeviceChannel) and the job's configuration and inputs from the PAPPL job,
// shared by the document (PDF, PostScript) and raster paths.
#pragma once

#include <pappl/pappl.h>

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

// What the job's state becomes after the library's outcome; false aborts it.
bool finishedWell(pappl_job_t* job, krv::job::Outcome outcome);

}  // namespace krv::app
