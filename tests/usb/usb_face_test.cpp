// The simulated printer's USB face as plain libusb sees it.
#include <libusb.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "printer_commands.h"
#include "printer_model.h"
#include "usb_face.h"

namespace {

using namespace std::chrono_literals;

// Gives each test its own model, face and libusb context. The face is up before libusb starts, and
// TearDown goes the other way round: libusb wants handles closed before its context ends, and the
// face goes last.
class Face : public ::testing::Test {
 protected:
  void SetUp() override {
    face = std::make_unique<krv::sim::UsbFace>(model);
    ASSERT_EQ(libusb_init(&ctx), 0);
  }
  void TearDown() override {
    for (libusb_device_handle* h : handles) libusb_close(h);
    libusb_exit(ctx);
    face.reset();
  }
  // Keeps the handle for TearDown to close, so a test must not close it itself. A null result,
  // when the device is absent or does not open, is returned but not kept.
  libusb_device_handle* open() {
    libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, krv::cmd::kUsbVendor, krv::cmd::kUsbProduct);
    if (h) handles.push_back(h);
    return h;
  }

  // Declared before the face, which is built on it, so it is also destroyed after it.
  krv::sim::PrinterModel model;
  std::unique_ptr<krv::sim::UsbFace> face;
  libusb_context* ctx = nullptr;
  std::vector<libusb_device_handle*> handles;
};

TEST_F(Face, PrinterInterfaceWithTwoBulkEndpoints) {
  libusb_device_handle* h = open();
  ASSERT_NE(h, nullptr);
  libusb_config_descriptor* config = nullptr;
  ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(h), &config), 0);
  // Frees the descriptor even when an ASSERT below leaves the test early.
  std::unique_ptr<libusb_config_descriptor, decltype(&libusb_free_config_descriptor)> owner(
      config, libusb_free_config_descriptor);
  ASSERT_EQ(config->bNumInterfaces, 1);
  ASSERT_EQ(config->interface[0].num_altsetting, 1);
  const libusb_interface_descriptor& intf = config->interface[0].altsetting[0];
  EXPECT_EQ(intf.bInterfaceNumber, krv::cmd::kUsbInterface);
  EXPECT_EQ(intf.bInterfaceClass, LIBUSB_CLASS_PRINTER);
  EXPECT_EQ(intf.bInterfaceSubClass, 1);
  EXPECT_EQ(intf.bInterfaceProtocol, 2);
  ASSERT_EQ(intf.bNumEndpoints, 2);
  EXPECT_EQ(intf.endpoint[0].bEndpointAddress, krv::cmd::kUsbEndpointOut);
  EXPECT_EQ(intf.endpoint[1].bEndpointAddress, krv::cmd::kUsbEndpointIn);
  // The low two bits of bmAttributes hold the transfer type, hence the mask 3.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(intf.endpoint[i].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
}

TEST_F(Face, InterfaceGoesToOneHandleAndNotWhileTheKernelDriverHasIt) {
  face->setKernelDriver(true);
  libusb_device_handle* first = open();
  libusb_device_handle* second = open();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(libusb_kernel_driver_active(first, 0), 1);
  EXPECT_EQ(libusb_claim_interface(first, 0), LIBUSB_ERROR_BUSY);
  ASSERT_EQ(libusb_detach_kernel_driver(first, 0), 0);
  // Detached through the first handle, seen through the second: the driver is bound to the
  // interface, not to a handle.
  EXPECT_EQ(libusb_kernel_driver_active(second, 0), 0);
  EXPECT_EQ(libusb_detach_kernel_driver(second, 0), LIBUSB_ERROR_NOT_FOUND);

  EXPECT_EQ(libusb_claim_interface(first, 0), 0);
  EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
  EXPECT_EQ(libusb_release_interface(first, 0), 0);
  EXPECT_EQ(libusb_claim_interface(second, 0), 0);
  EXPECT_EQ(libusb_release_interface(second, 0), 0);
}

TEST_F(Face, UnplugEndsAReadInFlight) {
  libusb_device_handle* h = open();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(libusb_claim_interface(h, 0), 0);
  // The synchronous read blocks, so it needs a thread of its own while this one pulls the plug.
  auto reading = std::async(std::launch::async, [h] {
    unsigned char buffer[64];
    int n = 0;
    return libusb_bulk_transfer(h, krv::cmd::kUsbEndpointIn, buffer, sizeof buffer, &n, 5000);
  });
  // Without this wait the unplug could come before the read is submitted, and no read would be in
  // flight.
  ASSERT_TRUE(face->waitUntil([&] { return face->ioctlCounts().submit == 1; }, 2000ms));
  face->unplug();
  // 2 s is well below the read's own 5000 ms timeout, so being ready by then means the unplug
  // ended it.
  ASSERT_EQ(reading.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(reading.get(), LIBUSB_ERROR_NO_DEVICE);
  // A transfer started after the unplug, on the handle that is still open, must fail in the same
  // way.
  unsigned char byte = 0;
  int n = 0;
  EXPECT_EQ(libusb_bulk_transfer(h, krv::cmd::kUsbEndpointOut, &byte, 1, &n, 1000), LIBUSB_ERROR_NO_DEVICE);
}

}  // namespace
