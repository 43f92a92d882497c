/*
 * Turns text control lines into calls on a UsbFace and renders its state and ioctl counts as
 * one-line text. applyUsbControlLine handles the USB commands itself and passes other lines to
 * applyControlLine with the face's printer model, so one command stream drives both. No state is
 * kept here between lines.
 */
#include "usbsim_control.h"

#include <cstdlib>
#include <sstream>

namespace krv::sim {

namespace {

// Matching is exact and case-sensitive; nullopt keeps a mistyped or empty value distinct from off.
std::optional<bool> onOff(std::string_view s) {
  if (s == "on" || s == "yes" || s == "1") return true;
  if (s == "off" || s == "no" || s == "0") return false;
  return std::nullopt;
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

std::string describeIoctlCounts(const UsbIoctlCounts& c) {
  std::ostringstream o;
  o << "total " << c.total << " capabilities " << c.capabilities << " getdriver " << c.getDriver
    << " disconnect " << c.disconnect << " claim " << c.claim << " release " << c.release << " submit "
    << c.submit << " reap " << c.reap << " reap-empty " << c.reapEmpty << " discard " << c.discard
    << " other " << c.other;
  return o.str();
}

std::string describeUsbFace(const UsbFace& face) {
  std::ostringstream o;
  const auto session = face.session();
  o << "plugged " << yesNo(face.plugged()) << " session ";
  if (session) o << *session;
  else o << "-";
  o << " kernel-driver " << (face.kernelDriverBound() ? kUsbKernelDriver : "-") << " handles "
    << face.openHandles() << " claimed " << yesNo(face.interfaceClaimed()) << " zero-length-left ";
  // kAlways is a sentinel, so it is printed as a word instead of the largest unsigned value.
  if (face.zeroLengthReadsLeft() == kAlways) o << "always";
  else o << face.zeroLengthReadsLeft();
  return o.str();
}

ControlResult applyUsbControlLine(UsbFace& face, std::string_view line, std::string* reply, std::string* error) {
  // The first word picks the command; the rest, without surrounding blanks, is its argument.
  std::istringstream in{std::string(line)};
  std::string word, arg;
  in >> word;
  std::getline(in >> std::ws, arg);
  // For a blank argument find_last_not_of returns npos, and npos + 1 wraps to 0, so the erase is
  // still valid.
  arg.erase(arg.find_last_not_of(" \t\r\n") + 1);
  auto bad = [&](std::string why) {
    if (error) *error = std::move(why);
    return ControlResult::Error;
  };
  // Taking the setter as a member pointer lets the on/off commands share one parse; a bad value
  // returns before the face is touched.
  auto flag = [&](void (UsbFace::*set)(bool)) {
    const auto v = onOff(arg);
    if (!v) return bad(word + ": on or off expected");
    (face.*set)(*v);
    return ControlResult::Ok;
  };

  if (word == "plug") {
    face.plug();
  } else if (word == "unplug") {
    face.unplug();
  } else if (word == "kernel-driver") {
    return flag(&UsbFace::setKernelDriver);
  } else if (word == "detach-fails") {
    return flag(&UsbFace::setDetachFails);
  } else if (word == "claim-fails") {
    return flag(&UsbFace::setClaimFails);
  } else if (word == "release-fails") {
    return flag(&UsbFace::setReleaseFails);
  } else if (word == "write-fails") {
    return flag(&UsbFace::setWriteFails);
  } else if (word == "zero-length") {
    if (arg == "always") {
      face.setZeroLengthReads(kAlways);
    } else if (arg == "off") {
      face.setZeroLengthReads(0);
    } else {
      // Nine digits at most keep the count at or below 999999999, which fits a 32-bit unsigned and
      // cannot equal kAlways. The digit check also rejects "-1", which strtoul would accept and
      // wrap.
      if (arg.empty() || arg.size() > 9 || arg.find_first_not_of("0123456789") != std::string::npos)
        return bad("zero-length: a count, always or off expected");
      face.setZeroLengthReads(static_cast<unsigned>(std::strtoul(arg.c_str(), nullptr, 10)));
    }
  } else if (word == "usb") {
    if (reply) *reply = describeUsbFace(face) + "\n";
  } else if (word == "ioctls") {
    // The reply is built before the reset, so "ioctls reset" reports the counts from before
    // clearing.
    if (reply) *reply = describeIoctlCounts(face.ioctlCounts()) + "\n";
    if (arg == "reset") face.resetIoctlCounts();
    else if (!arg.empty()) return bad("ioctls: only 'reset' may follow");
  } else {
    // The original line is passed on, not word and arg, so the model's parser does its own
    // splitting.
    return applyControlLine(face.model(), line, reply, error);
  }
  return ControlResult::Ok;
}

}  // namespace krv::sim
