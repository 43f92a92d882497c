// The simulated printer's USB face: a umockdev testbed that shows the printer
// in sysfs as a usb_device (vendor 0x0EFD, product 0x0041, printer interface
// 0 with bulk endpoints 0x01 OUT and 0x82 IN) and answers the usbfs ioctls
// that libusb issues from the shared printer model.
//
// OUT transfers are fed to the model's session of the current attachment; IN
// transfers complete with the model's due output, or stay pending until
// libusb discards them at its timeout. The device node is a FIFO kept full,
// so that libusb's poll() sleeps while a transfer waits; it is drained only
// while a finished URB waits to be reaped. A timed-out read thus costs a
// handful of ioctls.
//
// The program that talks to the printer must run with libumockdev-preload
// and UMOCKDEV_DIR (childEnvironment()). It may be this very process (tests
// run under the preload) or a child (UsbSimHost, krv-usbsim-run).
//
// One face per process at a time: the testbed sets UMOCKDEV_DIR in this
// process's environment. All members are thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "printer_model.h"

namespace krv::sim {

// Where the printer sits: bus 1, device 2.
inline constexpr char kUsbDevNode[] = "/dev/bus/usb/001/002";
inline constexpr char kUsbSysPath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
// The kernel printer driver that may hold interface 0.
inline constexpr char kUsbKernelDriver[] = "usblp";
// The preload library that routes a program's /sys, /dev and ioctl() calls
// into the testbed.
inline constexpr char kUmockdevPreload[] = "libumockdev-preload.so.0";

// The usbfs descriptors blob: device, configuration, interface 0 (class 7,
// subclass 1, protocol 2) and its two bulk endpoints.
std::string usbDescriptors();
// The printer's usb_device record in umockdev's text format.
std::string usbDeviceRecord();

// ioctls answered since the last reset, by kind.
struct UsbIoctlCounts {
  unsigned long total = 0;
  unsigned long capabilities = 0;
  unsigned long getDriver = 0;
  unsigned long disconnect = 0;  // USBDEVFS_IOCTL with USBDEVFS_DISCONNECT
  unsigned long claim = 0;
  unsigned long release = 0;
  unsigned long submit = 0;
  unsigned long reap = 0;       // reaps that returned an URB
  unsigned long reapEmpty = 0;  // reaps that found nothing (EAGAIN)
  unsigned long discard = 0;
  unsigned long other = 0;      // answered ENOTTY
};

// Zero-length reads without end.
inline constexpr unsigned kAlways = std::numeric_limits<unsigned>::max();

class UsbFace {
 public:
  // Builds the testbed; the printer is attached when `plugged`.
  explicit UsbFace(PrinterModel& model, bool plugged = true);
  ~UsbFace();
  UsbFace(const UsbFace&) = delete;
  UsbFace& operator=(const UsbFace&) = delete;

  PrinterModel& model();

  // The testbed folder (the value of UMOCKDEV_DIR).
  std::string testbedDir() const;
  // LD_PRELOAD (the preload in front of any inherited value) and UMOCKDEV_DIR
  // for a program that is to see this printer.
  std::vector<std::pair<std::string, std::string>> childEnvironment() const;

  // Attaching opens a new model session ("usb"); detaching closes it, fails
  // the transfers in flight and every later ioctl of handles still open.
  void plug();
  void unplug();
  bool plugged() const;
  // The session of the current attachment.
  std::optional<SessionId> session() const;

  // The kernel printer driver is bound to interface 0 now and at every later
  // plug. GETDRIVER reports it until a detach unbinds it; claims fail
  // (EBUSY) while it is bound.
  void setKernelDriver(bool bound);
  bool kernelDriverBound() const;
  // Faults, each until switched off.
  void setDetachFails(bool fails);   // USBDEVFS_DISCONNECT fails (EPERM)
  void setClaimFails(bool fails);    // CLAIMINTERFACE fails (EBUSY)
  void setReleaseFails(bool fails);  // RELEASEINTERFACE fails (EINVAL)
  void setWriteFails(bool fails);    // OUT transfers stall (EPIPE), nothing reaches the model
  // The next `count` reads complete at once with a zero-length packet
  // (kAlways: every read; 0: none), before any output of the model.
  void setZeroLengthReads(unsigned count);
  unsigned zeroLengthReadsLeft() const;

  UsbIoctlCounts ioctlCounts() const;
  void resetIoctlCounts();
  // Handles (open file descriptors of the node) and whether one of them
  // holds interface 0.
  unsigned openHandles() const;
  bool interfaceClaimed() const;
  // Waits until pred() holds, re-checking after every ioctl, handle change
  // and model change. Returns pred()'s last value.
  bool waitUntil(const std::function<bool()>& pred, Millis timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace krv::sim
