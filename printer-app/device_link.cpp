/*
 * Connects PAPPL's device calls to the printer over TCP or libusb. An open callback creates a
 * Link, connects it and stores it as the device's data; the read and write callbacks find it
 * there, and closeLink deletes it. Between jobs the Link can stay while its connection is dropped
 * and remade from the kept URI or libusb context. Two thread-local flags carry the quiet mode of a
 * QueryHold down to the USB claim and the busy result back up, so a query on one thread does not
 * alter a job on another.
 */
#include "device_link.h"

#include <libusb.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "printer_commands.h"
#include "process_names.h"

namespace krv::app {

namespace {

// Set by QueryHold on its thread: a busy interface is no error then.
thread_local bool quietWhenBusy = false;
// Written by usbConnect when a claim fails, and cleared at the start of usbOpen and of a
// QueryHold.
thread_local bool claimWasBusy = false;

// What both schemes keep per open device, given back when it is closed.
// readTimeoutMs is set by readWithin for the one read it makes. A job gets a
// connection of its own (connectForJob, disconnectAfterJob): `used` tells
// that the connection has carried bytes since it was made.
struct Link {
  // readWithin puts this same number back after its read, so the two must change together.
  int readTimeoutMs = 10000;
  std::string uri;
  bool used = false;
  // socket
  int fd = -1;
  // usb
  libusb_context* context = nullptr;
  // Non-null between calls only while the interface is claimed; disconnect relies on that when it
  // releases it.
  libusb_device_handle* handle = nullptr;

  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
    // The handle belongs to the context and must be closed before libusb_exit.
    disconnect();
    if (context != nullptr) libusb_exit(context);
  }
  bool connected() const { return fd >= 0 || handle != nullptr; }
  // Leaves uri and context in place, which connectForJob needs to connect again. Calling it
  // without a connection does nothing but clear the fields.
  void disconnect() {
    if (fd >= 0) close(fd);
    fd = -1;
    if (handle != nullptr) {
      libusb_release_interface(handle, krv::cmd::kUsbInterface);
      libusb_close(handle);
    }
    handle = nullptr;
    used = false;
  }
};

// The close callback of both schemes.
void closeLink(pappl_device_t* device) {
  delete static_cast<Link*>(papplDeviceGetData(device));
  papplDeviceSetData(device, nullptr);
}

Link* linkOf(pappl_device_t* device) { return static_cast<Link*>(papplDeviceGetData(device)); }

// A USB transfer that the printer does not take within this time fails the write.
constexpr unsigned kUsbWriteTimeoutMs = 60000;
constexpr int kConnectTimeoutMs = 5000;
// The USB monitor holds the interface for about a second per round: a job
// waits this long for it before the claim counts as failed.
constexpr auto kClaimWait = std::chrono::seconds(5);
// With a wait of 5 s this allows roughly 50 attempts.
constexpr auto kClaimRetry = std::chrono::milliseconds(100);

// Answers with a constant for both schemes, so no traffic to the printer is needed.
char* deviceId(pappl_device_t*, char* buffer, std::size_t size) {
  std::snprintf(buffer, size, "%s", kDeviceId);
  return buffer;
}

// ---- socket://ADDRESS:PORT

bool socketConnect(pappl_device_t* device, Link& link) {
  char scheme[32], userpass[32], host[256], resource[256];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, link.uri.c_str(), scheme, sizeof scheme, userpass, sizeof userpass, host,
                      sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    papplDeviceError(device, "Bad device URI '%s'.", link.uri.c_str());
    return false;
  }
  if (port <= 0) port = krv::cmd::kTcpPort;
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);
  http_addrlist_t* list = httpAddrGetList(host, AF_UNSPEC, service);
  if (list == nullptr) {
    papplDeviceError(device, "Unable to look up '%s:%d': %s", host, port, cupsLastErrorString());
    return false;
  }
  int fd = -1;
  // Sets fd only when one of the looked-up addresses accepts in time; the list is no longer needed
  // either way.
  httpAddrConnect2(list, &fd, kConnectTimeoutMs, nullptr);
  httpAddrFreeList(list);
  if (fd < 0) {
    papplDeviceError(device, "Unable to connect to '%s:%d': %s", host, port, cupsLastErrorString());
    return false;
  }
  link.fd = fd;
  return true;
}

// The device gets the Link only after a successful connection. Until then it belongs to this
// function, which deletes it on failure.
bool socketOpen(pappl_device_t* device, const char* uri, const char*) {
  auto* link = new Link;
  link->uri = uri;
  if (!socketConnect(device, *link)) {
    delete link;
    return false;
  }
  papplDeviceSetData(device, link);
  return true;
}

ssize_t socketRead(pappl_device_t* device, void* buffer, std::size_t size) {
  Link* link = linkOf(device);
  if (link == nullptr || link->fd < 0) return -1;
  pollfd p {link->fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, link->readTimeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return 0;
  if (r < 0) return -1;
  ssize_t n;
  do {
    n = read(link->fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  // Zero already means that nothing came in time, so the end of the stream has to be reported as
  // an error.
  return n == 0 ? -1 : n;  // the printer closed the connection
}

ssize_t socketWrite(pappl_device_t* device, const void* data, std::size_t size) {
  Link* link = linkOf(device);
  if (link == nullptr || link->fd < 0) return -1;
  // Set before the first byte, so even a write that fails makes connectForJob start with a new
  // connection.
  link->used = true;
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(link->fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      papplDeviceError(device, "Unable to write to the printer: %s", std::strerror(errno));
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// ---- usb://VESK/KRV610MX

bool usbPresent() {
  // A context of its own keeps this scan apart from the contexts of open links.
  libusb_context* context = nullptr;
  if (libusb_init(&context) < 0) return false;
  libusb_device** list = nullptr;
  bool found = false;
  const ssize_t count = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < count && !found; ++i) {
    libusb_device_descriptor d {};
    if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == krv::cmd::kUsbVendor &&
        d.idProduct == krv::cmd::kUsbProduct)
      found = true;
  }
  // The 1 also drops the references to the listed devices.
  if (list != nullptr) libusb_free_device_list(list, 1);
  libusb_exit(context);
  return found;
}

bool usbList(pappl_device_cb_t cb, void* data, pappl_deverror_cb_t, void*) {
  if (!usbPresent()) return false;
  return cb("VESK KRV610MX (USB)", kUsbUri, kDeviceId, data);
}

// Claims the interface; while another program (the USB monitor's round)
// holds it, a job waits for it within kClaimWait, a status query does not.
int claimInterface(libusb_device_handle* handle) {
  const auto deadline = std::chrono::steady_clock::now() + kClaimWait;
  for (;;) {
    const int claim = libusb_claim_interface(handle, krv::cmd::kUsbInterface);
    // Success and every error other than busy end the wait at once; only a busy interface is tried
    // again.
    if (claim != LIBUSB_ERROR_BUSY || quietWhenBusy || std::chrono::steady_clock::now() >= deadline) return claim;
    std::this_thread::sleep_for(kClaimRetry);
  }
}

bool usbConnect(pappl_device_t* device, Link& link) {
  link.handle = libusb_open_device_with_vid_pid(link.context, krv::cmd::kUsbVendor, krv::cmd::kUsbProduct);
  if (link.handle == nullptr) {
    papplDeviceError(device, "The KRV610MX is not attached on USB or cannot be opened.");
    return false;
  }
  // The claim fails while a kernel driver is bound to the interface, so that driver is detached
  // first. The result is not looked at because the claim below shows whether it worked.
  if (libusb_kernel_driver_active(link.handle, krv::cmd::kUsbInterface) == 1)
    libusb_detach_kernel_driver(link.handle, krv::cmd::kUsbInterface);
  const int claim = claimInterface(link.handle);
  if (claim < 0) {
    // Recorded even when no message is logged, since QueryHold::claimBusy reads it afterwards.
    claimWasBusy = claim == LIBUSB_ERROR_BUSY;
    if (!(claimWasBusy && quietWhenBusy))
      papplDeviceError(device, "Unable to claim the printer's USB interface: %s",
                       libusb_strerror(static_cast<libusb_error>(claim)));
    libusb_close(link.handle);  // not claimed: nothing to release
    link.handle = nullptr;
    return false;
  }
  return true;
}

bool usbOpen(pappl_device_t* device, const char* uri, const char*) {
  claimWasBusy = false;
  if (!isUsbUri(uri)) {
    papplDeviceError(device, "Unknown USB printer '%s'.", uri);
    return false;
  }
  auto* link = new Link;
  link->uri = uri;
  if (libusb_init(&link->context) < 0) {
    papplDeviceError(device, "Unable to start libusb.");
    // Keeps the destructor from calling libusb_exit for a context that was never set up.
    link->context = nullptr;
    delete link;
    return false;
  }
  if (!usbConnect(device, *link)) {
    delete link;
    return false;
  }
  papplDeviceSetData(device, link);
  return true;
}

ssize_t usbRead(pappl_device_t* device, void* buffer, std::size_t size) {
  Link* link = linkOf(device);
  if (link == nullptr || link->handle == nullptr) return -1;
  int got = 0;
  // libusb takes 0 as "no limit": the shortest limit it has stands for "what is there".
  const unsigned timeout = link->readTimeoutMs > 0 ? static_cast<unsigned>(link->readTimeoutMs) : 1;
  const int r = libusb_bulk_transfer(link->handle, krv::cmd::kUsbEndpointIn, static_cast<unsigned char*>(buffer),
                                     static_cast<int>(size), &got, timeout);
  // A timeout may come after some bytes have arrived; they are returned, and 0 means none did.
  if (r == 0 || r == LIBUSB_ERROR_TIMEOUT) return got;
  papplDeviceError(device, "Unable to read from the printer: %s", libusb_strerror(static_cast<libusb_error>(r)));
  return -1;
}

ssize_t usbWrite(pappl_device_t* device, const void* data, std::size_t size) {
  Link* link = linkOf(device);
  if (link == nullptr || link->handle == nullptr) return -1;
  link->used = true;
  // libusb takes a non-const pointer for both directions; an outgoing transfer only reads from it.
  auto* p = static_cast<unsigned char*>(const_cast<void*>(data));
  std::size_t done = 0;
  while (done < size) {
    int sent = 0;
    const int r = libusb_bulk_transfer(link->handle, krv::cmd::kUsbEndpointOut, p + done,
                                       static_cast<int>(size - done), &sent, kUsbWriteTimeoutMs);
    // One transfer may take only part of the data, so the next starts after what was sent.
    done += static_cast<std::size_t>(sent);
    if (r != 0) {
      papplDeviceError(device, "Unable to write to the printer: %s", libusb_strerror(static_cast<libusb_error>(r)));
      return -1;
    }
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

UsbThreadName::UsbThreadName(pappl_printer_t* printer, std::string_view name) {
  const char* uri = papplPrinterGetDeviceURI(printer);
  if (uri == nullptr || !isUsbUri(uri)) return;
  pthread_getname_np(pthread_self(), old_, sizeof old_);
  // Linux allows 15 characters and a terminator; a longer name is refused, named_ stays false and
  // the destructor leaves the thread alone. The copy into a string supplies the terminator that a
  // string_view need not have.
  named_ = pthread_setname_np(pthread_self(), std::string(name).c_str()) == 0;
}

UsbThreadName::~UsbThreadName() {
  if (named_) pthread_setname_np(pthread_self(), old_);
}

// The member name_ is built before this body runs, so the thread is already renamed when the quiet
// mode begins.
QueryHold::QueryHold(pappl_printer_t* printer) : name_(printer, krv::names::kAppQueryThreadName) {
  quietWhenBusy = true;
  claimWasBusy = false;
}

// Sets the flag to false, not to its earlier value, so holds on one thread must not be nested.
QueryHold::~QueryHold() { quietWhenBusy = false; }

// Has to be asked on the thread that tried the open, as the flag is thread-local.
bool QueryHold::claimBusy() const { return claimWasBusy; }

bool connectForJob(pappl_device_t* device) {
  Link* link = linkOf(device);
  if (link == nullptr) return false;
  if (link->connected() && !link->used) return true;  // just opened for this job
  link->disconnect();
  // Only usbOpen creates a context, so its presence tells the two schemes apart. If connecting
  // fails, the Link stays without a connection and reads and writes return -1.
  return link->context != nullptr ? usbConnect(device, *link) : socketConnect(device, *link);
}

void disconnectAfterJob(pappl_device_t* device) {
  if (Link* link = linkOf(device)) link->disconnect();
}

bool isUsbUri(std::string_view uri) { return uri == kUsbUri; }

void registerDeviceSchemes() {
  // The first nullptr is the list callback: network printers are not discovered here, while
  // usbList offers the USB one.
  papplDeviceAddScheme2("socket", PAPPL_DEVTYPE_SOCKET, nullptr, socketOpen, closeLink, socketRead, socketWrite,
                        nullptr, nullptr, deviceId);
  papplDeviceAddScheme2("usb", PAPPL_DEVTYPE_USB, usbList, usbOpen, closeLink, usbRead, usbWrite, nullptr, nullptr,
                        deviceId);
}

// PAPPL's read call has no time argument, so the limit travels through the Link to socketRead or
// usbRead. The device must come from one of these two schemes, as linkOf casts its data unchecked.
ssize_t readWithin(pappl_device_t* device, void* buffer, std::size_t size, int timeoutMs) {
  Link* link = linkOf(device);
  if (link == nullptr) return -1;
  link->readTimeoutMs = timeoutMs;
  const ssize_t n = papplDeviceRead(device, buffer, size);
  link->readTimeoutMs = 10000;
  return n;
}

bool writeAll(pappl_device_t* device, const void* data, std::size_t size) {
  if (papplDeviceWrite(device, data, size) != static_cast<ssize_t>(size)) return false;
  // PAPPL collects small writes in a buffer; without the flush the last bytes could wait there
  // while the caller expects an answer.
  papplDeviceFlush(device);
  return true;
}

}  // namespace krv::app
