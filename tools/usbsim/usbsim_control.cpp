#include "usbsim_control.h"

#include <cstdlib>
#include <sstream>

namespace krv::sim {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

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
  if (face.zeroLengthReadsLeft() == kAlways) o << "always";
  else o << face.zeroLengthReadsLeft();
  return o.str();
}

ControlResult applyUsbControlLine(UsbFace& face, std::string_view line, std::string* reply, std::string* error) {
  const std::string_view text = trimmed(line);
  const std::size_t sp = text.find_first_of(" \t");
  const std::string_view word = text.substr(0, sp);
  const std::string_view arg = sp == std::string_view::npos ? std::string_view() : trimmed(text.substr(sp + 1));
  auto bad = [&](std::string why) {
    if (error) *error = std::move(why);
    return ControlResult::Error;
  };
  auto flag = [&](void (UsbFace::*set)(bool)) {
    const auto v = onOff(arg);
    if (!v) return bad(std::string(word) + ": on or off expected");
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
      if (arg.empty() || arg.size() > 9 || arg.find_first_not_of("0123456789") != std::string_view::npos)
        return bad("zero-length: a count, always or off expected");
      face.setZeroLengthReads(static_cast<unsigned>(std::strtoul(std::string(arg).c_str(), nullptr, 10)));
    }
  } else if (word == "usb") {
    if (reply) *reply = describeUsbFace(face) + "\n";
  } else if (word == "ioctls") {
    if (reply) *reply = describeIoctlCounts(face.ioctlCounts()) + "\n";
    if (arg == "reset") face.resetIoctlCounts();
    else if (!arg.empty()) return bad("ioctls: only 'reset' may follow");
  } else {
    return applyControlLine(face.model(), line, reply, error);
  }
  return ControlResult::Ok;
}

}  // namespace krv::sim
