// krv610mx-printer-app: the KRV610MX as a driverless IPP Everywhere printer,
// on PAPPL. Its command line is PAPPL's (server, add, devices, drivers,
// status, ...); see "krv610mx-printer-app --help".
#include <pappl/pappl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access_policy.h"
#include "app_usage.h"
#include "client_limits.h"
#include "document_job.h"
#include "job_limits.h"
#include "web_pages.h"
#include "krv_driver.h"
#include "device_link.h"
#include "service_state.h"

namespace {

using namespace krv::app;

pappl_pr_driver_t drivers[] = {
    {kDriverName, kMakeAndModel, "MFG:VESK;MDL:KRV610MX;", nullptr},
};

const char kFooter[] = "KRV610MX printer application";
const char kBaseName[] = "krv610mx-printer-app";

// The "server" subcommand runs the service; the others make a system only
// to look at the drivers.
bool serving = false;

// A new printer: its pages, their guard and the job limits; one added while
// the service runs is advertised now (PAPPL 1.3 advertises printers only when
// the system starts or a printer setting changes).
void printerCreated(pappl_printer_t* printer, void* data) {
  addPrinterPages(printer, data);
  guardPrinterPages(printer);
  applyJobLimits(printer);
  char name[256];
  if (papplSystemIsRunning(papplPrinterGetSystem(printer)) && papplPrinterGetDNSSDName(printer, name, sizeof name))
    papplPrinterSetDNSSDName(printer, name);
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
  const char* spoolOption = cupsGetOption("spool-directory", numOptions, options);
  // Queued jobs outlive a restart only in a spool folder that does.
  const std::string spoolDefault = serving && spoolOption == nullptr ? defaultSpoolDirectory(kBaseName) : "";
  const char* spool = spoolOption ? spoolOption : spoolDefault.empty() ? nullptr : spoolDefault.c_str();
  const char* logFile = cupsGetOption("log-file", numOptions, options);
  const char* portText = cupsGetOption("server-port", numOptions, options);
  const int port = portText ? std::atoi(portText) : 0;
  const char* listen = cupsGetOption("listen-hostname", numOptions, options);
  // Clients on other machines log in over TLS.
  const pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                    PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY |
                                    (loopbackOnly(listen) ? PAPPL_SOPTIONS_NO_TLS : PAPPL_SOPTIONS_NONE);
  pappl_system_t* system =
      papplSystemCreate(soptions, kBaseName, port, "_print,_universal", spool, logFile,
                        logLevel(cupsGetOption("log-level", numOptions, options)), nullptr, false);
  if (system == nullptr) return nullptr;
  papplSystemSetPrinterDrivers(system, 1, drivers, autoAdd, printerCreated, driverCallback, nullptr);
  addDocumentFilters(system);
  if (!serving) return system;  // "drivers" and the like: no listener, no state
  // A port that another program (or the instance before) still holds is no
  // service: the start fails with the reason in the log instead of running deaf.
  if (!cupsGetOption("private-server", numOptions, options) && !setUpAccess(system, listen)) {
    papplLog(system, PAPPL_LOGLEVEL_FATAL, "Unable to listen on port %d: %s", papplSystemGetHostPort(system),
             std::strerror(errno));
    std::fprintf(stderr, "krv610mx-printer-app: unable to listen on port %d: %s\n", papplSystemGetHostPort(system),
                 std::strerror(errno));
    papplSystemDelete(system);
    return nullptr;
  }
  setUpJobLimits(system, numOptions, options);
  takeOverState(system, stateFilePath(kBaseName));
  applyJobLimits(system);
  startServiceTimer(system);
  return system;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before PAPPL lists or opens any device.
  registerDeviceSchemes();
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "server") == 0) serving = true;
  return papplMainloop(argc, argv, "1.0.0", kFooter, 1, drivers, autoAdd, driverCallback, nullptr, nullptr,
                       makeSystem, printUsage, nullptr);
}
