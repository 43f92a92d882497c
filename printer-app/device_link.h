// The application's two links to the printer, as PAPPL device URI schemes:
//   socket://ADDRESS[:9100]   TCP port 9100 of the printer
//   usb://VESK/KRV610MX       the USB printer 0EFD:0041, interface 0, bulk 0x01/0x82
// Both schemes read with a time limit the caller chooses (readWithin), which
// the lock query, the back-channel relay and the status queries need.
#pragma once

#include <pappl/pappl.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace krv::app {

inline constexpr const char kUsbUri[] = "usb://VESK/KRV610MX";
inline constexpr const char kDeviceId[] = "MFG:VESK;MDL:KRV610MX;CMD:PJL,PCLXL;CLS:PRINTER;";

// Makes the two schemes PAPPL's device schemes. Called before anything opens
// or lists a device.
void registerDeviceSchemes();

bool isUsbUri(std::string_view uri);

// Reads what the printer sent, waiting at most timeoutMs (0: only what is
// there); 0 when nothing came, -1 on a broken link.
ssize_t readWithin(pappl_device_t* device, void* buffer, std::size_t size, int timeoutMs);

// Writes every byte and flushes PAPPL's buffer; false on a broken link.
bool writeAll(pappl_device_t* device, const void* data, std::size_t size);

// Each job gets a connection of its own, as the CUPS backends give one, however
// PAPPL keeps the device between jobs: connectForJob keeps a connection that
// nothing has used since the device was opened and makes a new one otherwise
// (TCP connection, USB open and claim); disconnectAfterJob ends it (the device
// stays PAPPL's, without a connection, until the next job or its close).
bool connectForJob(pappl_device_t* device);
void disconnectAfterJob(pappl_device_t* device);

// While a thread holds the USB printer it carries a name that the USB
// monitor's process scan looks for, so that the monitor stays off the device;
// the thread's own name comes back at the end. Nothing changes for a printer
// on the network.
class UsbThreadName {
 public:
  UsbThreadName(pappl_printer_t* printer, std::string_view name);
  ~UsbThreadName();
  UsbThreadName(const UsbThreadName&) = delete;
  UsbThreadName& operator=(const UsbThreadName&) = delete;

 private:
  bool named_ = false;
  char old_[16] = {};
};

// What asks the printer between jobs (status and toner, the address page)
// holds the device under this, from before it opens the device to after it
// closes it: the thread carries the monitor's name for such a query, and an
// open that finds the USB interface held by another program (the USB
// monitor's turn) fails without an error message; claimBusy() then tells it.
class QueryHold {
 public:
  explicit QueryHold(pappl_printer_t* printer);
  ~QueryHold();
  QueryHold(const QueryHold&) = delete;
  QueryHold& operator=(const QueryHold&) = delete;
  bool claimBusy() const;

 private:
  UsbThreadName name_;
};

}  // namespace krv::app
