// Whether a print job holds the USB printer: the USB print filter runs, or
// the printer application has a job on it. The monitor stays off the USB
// device meanwhile, since the job then owns the printer's one interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krv::monitor {

// Process name of the USB print filter, as its stat file gives it.
inline constexpr std::string_view kFilterProcessName = "pstopxl_610mx";

// The printer application's command name (the kernel cuts it to 15
// characters), the name its job thread takes while a job holds the USB
// printer (lock query to trailer), and the name a thread of it takes while it
// asks the printer between jobs (status and toner, network address).
inline constexpr std::string_view kAppProcessName = "krv610mx-printe";
inline constexpr std::string_view kAppJobThreadName = "krv610mx-usbjob";
inline constexpr std::string_view kAppQueryThreadName = "krv610mx-usbqry";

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
