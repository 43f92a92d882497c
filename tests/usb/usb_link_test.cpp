// usb_communicate against real libusb and the simulated printer on USB.
//
// Built twice: against krv_usb_monitor (status-monitor-usb's copy) and
// against krv_usb_setup (printer-setup's copy, KRV_USB_SETUP_COPY), so every
// case states what each copy must do.
#include <dlfcn.h>
#include <sys/utsname.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug_log.h"
#include "printer_commands.h"
#include "printer_model.h"
#include "usb_communicate.h"
#include "usb_face.h"

namespace {

using namespace std::chrono_literals;
using krv::sim::Millis;

#ifdef KRV_USB_SETUP_COPY
// Lets the cases choose their expected lines and codes with a plain `if`, so both branches are
// compiled in either build.
constexpr bool kSetupCopy = true;
// The read timeout expected of this copy; the silent-printer case measures against it.
constexpr auto kTimeout = 500ms;
#else
constexpr bool kSetupCopy = false;
constexpr auto kTimeout = 1000ms;
#endif

// libusb starts every context by asking the kernel's version; a test makes
// that fail to see how the link copes with a context that cannot start.
std::atomic<bool> failUname{false};

}  // namespace

// Defined in the test program, so libusb's call to uname lands here instead of in the C library.
// With failUname set it reports failure as the real call would, by -1 and errno; otherwise it
// passes the call on.
extern "C" int uname(struct utsname* buf) {
  using Fn = int (*)(struct utsname*);
  // RTLD_NEXT looks past this definition; calling uname by name here would recurse without end.
  // The lookup is done once.
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "uname"));
  if (failUname) {
    errno = EFAULT;
    return -1;
  }
  return real(buf);
}

namespace {

std::vector<unsigned char> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// The link's presence check in either copy: true when it reports the printer.
bool present(usb_communicate& link) {
#ifdef KRV_USB_SETUP_COPY
  return link.checkUSBDevice();
#else
  // The monitor copy's check returns a number, of which only 1 counts as present.
  return link.checkUSBPrinter() == 1;
#endif
}

// Joins one link to a simulated printer and records what the link logs. TearDown destroys the face
// while the link still exists, so a test that opens the device must release or drop it before it
// ends. Releasing gives 0 only after a transfer has claimed the interface, which is why the cases
// send or read something before they expect a clean release.
class UsbLink : public ::testing::Test {
 protected:
  void SetUp() override { face = std::make_unique<krv::sim::UsbFace>(model); }
  void TearDown() override {
    // Reset here as well, so that a test left early by an ASSERT does not make libusb fail in the
    // next one.
    failUname = false;
    face.reset();
  }

  // No file descriptor of the device node stays open (the testbed learns of
  // a close a moment after it happened).
  bool nothingOpen() {
    // Polls for up to 2 s, because a count read right after a close may still include the closed
    // handle.
    return face->waitUntil([&] { return face->openHandles() == 0; }, 2000ms);
  }

  int send(std::string_view bytes) {
    auto data = bytesOf(bytes);
    return link.SendCmd(data.data(), static_cast<unsigned>(data.size()));
  }

  // Reads into a cleared buffer; `reply` gets the bytes a success delivered.
  int read(std::string* reply = nullptr, unsigned capacity = 8192) {
    // A result of 254 means failure and leaves `reply` untouched; any other result is the number
    // of bytes read, so 0 makes `reply` empty.
    std::vector<unsigned char> buffer(capacity, 0);
    const int n = link.ReadCmd(buffer.data(), capacity);
    if (reply && n != 254) reply->assign(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    return n;
  }

  // Declared first, so it outlives the face built on it.
  krv::sim::PrinterModel model;
  std::unique_ptr<krv::sim::UsbFace> face;
  usb_communicate link;
  DebugLog log;
};

TEST_F(UsbLink, AbsentPrinterIsNotFoundAndNothingStaysOpen) {
  face->unplug();
  EXPECT_EQ(link.initDevice(), 252);
  EXPECT_TRUE(log.has("find device error")) << log.text();
  EXPECT_FALSE(present(link));
  // With no device to open, not a single ioctl may have been made.
  EXPECT_EQ(face->ioctlCounts().total, 0u);
}

TEST_F(UsbLink, OpeningWithoutKernelDriverSaysSoAndDetachesNothing) {
  ASSERT_EQ(link.initDevice(), 0) << log.text();
  // Compares the whole log, so an additional line fails the test as much as a missing one.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"kernel driver not active"});
  EXPECT_EQ(face->ioctlCounts().disconnect, 0u);
  ASSERT_EQ(send(krv::cmd::kStatusOn), 0);
  EXPECT_EQ(link.releaseDevice(), 0);
  EXPECT_TRUE(nothingOpen());
}

TEST_F(UsbLink, BoundKernelDriverIsDetachedAndStaysUnbound) {
  face->setKernelDriver(true);
  ASSERT_EQ(link.initDevice(), 0) << log.text();
  // The log holds one entry for each message, so the newlines inside a message are part of the
  // text compared.
  const std::vector<std::string> detachLines = {"\nkernel is active!!!!\n", "\ndetach_kernel_driver ok\n"};
  // The setup copy detaches without a word; the monitor copy reports both steps.
  if (kSetupCopy) {
    EXPECT_TRUE(log.lines().empty()) << log.text();
  } else {
    EXPECT_EQ(log.lines(), detachLines);
  }
  EXPECT_FALSE(face->kernelDriverBound());
  EXPECT_EQ(face->ioctlCounts().disconnect, 1u);

  ASSERT_EQ(send(krv::cmd::kStatusOn), 0);
  ASSERT_EQ(link.releaseDevice(), 0);
  EXPECT_FALSE(face->kernelDriverBound()) << "the link never re-attaches the kernel driver";
  EXPECT_TRUE(nothingOpen());
}

TEST_F(UsbLink, FailedDetachGives255AndLeavesNothingOpen) {
  face->setKernelDriver(true);
  face->setDetachFails(true);
  EXPECT_EQ(link.initDevice(), 255);
  if (kSetupCopy) {
    EXPECT_EQ(log.lines(), std::vector<std::string>{"GET_DEVICE_ERROR"});
  } else {
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"\nkernel is active!!!!\n", "GET_DEVICE_ERROR"}));
  }
  // A detach that failed must leave the driver where it was.
  EXPECT_TRUE(face->kernelDriverBound());
  EXPECT_TRUE(nothingOpen());
}

TEST_F(UsbLink, FailedClaimFailsEachTransferWithItsOwnCode) {
  struct Case {
    const char* what;
    bool write;
    int expected;
  };
  const Case cases[] = {{"SendCmd", true, 253}, {"ReadCmd", false, 254}};
  // Opening comes before the fault is set and succeeds: the link claims the interface when it
  // transfers, not when it opens.
  ASSERT_EQ(link.initDevice(), 0);
  face->setClaimFails(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the lines of opening and of the case before, so the comparison below sees this
    // transfer alone.
    log.clear();
    EXPECT_EQ(c.write ? send(krv::cmd::kStatusOn) : read(), c.expected);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Cannot Claim Interface"});
  }
  // The claim comes before the transfer, so no data may have been submitted and the printer must
  // have received nothing.
  EXPECT_EQ(face->ioctlCounts().submit, 0u);
  EXPECT_TRUE(model.received(*face->session()).empty());

  face->setClaimFails(false);
  // The same open device works once the claim succeeds again; no second initDevice() is needed.
  ASSERT_EQ(send(krv::cmd::kStatusOn), 0);
  EXPECT_EQ(link.releaseDevice(), 0);
}

TEST_F(UsbLink, StatusCommandOf33BytesIsLoggedInHexAndAnswered) {
  model.setStatusCodes({40010});
  ASSERT_EQ(link.initDevice(), 0);
  log.clear();
  // Ties the length to the 33 byte pairs spelled out in `hex` below.
  ASSERT_EQ(krv::cmd::kStatusOn.size(), 33u);
  EXPECT_EQ(send(krv::cmd::kStatusOn), 0);
  const std::string hex =
      "1B 25 2D 31 32 33 34 35 58 40 50 4A 4C 20 55 53 54 41 54 55 53 20 44 45 56 49 43 45 3D 4F 4E 0D 0A";
  if (kSetupCopy) {
    EXPECT_TRUE(log.lines().empty()) << log.text();
  } else {
    EXPECT_EQ(log.lines(), std::vector<std::string>{hex});
  }
  // The printer must get the bytes exactly as they were passed in, whatever the copy logs.
  EXPECT_EQ(model.received(*face->session()), krv::cmd::kStatusOn);

  log.clear();
  std::string reply;
  const std::string status = krv::sim::statusText({40010});
  // On success ReadCmd returns the number of bytes delivered, here the full length of the status
  // text.
  EXPECT_EQ(read(&reply), static_cast<int>(status.size()));
  EXPECT_EQ(reply, status);
  if (kSetupCopy) {
    EXPECT_TRUE(log.lines().empty()) << log.text();
  } else {
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ReadCmd libusb_bulk_transfer return = 0"});
  }
  EXPECT_EQ(link.releaseDevice(), 0);
}

TEST_F(UsbLink, PrinterCommandsGetTheirAnswersOverUsb) {
  struct Case {
    const char* what;
    std::string command;
    std::string reply;  // expected in full, or as a part when `part`
    bool part;
  };
  // The length 12 is given because the record contains zero bytes; built from the literal alone,
  // the string would end after its first byte.
  const std::string record("\x0A\x00\x00\x07\xFF\x00\x00\x00\x0A\x00\x00\x01", 12);
  model.setAddressRecord(record);
  // Shows up as the last field of the maintenance reply expected below, "81,01,04,3C".
  model.setTonerHex("3C");
  const Case cases[] = {
      {"status on", std::string(krv::cmd::kStatusOn), krv::sim::statusText({10001}), false},
      {"maintenance", std::string(krv::cmd::kMaintenanceOn), "81,01,04,3C", true},
      {"address query", std::string(krv::cmd::kAddressQuery), record, false},
  };
  ASSERT_EQ(link.initDevice(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(send(c.command), 0);
    std::string reply;
    const int n = read(&reply);
    // Stops here on a failed read, since `reply` would then be empty and the comparison would hide
    // the cause.
    ASSERT_NE(n, 254) << log.text();
    if (c.part) {
      EXPECT_NE(reply.find(c.reply), std::string::npos) << reply;
    } else {
      EXPECT_EQ(reply, c.reply);
    }
  }

  // The address setting is not answered; the printer keeps the new record.
  const std::string fresh("\xC0\xA8\x02\x05\xFF\xFF\x00\x00\xC0\xA8\x02\x01", 12);
  EXPECT_EQ(send(std::string(krv::cmd::kAddressSetPrefix) + fresh + std::string(krv::cmd::kAddressSetSuffix)), 0);
  // There is no reply to wait for, so the test polls the model until the record has arrived.
  EXPECT_TRUE(model.waitUntil([&] { return model.addressRecord() == fresh; }, 2000ms));
  EXPECT_EQ(link.releaseDevice(), 0);
}

TEST_F(UsbLink, SilentPrinterTimesOutAfterTheLinkTimeoutWithoutSpinning) {
  ASSERT_EQ(link.initDevice(), 0);
  // A text the printer does not answer. Sending it first also gets the claim out of the way before
  // the ioctls are counted.
  ASSERT_EQ(send("no command"), 0);
  log.clear();
  // Leaves only the ioctls of the read below in the counts.
  face->resetIoctlCounts();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read(), 254);
  const auto waited = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
  if (kSetupCopy) {
    EXPECT_EQ(log.lines(), std::vector<std::string>{"read Error"});
  } else {
    // -7 is LIBUSB_ERROR_TIMEOUT.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ReadCmd libusb_bulk_transfer return = -7", "read Error"}));
  }
  // The accepted window is 450 to 900 ms for the setup copy and 950 to 1400 ms for the monitor
  // copy, so neither build passes with the other's timeout.
  EXPECT_GE(waited, kTimeout - 50ms);
  EXPECT_LT(waited, kTimeout + 400ms);
  // ReadCmd gives 254 for other failures too; this flag tells a timeout from them.
  EXPECT_TRUE(link.lastReadTimedOut());

  // Submit, discard at the timeout, reap: a handful of ioctls, not thousands.
  const auto counts = face->ioctlCounts();
  EXPECT_EQ(counts.submit, 1u);
  EXPECT_EQ(counts.discard, 1u);
  EXPECT_EQ(counts.reap, 1u);
  EXPECT_LE(counts.total, 8u) << "reap-empty " << counts.reapEmpty;
  EXPECT_EQ(link.releaseDevice(), 0);
}

TEST_F(UsbLink, AnswerDueLaterArrivesWithinTheTimeout) {
  // 300 ms lies below the shorter of the two timeouts, 500 ms, so one read must be enough in both
  // builds.
  model.setLockAnswers({krv::sim::Answer{{krv::sim::Send{"CODE=1", 300ms}}}});
  ASSERT_EQ(link.initDevice(), 0);
  ASSERT_EQ(send(krv::cmd::kLockQuery), 0);
  std::string reply;
  EXPECT_EQ(read(&reply), 6);
  EXPECT_EQ(reply, "CODE=1");
  EXPECT_FALSE(link.lastReadTimedOut());
  EXPECT_EQ(link.releaseDevice(), 0);
}

TEST_F(UsbLink, ZeroLengthPacketIsAnEmptyReadForTheMonitorAndAFailureForSetup) {
  // One empty packet is queued, so the read ends at once with no data and no command has to be
  // sent.
  face->setZeroLengthReads(1);
  ASSERT_EQ(link.initDevice(), 0);
  log.clear();
  std::string reply;
  const int n = read(&reply);
  // The same transfer is judged differently: the monitor copy returns a count of 0, the setup copy
  // treats no data as a failed read.
  if (kSetupCopy) {
    EXPECT_EQ(n, 254);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"read Error"});
  } else {
    EXPECT_EQ(n, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ReadCmd libusb_bulk_transfer return = 0"});
  }
  // The packet was used up, so the result above came from it and not from a timeout.
  EXPECT_EQ(face->zeroLengthReadsLeft(), 0u);
  EXPECT_EQ(link.releaseDevice(), 0);
}

TEST_F(UsbLink, FailedWriteGives253) {
  ASSERT_EQ(link.initDevice(), 0);
  face->setWriteFails(true);
  log.clear();
  EXPECT_EQ(send(krv::cmd::kStatusOn), 253);
  // Only the last line is compared, as the copies may log different lines before it.
  EXPECT_EQ(log.lines().back(), "Write Error");
  EXPECT_TRUE(model.received(*face->session()).empty());
  EXPECT_EQ(link.releaseDevice(), 0);
}

TEST_F(UsbLink, FailedReleaseGives255AndKeepsTheDeviceOpenForAnotherTry) {
  ASSERT_EQ(link.initDevice(), 0);
  // Claims the interface, so that there is something to release.
  ASSERT_EQ(send(krv::cmd::kStatusOn), 0);
  face->setReleaseFails(true);
  log.clear();
  EXPECT_EQ(link.releaseDevice(), 255);
  if (kSetupCopy) {
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Cannot Release Interface"});
  } else {
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"release Device", "Cannot Release Interface"}));
  }
  // A failed release must not close the device: the handle and the claim both stay, and the caller
  // can try again.
  EXPECT_EQ(face->openHandles(), 1u);
  EXPECT_TRUE(face->interfaceClaimed());

  // The device is still usable, and the next release closes it.
  EXPECT_EQ(send(krv::cmd::kStatusOn), 0);
  // Lifted only after the send above, which shows that transfers work while releasing still fails.
  face->setReleaseFails(false);
  EXPECT_EQ(link.releaseDevice(), 0);
  EXPECT_TRUE(nothingOpen());
}

// Runs one link through three faults in turn. In each the release gives 255, dropDevice() closes
// the device all the same, and the link can then be opened and used as before.
TEST_F(UsbLink, DeviceThatCannotBeReleasedIsDroppedAndOpensAgain) {
  struct Case {
    const char* fault;
    std::function<void()> set;
    std::function<void()> clear;
  } cases[] = {
      {"release fails", [&] { face->setReleaseFails(true); }, [&] { face->setReleaseFails(false); }},
      {"claim fails", [&] { face->setClaimFails(true); }, [&] { face->setClaimFails(false); }},
      {"unplugged while open", [&] { face->unplug(); }, [&] { face->plug(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_EQ(link.initDevice(), 0);
    c.set();
    // The result is left unchecked because it depends on the fault: the send works when only the
    // release fails, but not without a claim or a device.
    send(krv::cmd::kStatusOn);
    EXPECT_EQ(link.releaseDevice(), 255);
    // Called while the fault is still in place, so closing must not depend on a successful
    // release.
    link.dropDevice();
    EXPECT_TRUE(nothingOpen());
    EXPECT_FALSE(face->interfaceClaimed());
    link.dropDevice();  // nothing open: nothing to do
    // Ends the fault before the next opening; for the third case this plugs the printer back in.
    c.clear();
    ASSERT_EQ(link.initDevice(), 0);
    EXPECT_EQ(send(krv::cmd::kStatusOn), 0);
    EXPECT_EQ(link.releaseDevice(), 0);
    EXPECT_TRUE(nothingOpen());
  }
}

TEST_F(UsbLink, OpeningAgainClosesTheDeviceOpenBefore) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(link.initDevice(), 0);
    ASSERT_EQ(send(krv::cmd::kStatusOn), 0);
    // Each round opens without releasing. If the earlier handle were kept, the count would be 2 in
    // the second round and 3 in the third. The wait allows for a close that is noticed late.
    EXPECT_TRUE(face->waitUntil([&] { return face->openHandles() == 1; }, 2000ms)) << face->openHandles();
  }
  EXPECT_EQ(link.releaseDevice(), 0);
  EXPECT_TRUE(nothingOpen());
}

TEST_F(UsbLink, RepeatedPresenceChecksLeaveNothingOpen) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(present(link));
    EXPECT_TRUE(nothingOpen());
  }
  const auto counts = face->ioctlCounts();
  // A check must not claim the interface, which could be in use through another handle. Other
  // ioctls are ruled out for the setup copy alone.
  EXPECT_EQ(counts.claim, 0u);
  if (kSetupCopy) {
    EXPECT_EQ(counts.total, 0u) << "checkUSBDevice never opens the device";
  }
  EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST_F(UsbLink, PresenceCheckLeavesAnOpenDeviceAlone) {
  ASSERT_EQ(link.initDevice(), 0);
  // A second link that has opened nothing itself checks while the first holds the device.
  usb_communicate other;
  EXPECT_TRUE(present(other));
  EXPECT_TRUE(present(link));
  // The open device still works after the checks.
  ASSERT_EQ(send(krv::cmd::kStatusOn), 0);
  std::string reply;
  // No status code was set in this test, so the model answers with its initial one, 10001.
  EXPECT_EQ(read(&reply), static_cast<int>(krv::sim::statusText({10001}).size()));
  EXPECT_EQ(link.releaseDevice(), 0);
  EXPECT_TRUE(nothingOpen());
}

TEST_F(UsbLink, PrinterPluggedAndUnpluggedBetweenCalls) {
  face->unplug();
  EXPECT_FALSE(present(link));
  EXPECT_EQ(link.initDevice(), 252);

  face->plug();
  EXPECT_TRUE(present(link));
  ASSERT_EQ(link.initDevice(), 0);
  ASSERT_EQ(send(krv::cmd::kStatusOn), 0);
  EXPECT_EQ(link.releaseDevice(), 0);
  EXPECT_TRUE(nothingOpen());

  face->unplug();
  EXPECT_FALSE(present(link));
  // The same link has worked in between, and must still notice that the printer is gone.
  EXPECT_EQ(link.initDevice(), 252);
}

TEST_F(UsbLink, LibraryThatCannotStartCountsAsNoPrinter) {
  // Makes libusb's start fail although the printer is plugged in, so the 252 below comes from the
  // library and not from a missing device.
  failUname = true;
  EXPECT_EQ(link.initDevice(), 252);
  EXPECT_FALSE(present(link));
  failUname = false;
  EXPECT_EQ(face->ioctlCounts().total, 0u);
  // Nothing was left half-open: the next call works.
  ASSERT_EQ(link.initDevice(), 0);
  ASSERT_EQ(send(krv::cmd::kStatusOn), 0);
  EXPECT_EQ(link.releaseDevice(), 0);
}

}  // namespace
