// Runs a program against the simulated USB printer, as umockdev-run does:
// this process keeps the printer model and its USB face (testbed and ioctl
// handler); the program starts with libumockdev-preload and UMOCKDEV_DIR in
// its environment and finds the printer on the bus. While it runs, the
// caller drives the printer through model() and usb().
//
//   krv::sim::UsbSimHost host;                  // printer attached
//   host.model().setStatusCodes({40010});
//   host.usb().setKernelDriver(true);
//   host.start({"build/monitor/status-monitor-usb"}, {.env = {"QT_QPA_PLATFORM=offscreen"}});
//   host.model().waitUntil(...);                // or host.usb().waitUntil(...)
//   host.usb().unplug();
//   int status = host.stop();
//
// A program started some other way (QProcess, a shell) sees the printer with
// usb().childEnvironment() in its environment. One host per process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "printer_model.h"
#include "usb_face.h"

namespace krv::sim {

struct StartOptions {
  std::vector<std::string> env;  // NAME=VALUE, set on top of this process's environment
  std::string stdoutPath;        // file for the program's standard output (empty: inherited)
  std::string stderrPath;        // likewise for standard error; may equal stdoutPath
  std::string workDir;           // empty: this process's
  bool ownProcessGroup = true;   // stop() then ends the program's children too
};

class UsbSimHost {
 public:
  explicit UsbSimHost(bool plugged = true);
  // Stops a program still running, then takes the testbed down.
  ~UsbSimHost();
  UsbSimHost(const UsbSimHost&) = delete;
  UsbSimHost& operator=(const UsbSimHost&) = delete;

  PrinterModel& model() { return model_; }
  UsbFace& usb() { return usb_; }

  // Starts argv (argv[0] searched in PATH). False, with *error set, when it
  // cannot start or a program is still running.
  bool start(const std::vector<std::string>& argv, const StartOptions& options = {},
             std::string* error = nullptr);
  pid_t pid() const { return pid_; }
  bool running();
  // Waits up to `timeout` for the program to end: its exit status, or 128 +
  // the signal that ended it; nothing when it still runs.
  std::optional<int> wait(Millis timeout);
  // SIGTERM, SIGKILL after `grace`; the program's status (as wait()), or the
  // status it ended with earlier. -1 when none was started.
  int stop(Millis grace = Millis(2000));

 private:
  PrinterModel model_;
  UsbFace usb_;
  pid_t pid_ = -1;
  bool ownGroup_ = false;
  std::optional<int> status_;
};

// The environment for posix_spawn: `base` (NAME=VALUE entries) with `overrides` set.
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::string>& overrides);

}  // namespace krv::sim
