// main() of the tests that run libusb in this very process against the
// simulated printer: the process must run with the umockdev preload, so the
// test re-executes itself with it when started without. Exit 77 (skip) when
// the preload cannot be had.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "usb_face.h"

int main(int argc, char** argv) {
  if (!dlopen(krv::sim::kUmockdevPreload, RTLD_LAZY | RTLD_NOLOAD)) {
    if (std::getenv("KRV_USB_TEST_REEXEC")) {
      std::fprintf(stderr, "%s cannot be preloaded: skipped\n", krv::sim::kUmockdevPreload);
      return 77;
    }
    std::string preload = krv::sim::kUmockdevPreload;
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("KRV_USB_TEST_REEXEC", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("re-executing under the umockdev preload");
    return 77;
  }
  // The testbed's ioctl socket path must fit into 108 bytes.
  if (const char* tmp = std::getenv("TMPDIR"); !tmp || std::strlen(tmp) > 40) setenv("TMPDIR", "/tmp", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
