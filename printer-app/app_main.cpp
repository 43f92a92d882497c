// krv610mx-printer-app: the KRV610MX as a driverless IPP Everywhere printer,
// on PAPPL. Its command line is PAPPL's (server, add, devices, drivers,
// status, ...); see "krv610mx-printer-app --help".
#include <pappl/pappl.h>

#include <cstdlib>
#include <cstring>

#include "access_policy.h"
#include "client_limits.h"
#include "document_job.h"
#include "job_limits.h"
#include "web_pages.h"
#include "krv_driver.h"
#include "device_link.h"

namespace {

using namespace krv::app;

pappl_pr_driver_t drivers[] = {
    {kDriverName, kMakeAndModel, "MFG:VESK;MDL:KRV610MX;", nullptr},
};

const char kFooter[] = "KRV610MX printer application";

// A new printer: its pages, their guard and the job limits.
void printerCreated(pappl_printer_t* printer, void* data) {
  addPrinterPages(printer, data);
  guardPrinterPages(printer);
  applyJobLimits(printer);
}

pappl_loglevel_t logLevel(const char* value) {
  if (value == nullptr) return PAPPL_LOGLEVEL_WARN;
  if (!std::strcmp(value, "debug")) return PAPPL_LOGLEVEL_DEBUG;
  if (!std::strcmp(value, "info")) return PAPPL_LOGLEVEL_INFO;
  if (!std::strcmp(value, "error")) return PAPPL_LOGLEVEL_ERROR;
  if (!std::strcmp(value, "fatal")) return PAPPL_LOGLEVEL_FATAL;
  return PAPPL_LOGLEVEL_WARN;
}

pappl_system_t* makeSystem(int numOptions, cups_option_t* options, void*) {
  const char* spool = cupsGetOption("spool-directory", numOptions, options);
  const char* logFile = cupsGetOption("log-file", numOptions, options);
  const char* portText = cupsGetOption("server-port", numOptions, options);
  const int port = portText ? std::atoi(portText) : 0;
  const char* listen = cupsGetOption("listen-hostname", numOptions, options);
  // Clients on other machines log in over TLS.
  const pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                    PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY |
                                    (loopbackOnly(listen) ? PAPPL_SOPTIONS_NO_TLS : PAPPL_SOPTIONS_NONE);
  pappl_system_t* system =
      papplSystemCreate(soptions, "krv610mx-printer-app", port, "_print,_universal", spool, logFile,
                        logLevel(cupsGetOption("log-level", numOptions, options)), nullptr, false);
  if (system == nullptr) return nullptr;
  if (!cupsGetOption("private-server", numOptions, options) && !setUpAccess(system, listen)) {
    papplSystemDelete(system);
    return nullptr;
  }
  papplSystemSetPrinterDrivers(system, 1, drivers, autoAdd, printerCreated, driverCallback, nullptr);
  addDocumentFilters(system);
  setUpJobLimits(system, numOptions, options);
  keepState(system);
  applyJobLimits(system);
  return system;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before PAPPL lists or opens any device.
  registerDeviceSchemes();
  return papplMainloop(argc, argv, "1.0.0", kFooter, 1, drivers, autoAdd, driverCallback, nullptr, nullptr,
                       makeSystem, nullptr, nullptr);
}
