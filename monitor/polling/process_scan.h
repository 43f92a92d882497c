// Whether a print job holds the USB printer: the USB print filter runs, or
// the printer application has a job on it. The monitor stays off the USB
// device meanwhile, since the job then owns the printer's one interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "process_names.h"

namespace krv::monitor {

// The names it looks for (printer/process_names.h).
using krv::names::kAppJobThreadName;
using krv::names::kAppProcessName;
using krv::names::kAppQueryThreadName;
using krv::names::kFilterProcessName;

// The command name in one line of a stat file: the text between the first
// "(" and the first ")"; empty when the line has no such pair.
std::string_view commandNameOfStatLine(std::string_view line);

// Scans the numeric entries of procRoot (normally "/proc") for a process
// whose command name is `name`. Every numeric entry is examined; one whose
// stat file cannot be read or is empty (a process that ended during the
// scan) is skipped. true as soon as the process is found, false when other
// processes were examined but none is it, nothing when no process could be
// examined at all.
std::optional<bool> scanForProcess(const char *procRoot, std::string_view name);

// As scanForProcess, for a print job on the USB printer: the filter's
// process (kFilterProcessName), or a thread named kAppJobThreadName or
// kAppQueryThreadName (in its task folder) of the printer application's
// process: whichever holds the device, the monitor stays off it.
std::optional<bool> scanForPrintJob(const char *procRoot);

// The process folder the USB monitor scans: "/proc", unless a test has set
// a folder of its own making (entries named by number, each with a stat
// file) so that other processes of the machine do not count.
const char *procRoot();
void setProcRoot(std::string folder);

}  // namespace krv::monitor
