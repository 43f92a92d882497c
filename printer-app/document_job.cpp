/*
 * Registers one callback for PDF and PostScript documents that passes them to printKept together
 * with the device, once per copy. The settings are taken from the job first, then the channel,
 * thread name and queue turn are held until the last copy ends.
 */
#include "document_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "job_stream.h"
#include "krv_paths.h"
#include "library_job.h"
#include "device_link.h"
#include "process_names.h"
#include "service_state.h"

namespace krv::app {

namespace {

bool printDocument(pappl_job_t* job, pappl_device_t* device, void*) {
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 0, false);
  const PpdJob settings = ppdJobOf(ippJobOf(job, options));
  // A count of zero or less still prints once. It is copied out because the options are freed
  // next.
  const int copies = std::max(1, options->copies);
  papplJobDeletePrintOptions(options);
  // Refused before the thread takes its name and its turn in the queue.
  if (settings.pin.state == filter::PinState::Invalid) return refuseBadPin(job);

  const krv::job::JobConfig config = libraryConfig(job, krv::paths::kRenderer);
  DeviceChannel channel(job, device);
  const UsbThreadName holding(papplJobGetPrinter(job), krv::names::kAppJobThreadName);
  const QueueTurn turn(papplJobGetPrinter(job));
  // The printer makes no copies of its own: each copy is a job of its own,
  // on a connection of its own.
  const auto openDocument = [job] {
    // Each call opens the file anew, so reading starts at its beginning; -1 is passed on after
    // logging.
    const int fd = open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
    if (fd < 0) papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to open the document: %s", std::strerror(errno));
    return fd;
  };
  for (int copy = 0; copy < copies; ++copy) {
    const krv::job::Outcome outcome = printKept(job, device, config, settings, openDocument, channel);
    // The first copy that fails ends the job: if the second of three does, the third is not tried.
    if (outcome != krv::job::Outcome::Printed) return finishedWell(job, outcome);
  }
  return true;
}

}  // namespace
void addDocumentFilters(pappl_system_t* system) {
  // PAPPL picks a filter by its source type, so each format needs its own entry.
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", printDocument, nullptr);
  papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster", printDocument, nullptr);
}

}  // namespace krv::app
