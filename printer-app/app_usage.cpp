/*
 * Holds the help text as a single string literal and writes it out through the callback that main
 * hands to papplMainloop. Nothing in the text is computed: defaults, paths and setting names are
 * typed by hand, so they stay right only when edited together with the code that applies them.
 */
#include "app_usage.h"

#include <cstdio>

namespace krv::app {

// The pieces are joined by the compiler into one constant that lives as long as the program, so
// callers neither free nor change it. The numbers in brackets repeat the defaults of JobLimits:
// 1800 is its 30 * 60, 300 its 5 * 60, and 100 its maxActiveJobs. The addresses named as the
// default are those listenAddresses returns for an absent setting. A change in either place has to
// be made here too.
const char* usageText() {
  return "Usage: krv610mx-printer-app SUB-COMMAND [OPTIONS] [FILES]\n"
         "\n"
         "The KRV610MX (USB or network) as a driverless IPP Everywhere printer.\n"
         "\n"
         "Sub-commands:\n"
         "  server                  run the service\n"
         "  add -d NAME -m krv610mx -v URI   add a printer (URI usb://VESK/KRV610MX or socket://ADDRESS:9100)\n"
         "  delete, modify, printers, devices, drivers, jobs, status, submit FILE,\n"
         "  cancel, pause, resume, default, options, autoadd, shutdown   PAPPL's sub-commands\n"
         "\n"
         "Options:\n"
         "  -d PRINTER              the printer of a sub-command\n"
         "  -o NAME=VALUE           a setting (the server's are below)\n"
         "  --help, --version\n"
         "\n"
         "Settings of the server (-o NAME=VALUE):\n"
         "  server-port=PORT        the IPP and web port (default: the first free one from 8000 up)\n"
         "  listen-hostname=ADDRESS the address to listen on: \"*\" for every address; default\n"
         "                          127.0.0.1 and ::1 only. Served beyond them, every change\n"
         "                          needs the Security page's password, over TLS from elsewhere\n"
         "  log-file=PATH|syslog|-  the log (default $TMPDIR/papplPID.log; - is standard error)\n"
         "  log-level=LEVEL         fatal, error, warn (default), info or debug\n"
         "  spool-directory=PATH    the folder of the queued documents (default below)\n"
         "  job-time-limit=SECONDS  how long a job may take before it is aborted (1800)\n"
         "  max-active-jobs=N       jobs waiting or printing per printer; more are refused (100)\n"
         "  document-wait-limit=SECONDS  from Create-Job to its document; then it ends (300)\n"
         "\n"
         "Files:\n"
         "  state      /var/lib/krv610mx-printer-app.state for root, else\n"
         "             $XDG_CONFIG_HOME or ~/.config/krv610mx-printer-app.state\n"
         "             (in $SNAP_COMMON when that is set); beside it the paused printers (.paused)\n"
         "  socket     /run/krv610mx-printer-app.sock for root, else\n"
         "             $TMPDIR/krv610mx-printer-appUID.sock (the other sub-commands talk to the server there)\n"
         "  spool      /var/spool/krv610mx-printer-app for root, else krv610mx-printer-app.d beside the state\n"
         "  log        the log-file setting\n"
         "\n"
         "Jobs queued or printing when the server stops print after its next start, in\n"
         "the order they came; a paused printer stays paused. A job whose printer is off\n"
         "or goes away waits for it (the printer shows offline) and prints whole when it\n"
         "answers. When the port set with server-port is taken the server does not\n"
         "start: it says so on standard error and in the log and exits with status 1\n"
         "(without server-port it takes the next free port).\n";
}

// The text ends with its own newline, so fputs is used, which adds none. The argument is PAPPL's
// callback data; main passes nullptr and it is not read.
void printUsage(void*) { std::fputs(usageText(), stdout); }

}  // namespace krv::app
