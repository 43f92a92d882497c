// Control lines of the simulated USB printer: the model's lines
// (printer_control.h) and these for the USB face:
//
//   plug | unplug          attach or detach the printer
//   kernel-driver on|off   usblp bound to interface 0 (until a detach, and at every plug)
//   detach-fails on|off    detaching the kernel driver fails
//   claim-fails on|off     claiming interface 0 fails
//   release-fails on|off   releasing interface 0 fails
//   write-fails on|off     OUT transfers stall
//   zero-length N|always|off   the next N reads (every read) get a zero-length packet
//   usb                    the face's state in one line
//   ioctls [reset]         the ioctls answered so far, by kind (then start counting anew)
#pragma once

#include <string>
#include <string_view>

#include "printer_control.h"
#include "usb_face.h"

namespace krv::sim {

ControlResult applyUsbControlLine(UsbFace& face, std::string_view line, std::string* reply, std::string* error);

// "total N capabilities N getdriver N ..." on one line.
std::string describeIoctlCounts(const UsbIoctlCounts& counts);
// "plugged yes session 3 kernel-driver usblp handles 1 claimed no ..." on one line.
std::string describeUsbFace(const UsbFace& face);

}  // namespace krv::sim
