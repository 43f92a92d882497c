#include "usb_face.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
// sys/ioctl.h first: the usbfs header builds its request numbers with _IOR.
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <thread>

#include "printer_commands.h"

namespace krv::sim {

namespace {

constexpr unsigned kMaxPacket = 512;
constexpr unsigned kBcdDevice = 0x0100;

std::string bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s += static_cast<char>(v & 0xFF);
  return s;
}

std::string le16(unsigned v) { return bytes({v & 0xFF, v >> 8}); }

std::string upperHex(const std::string& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
  return out;
}

std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFF);
  return buf;
}

bool traceOn() {
  static const bool on = std::getenv("KRV_USBSIM_TRACE") != nullptr;
  return on;
}

// uevents reach the programs only through libudev reading the testbed's
// sysfs, which it sees when this process runs under the preload too. A
// program in a child rescans the bus on its next libusb_init() anyway.
bool canSendUevents() {
  static const bool preloaded = dlopen(kUmockdevPreload, RTLD_LAZY | RTLD_NOLOAD) != nullptr;
  return preloaded;
}

// The result of one ioctl.
struct Reply {
  long result = 0;
  int error = 0;
};
constexpr Reply kOk{0, 0};
Reply fail(int error) { return Reply{-1, error}; }

}  // namespace

std::string usbDescriptors() {
  std::string d;
  // Device: USB 2.0, class per interface, 64-byte control endpoint, one configuration.
  d += bytes({18, 1}) + le16(0x0200) + bytes({0, 0, 0, 64}) + le16(cmd::kUsbVendor) +
       le16(cmd::kUsbProduct) + le16(kBcdDevice) + bytes({1, 2, 3, 1});
  // Configuration 1: one interface, self-powered; total length 9 + 9 + 7 + 7.
  d += bytes({9, 2}) + le16(32) + bytes({1, 1, 0, 0xC0, 50});
  // Interface 0: printer class (7), printer subclass (1), bidirectional (2), two endpoints.
  d += bytes({9, 4, cmd::kUsbInterface, 0, 2, 7, 1, 2, 0});
  d += bytes({7, 5, cmd::kUsbEndpointOut, 2}) + le16(kMaxPacket) + bytes({0});
  d += bytes({7, 5, cmd::kUsbEndpointIn, 2}) + le16(kMaxPacket) + bytes({0});
  return d;
}

std::string usbDeviceRecord() {
  const std::string sysPath = kUsbSysPath;
  std::string r = "P: " + sysPath.substr(4) + "\n";  // without the leading "/sys"
  r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
  r += std::string("E: DEVNAME=") + kUsbDevNode + "\n";
  r += "E: BUSNUM=001\nE: DEVNUM=002\nE: MAJOR=189\nE: MINOR=1\n";
  char product[64];
  std::snprintf(product, sizeof product, "E: PRODUCT=%x/%x/%x\n", cmd::kUsbVendor, cmd::kUsbProduct,
                kBcdDevice);
  r += product;
  r += "E: TYPE=0/0/0\n";
  // Text attributes end in a line feed, written as \n in the record.
  auto attr = [&r](const char* name, const std::string& value) {
    r += std::string("A: ") + name + "=" + value + "\\n\n";
  };
  attr("idVendor", hex4(cmd::kUsbVendor));
  attr("idProduct", hex4(cmd::kUsbProduct));
  attr("bcdDevice", hex4(kBcdDevice));
  attr("product", "KRV610MX");
  attr("busnum", "1");
  attr("devnum", "2");
  attr("speed", "480");
  attr("bConfigurationValue", "1");
  attr("bNumConfigurations", "1");
  attr("bNumInterfaces", " 1");
  attr("bDeviceClass", "00");
  attr("maxchild", "0");
  r += "H: descriptors=" + upperHex(usbDescriptors()) + "\n";
  return r;
}

// ---------------------------------------------------------------------------

namespace {

// One URB as the face holds it: the client's usbdevfs_urb, with its buffer
// resolved into a local copy that umockdev writes back when it is reaped.
struct Urb {
  UMockdevIoctlData* data = nullptr;  // owned reference
  bool serving = false;               // output is being taken for it
  usbdevfs_urb* urb() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

// A finished URB. Its outcome goes into the URB's memory only when it is
// reaped, on umockdev's thread, after the submission was written back.
struct Done {
  UMockdevIoctlData* data = nullptr;  // owned reference
  std::string payload;                // IN: the bytes for its buffer
  int actual = 0;
  int status = 0;
};

// One open file descriptor of the device node.
struct Handle {
  unsigned attachment = 0;  // the attachment it was opened on
  bool claimed = false;
  std::deque<Urb> pending;   // IN transfers waiting for output
  std::deque<Done> reapable;
};

}  // namespace

struct UsbFace::Impl {
  explicit Impl(PrinterModel& m) : model(m) {}

  PrinterModel& model;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  std::string root;
  int observer = 0;

  std::mutex plugMu;  // serialises plug() and unplug()

  // State of the device and its handles. The model is never called with
  // `mu` held: its observers may call back into the face.
  mutable std::mutex mu;
  bool plugged = false;
  unsigned attachment = 0;
  std::optional<SessionId> session;
  bool driverOnPlug = false;
  bool driverBound = false;
  bool detachFails = false;
  bool claimFails = false;
  bool releaseFails = false;
  bool writeFails = false;
  unsigned zeroLeft = 0;
  UsbIoctlCounts counts;
  std::map<UMockdevIoctlClient*, Handle> handles;
  std::size_t reapableTotal = 0;
  int fifo = -1;
  bool fifoFull = false;

  // Wake-ups of the output pump and of waitUntil(); never held while taking `mu`.
  mutable std::mutex kickMu;
  mutable std::condition_variable kickCv;
  bool kicked = false;
  bool stopping = false;
  std::uint64_t changes = 0;
  std::thread pump;

  void setFault(bool Impl::*fault, bool on) {
    std::lock_guard<std::mutex> lk(mu);
    this->*fault = on;
  }

  void kick() {
    {
      std::lock_guard<std::mutex> lk(kickMu);
      kicked = true;
      ++changes;
    }
    kickCv.notify_all();
  }

  // ---- FIFO node: full while nothing waits to be reaped (poll() sleeps),
  // empty while something does (poll() reports POLLOUT).
  void fillFifo() {
    static const char chunk[4096] = {};
    while (::write(fifo, chunk, sizeof chunk) > 0) {
    }
    while (::write(fifo, chunk, 1) > 0) {
    }
  }
  void drainFifo() {
    char chunk[4096];
    while (::read(fifo, chunk, sizeof chunk) > 0) {
    }
  }
  void updateFifo() {  // with mu
    if (fifo < 0) return;
    if (reapableTotal > 0 && fifoFull) {
      drainFifo();
      fifoFull = false;
    } else if (reapableTotal == 0 && !fifoFull) {
      fillFifo();
      fifoFull = true;
    }
  }

  bool stale(const Handle& h) const { return !plugged || h.attachment != attachment; }

  // The handle of a client, made on its first ioctl (or connection). The
  // face keeps a reference on the client to see when it goes away.
  Handle& handleOf(UMockdevIoctlClient* client) {  // with mu
    auto it = handles.find(client);
    if (it == handles.end()) {
      g_object_ref(client);
      it = handles.emplace(client, Handle{attachment, false, {}, {}}).first;
    }
    return it->second;
  }

  // Forgets the handles whose file descriptor was closed: umockdev closes a
  // client's stream when the program closes its end.
  void sweep() {  // with mu
    for (auto it = handles.begin(); it != handles.end();) {
      UMockdevIoctlClient* client = (it++)->first;
      if (!umockdev_ioctl_client_get_connected(client)) dropHandle(client);
    }
  }

  // A finished URB waits to be reaped. Only handles of the current
  // attachment count for the FIFO; older ones have a FIFO of their own.
  void finish(Handle& h, UMockdevIoctlData* urbData, int actual, int status, std::string payload = {}) {  // with mu
    h.reapable.push_back(Done{urbData, std::move(payload), actual, status});
    if (!stale(h)) ++reapableTotal;
    updateFifo();
  }

  // An IN URB finished with the printer's bytes (at most its buffer length).
  void finishIn(Handle& h, UMockdevIoctlData* urbData, std::string data) {  // with mu
    const int actual = static_cast<int>(data.size());
    finish(h, urbData, actual, 0, std::move(data));
  }

  void dropHandle(UMockdevIoctlClient* client) {  // with mu
    auto it = handles.find(client);
    if (it == handles.end()) return;
    for (Urb& u : it->second.pending) g_object_unref(u.data);
    for (Done& d : it->second.reapable) g_object_unref(d.data);
    if (!stale(it->second)) reapableTotal -= it->second.reapable.size();
    handles.erase(it);
    g_object_unref(client);
    updateFifo();
  }

  // ---- ioctls (on umockdev's worker thread)

  Reply ioctl(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
  Reply submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  Reply reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);

  // ---- output pump: completes IN transfers from the model's output

  std::optional<Clock::time_point> serve();
  void pumpLoop();
};

namespace {

gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* impl = static_cast<UsbFace::Impl*>(self);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  const Reply r = impl->ioctl(client, request, umockdev_ioctl_client_get_arg(client));
  if (traceOn())
    std::fprintf(stderr, "usbsim: ioctl %p 0x%lx -> %ld errno %d\n", static_cast<void*>(client), request,
                 r.result, r.error);
  umockdev_ioctl_client_complete(client, r.result, r.error);
  impl->kick();
  return TRUE;
}

void onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* impl = static_cast<UsbFace::Impl*>(self);
  {
    std::lock_guard<std::mutex> lk(impl->mu);
    impl->handleOf(client);
  }
  impl->kick();
}

}  // namespace

Reply UsbFace::Impl::ioctl(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg) {
  switch (request) {
    case USBDEVFS_SUBMITURB:
      return submit(client, arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      return reap(client, arg);
    default:
      break;
  }

  // The small structures are resolved before the lock is taken.
  UMockdevIoctlData* data = nullptr;
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
      data = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
      break;
    case USBDEVFS_GETDRIVER:
      data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
      break;
    case USBDEVFS_IOCTL:
      data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
      break;
    default:
      break;
  }

  Reply reply;
  {
    std::lock_guard<std::mutex> lk(mu);
    ++counts.total;
    Handle& h = handleOf(client);
    const bool gone = stale(h);
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES:
        ++counts.capabilities;
        // Scatter-gather: one URB carries a whole transfer.
        if (!data) reply = fail(EFAULT);
        else if (gone) reply = fail(ENODEV);
        else {
          *reinterpret_cast<std::uint32_t*>(data->data) =
              USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
              USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
          reply = kOk;
        }
        break;
      case USBDEVFS_GETDRIVER: {
        ++counts.getDriver;
        auto* g = data ? reinterpret_cast<usbdevfs_getdriver*>(data->data) : nullptr;
        if (!g) reply = fail(EFAULT);
        else if (gone) reply = fail(ENODEV);
        else if (g->interface != cmd::kUsbInterface || !driverBound) reply = fail(ENODATA);
        else {
          std::snprintf(g->driver, sizeof g->driver, "%s", kUsbKernelDriver);
          reply = kOk;
        }
        break;
      }
      case USBDEVFS_IOCTL: {
        auto* c = data ? reinterpret_cast<usbdevfs_ioctl*>(data->data) : nullptr;
        if (!c) reply = fail(EFAULT);
        else if (c->ioctl_code != static_cast<int>(USBDEVFS_DISCONNECT)) {
          ++counts.other;
          reply = fail(ENOTTY);
        } else {
          ++counts.disconnect;
          if (gone) reply = fail(ENODEV);
          else if (c->ifno != cmd::kUsbInterface || !driverBound) reply = fail(ENODATA);
          else if (detachFails) reply = fail(EPERM);
          else {
            driverBound = false;
            reply = kOk;
          }
        }
        break;
      }
      case USBDEVFS_CLAIMINTERFACE: {
        ++counts.claim;
        sweep();
        bool otherHolds = false;
        for (auto& [c, other] : handles)
          if (c != client && other.claimed && !stale(other)) otherHolds = true;
        if (!data) reply = fail(EFAULT);
        else if (gone) reply = fail(ENODEV);
        else if (*reinterpret_cast<std::uint32_t*>(data->data) != cmd::kUsbInterface) reply = fail(ENOENT);
        else if (claimFails || driverBound || otherHolds) reply = fail(EBUSY);
        else {
          h.claimed = true;
          reply = kOk;
        }
        break;
      }
      case USBDEVFS_RELEASEINTERFACE:
        ++counts.release;
        if (!data) reply = fail(EFAULT);
        else if (gone) reply = fail(ENODEV);
        else if (*reinterpret_cast<std::uint32_t*>(data->data) != cmd::kUsbInterface || !h.claimed ||
                 releaseFails)
          reply = fail(EINVAL);
        else {
          h.claimed = false;
          reply = kOk;
        }
        break;
      case USBDEVFS_DISCARDURB: {
        ++counts.discard;
        // The argument is the URB's address in the client.
        const gulong address = *reinterpret_cast<const gulong*>(arg->data);
        reply = fail(EINVAL);
        for (auto it = h.pending.begin(); it != h.pending.end(); ++it) {
          if (it->data->client_addr != address || it->serving) continue;
          UMockdevIoctlData* urbData = it->data;
          h.pending.erase(it);
          finish(h, urbData, 0, -ENOENT);
          reply = kOk;
          break;
        }
        break;
      }
      default:
        ++counts.other;
        reply = fail(ENOTTY);
        break;
    }
  }
  if (data) g_object_unref(data);
  return reply;
}

Reply UsbFace::Impl::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  if (!urbData) {
    std::lock_guard<std::mutex> lk(mu);
    ++counts.total;
    ++counts.submit;
    return fail(EFAULT);
  }
  auto* u = reinterpret_cast<usbdevfs_urb*>(urbData->data);
  UMockdevIoctlData* buffer = nullptr;
  if (u->buffer_length > 0)
    buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                         static_cast<gsize>(u->buffer_length), nullptr);
  const bool out = u->endpoint == cmd::kUsbEndpointOut;
  const std::string payload = out && buffer ? std::string(reinterpret_cast<const char*>(buffer->data),
                                                          static_cast<std::size_t>(u->buffer_length))
                                            : std::string();
  if (buffer) g_object_unref(buffer);

  std::optional<SessionId> feedTo;
  {
    std::lock_guard<std::mutex> lk(mu);
    ++counts.total;
    ++counts.submit;
    Handle& h = handleOf(client);
    Reply reply = kOk;
    if (stale(h)) reply = fail(ENODEV);
    else if (u->type != USBDEVFS_URB_TYPE_BULK ||
             (u->endpoint != cmd::kUsbEndpointOut && u->endpoint != cmd::kUsbEndpointIn) ||
             (u->buffer_length > 0 && !u->buffer))
      reply = fail(EINVAL);
    if (reply.result != 0) {
      g_object_unref(urbData);
      return reply;
    }
    if (!out) {
      h.pending.push_back(Urb{urbData, false});
      return kOk;  // the pump completes it
    }
    if (writeFails) {
      finish(h, urbData, 0, -EPIPE);
      return kOk;
    }
    feedTo = session;
  }

  // The printer takes the bytes before the transfer can be reaped, so that a
  // read that follows finds the answer.
  model.feed(*feedTo, payload);
  std::lock_guard<std::mutex> lk(mu);
  auto it = handles.find(client);
  if (it == handles.end()) {
    g_object_unref(urbData);
    return kOk;
  }
  finish(it->second, urbData, static_cast<int>(payload.size()), 0);
  return kOk;
}

Reply UsbFace::Impl::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  std::optional<Done> done;
  Reply reply = kOk;
  {
    std::lock_guard<std::mutex> lk(mu);
    ++counts.total;
    Handle& h = handleOf(client);
    if (!h.reapable.empty()) {
      ++counts.reap;
      done = std::move(h.reapable.front());
      h.reapable.pop_front();
      if (!stale(h)) --reapableTotal;
    } else {
      ++counts.reapEmpty;
      reply = fail(stale(h) ? ENODEV : EAGAIN);
    }
    updateFifo();
  }
  if (!done) return reply;
  auto* u = reinterpret_cast<usbdevfs_urb*>(done->data->data);
  if (!done->payload.empty()) std::memcpy(u->buffer, done->payload.data(), done->payload.size());
  u->actual_length = done->actual;
  u->status = done->status;
  // The argument points to the client's URB pointer: point it at the URB,
  // whose struct and buffer umockdev then writes back.
  UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
  if (!pointer) {
    g_object_unref(done->data);
    return fail(EFAULT);
  }
  umockdev_ioctl_data_set_ptr(pointer, 0, done->data);
  g_object_unref(pointer);
  g_object_unref(done->data);
  return kOk;
}

std::optional<Clock::time_point> UsbFace::Impl::serve() {
  for (;;) {
    UMockdevIoctlData* urbData = nullptr;
    UMockdevIoctlClient* owner = nullptr;
    SessionId sid = 0;
    std::size_t capacity = 0;
    {
      std::lock_guard<std::mutex> lk(mu);
      if (!session) return std::nullopt;
      for (auto& [client, h] : handles) {
        if (stale(h) || h.pending.empty() || h.pending.front().serving) continue;
        Urb& first = h.pending.front();
        if (zeroLeft > 0) {
          if (zeroLeft != kAlways) --zeroLeft;
          UMockdevIoctlData* d = first.data;
          h.pending.pop_front();
          finishIn(h, d, std::string());
        } else {
          first.serving = true;
          urbData = first.data;
          owner = client;
          capacity = static_cast<std::size_t>(first.urb()->buffer_length);
        }
        break;
      }
      if (!urbData) {
        bool more = false;
        for (auto& [client, h] : handles)
          if (!stale(h) && !h.pending.empty() && !h.pending.front().serving) more = true;
        if (more) continue;  // a zero-length packet went out; look again
        return std::nullopt;
      }
      sid = *session;
    }

    std::string output = capacity > 0 ? model.takeOutput(sid, capacity) : std::string();
    const auto due = output.empty() ? model.nextOutputDue(sid) : std::nullopt;

    std::lock_guard<std::mutex> lk(mu);
    auto it = handles.find(owner);
    if (it == handles.end()) continue;  // the handle closed meanwhile
    Handle& h = it->second;
    auto urb = h.pending.begin();
    while (urb != h.pending.end() && urb->data != urbData) ++urb;
    if (urb == h.pending.end()) continue;
    if (output.empty()) {
      urb->serving = false;
      if (!due) return std::nullopt;
      // Never sooner than a millisecond from now, so that a send that is due
      // but not yet takeable cannot make the pump spin.
      return std::max(*due, Clock::now() + Millis(1));
    }
    h.pending.erase(urb);
    finishIn(h, urbData, std::move(output));
  }
}

void UsbFace::Impl::pumpLoop() {
  for (;;) {
    const auto wake = serve();
    std::unique_lock<std::mutex> lk(kickMu);
    auto ready = [this] { return stopping || kicked; };
    if (wake) kickCv.wait_until(lk, *wake, ready);
    else kickCv.wait(lk, ready);
    kicked = false;
    if (stopping) return;
  }
}

// ---------------------------------------------------------------------------

UsbFace::UsbFace(PrinterModel& model, bool plugged) : impl_(std::make_unique<Impl>(model)) {
  impl_->testbed = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
  impl_->root = root;
  g_free(root);
  // umockdev listens for the node's ioctls on a Unix socket in the testbed.
  const std::string socketPath = impl_->root + "/ioctl" + kUsbDevNode;
  if (socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
    std::fprintf(stderr, "usbsim: testbed path too long for its ioctl socket (%s); set a short TMPDIR\n",
                 socketPath.c_str());
    std::abort();
  }

  impl_->handler = umockdev_ioctl_base_new();
  g_signal_connect(impl_->handler, "handle-ioctl", G_CALLBACK(onIoctl), impl_.get());
  g_signal_connect(impl_->handler, "client-connected", G_CALLBACK(onClientConnected), impl_.get());
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(impl_->testbed, kUsbDevNode, impl_->handler, &error)) {
    std::fprintf(stderr, "usbsim: cannot attach the ioctl handler: %s\n", error ? error->message : "?");
    std::abort();
  }

  impl_->observer = model.addObserver([impl = impl_.get()](const Event&) { impl->kick(); });
  impl_->pump = std::thread([impl = impl_.get()] { impl->pumpLoop(); });
  if (plugged) plug();
}

UsbFace::~UsbFace() {
  {
    std::lock_guard<std::mutex> lk(impl_->kickMu);
    impl_->stopping = true;
  }
  impl_->kickCv.notify_all();
  impl_->pump.join();
  unplug();
  impl_->model.removeObserver(impl_->observer);
  // No more calls into the face; taking the testbed down ends its worker thread.
  g_signal_handlers_disconnect_by_data(impl_->handler, impl_.get());
  g_object_unref(impl_->testbed);
  std::lock_guard<std::mutex> lk(impl_->mu);
  while (!impl_->handles.empty()) impl_->dropHandle(impl_->handles.begin()->first);
  g_object_unref(impl_->handler);
}

PrinterModel& UsbFace::model() { return impl_->model; }

std::string UsbFace::testbedDir() const { return impl_->root; }

std::vector<std::pair<std::string, std::string>> UsbFace::childEnvironment() const {
  std::string preload = kUmockdevPreload;
  if (const char* inherited = std::getenv("LD_PRELOAD"); inherited && *inherited) {
    const std::string old = inherited;
    preload = old.find(kUmockdevPreload) != std::string::npos ? old : preload + ":" + old;
  }
  return {{"LD_PRELOAD", preload}, {"UMOCKDEV_DIR", impl_->root}};
}

void UsbFace::plug() {
  std::lock_guard<std::mutex> plugLock(impl_->plugMu);
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    if (impl_->plugged) return;
  }
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(impl_->testbed, usbDeviceRecord().c_str(), &error)) {
    std::fprintf(stderr, "usbsim: bad device record: %s\n", error ? error->message : "?");
    std::abort();
  }
  // The node is a FIFO (see the header); one slot makes "full" a single page.
  const std::string node = impl_->root + kUsbDevNode;
  g_mkdir_with_parents(node.substr(0, node.rfind('/')).c_str(), 0755);
  ::unlink(node.c_str());
  if (::mkfifo(node.c_str(), 0666) != 0) {
    std::perror("usbsim: mkfifo");
    std::abort();
  }
  const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror("usbsim: open FIFO");
    std::abort();
  }
  ::fcntl(fd, F_SETPIPE_SZ, 4096);

  const SessionId sid = impl_->model.openSession("usb");
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->plugged = true;
    ++impl_->attachment;
    impl_->session = sid;
    impl_->driverBound = impl_->driverOnPlug;
    impl_->reapableTotal = 0;
    impl_->fifo = fd;
    impl_->fifoFull = false;
    impl_->updateFifo();
  }
  if (canSendUevents()) umockdev_testbed_uevent(impl_->testbed, kUsbSysPath, "add");
  impl_->kick();
}

void UsbFace::unplug() {
  std::lock_guard<std::mutex> plugLock(impl_->plugMu);
  SessionId sid = 0;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    if (!impl_->plugged) return;
    impl_->plugged = false;
    sid = *impl_->session;
    impl_->session.reset();
    // Transfers in flight end as on a real disconnect.
    for (auto& [client, h] : impl_->handles) {
      while (!h.pending.empty()) {
        UMockdevIoctlData* d = h.pending.front().data;
        h.pending.pop_front();
        impl_->finish(h, d, 0, -ESHUTDOWN);
      }
      h.claimed = false;
    }
    // Leave the FIFO empty for handles still open: their poll() wakes, they
    // reap what failed and meet ENODEV from then on.
    impl_->reapableTotal = 0;
    impl_->drainFifo();
    ::close(impl_->fifo);
    impl_->fifo = -1;
    impl_->fifoFull = false;
  }
  if (canSendUevents()) umockdev_testbed_uevent(impl_->testbed, kUsbSysPath, "remove");
  umockdev_testbed_remove_device(impl_->testbed, kUsbSysPath);
  ::unlink((impl_->root + kUsbDevNode).c_str());
  impl_->model.closeSession(sid);
  impl_->kick();
}

bool UsbFace::plugged() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->plugged;
}

std::optional<SessionId> UsbFace::session() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->session;
}

void UsbFace::setKernelDriver(bool bound) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->driverOnPlug = bound;
    if (impl_->plugged) impl_->driverBound = bound;
  }
  impl_->kick();
}

bool UsbFace::kernelDriverBound() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->plugged && impl_->driverBound;
}

void UsbFace::setDetachFails(bool fails) { impl_->setFault(&Impl::detachFails, fails); }

void UsbFace::setClaimFails(bool fails) { impl_->setFault(&Impl::claimFails, fails); }

void UsbFace::setReleaseFails(bool fails) { impl_->setFault(&Impl::releaseFails, fails); }

void UsbFace::setWriteFails(bool fails) { impl_->setFault(&Impl::writeFails, fails); }

void UsbFace::setZeroLengthReads(unsigned count) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->zeroLeft = count;
  }
  impl_->kick();
}

unsigned UsbFace::zeroLengthReadsLeft() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->zeroLeft;
}

UsbIoctlCounts UsbFace::ioctlCounts() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->counts;
}

void UsbFace::resetIoctlCounts() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->counts = UsbIoctlCounts{};
}

unsigned UsbFace::openHandles() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->sweep();
  return static_cast<unsigned>(impl_->handles.size());
}

bool UsbFace::interfaceClaimed() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->sweep();
  for (auto& [client, h] : impl_->handles)
    if (h.claimed && !impl_->stale(h)) return true;
  return false;
}

bool UsbFace::waitUntil(const std::function<bool()>& pred, Millis timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard<std::mutex> lk(impl_->kickMu);
      seen = impl_->changes;
    }
    if (pred()) return true;
    // The model's own changes wake us too (through the observer); a short
    // slice covers changes that reach neither.
    std::unique_lock<std::mutex> lk(impl_->kickMu);
    const auto slice = std::min(deadline, Clock::now() + Millis(50));
    impl_->kickCv.wait_until(lk, slice, [&] { return impl_->changes != seen; });
    if (Clock::now() >= deadline) {
      lk.unlock();
      return pred();
    }
  }
}

}  // namespace krv::sim
