// usb_probe: a small program on status-monitor-usb's copy of the USB link,
// run by the tests under the simulated printer (krv-usbsim-run, UsbSimHost).
//
//   usb_probe check                 print checkUSBPrinter()
//   usb_probe wait-present MS       exit 0 once the printer is there, 1 after MS
//   usb_probe exchange WHAT [N]     open, send WHAT (status, maintenance, checkip or a text),
//                                   read N times (1), release; each read printed as
//                                   "read RESULT: BYTES IN HEX"
// The exit status is initDevice()'s result when that is not 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "printer_commands.h"
#include "usb_communicate.h"

namespace {

// "43 4F 44 45": the bytes in hexadecimal, one space between.
std::string hex(const unsigned char* data, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
    r += b;
  }
  return r;
}

std::string commandBytes(const std::string& what) {
  if (what == "status") return std::string(krv::cmd::kStatusOn);
  if (what == "maintenance") return std::string(krv::cmd::kMaintenanceOn);
  if (what == "checkip") return std::string(krv::cmd::kAddressQuery);
  return what;
}

int usage() {
  std::fprintf(stderr, "usage: usb_probe check | wait-present MS | exchange WHAT [N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string verb = argv[1];
  usb_communicate link;

  if (verb == "check") {
    std::printf("present %d\n", link.checkUSBPrinter());
    return 0;
  }
  if (verb == "wait-present" && argc == 3) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[2]));
    while (link.checkUSBPrinter() != 1) {
      if (std::chrono::steady_clock::now() >= deadline) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("present\n");
    return 0;
  }
  if (verb == "exchange" && (argc == 3 || argc == 4)) {
    const int opened = link.initDevice();
    if (opened != 0) return opened;
    std::string command = commandBytes(argv[2]);
    std::vector<unsigned char> out(command.begin(), command.end());
    std::printf("send %d\n", link.SendCmd(out.data(), static_cast<unsigned>(out.size())));
    const int reads = argc == 4 ? std::atoi(argv[3]) : 1;
    for (int i = 0; i < reads; ++i) {
      std::vector<unsigned char> buffer(8192, 0);
      const int n = link.ReadCmd(buffer.data(), static_cast<unsigned>(buffer.size()));
      std::printf("read %d: %s\n", n, n == 254 ? "" : hex(buffer.data(), n).c_str());
    }
    std::printf("release %d\n", link.releaseDevice());
    return 0;
  }
  return usage();
}
