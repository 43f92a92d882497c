// Names of processes and threads that several programs agree on: the USB
// monitor looks for them to stay off the USB printer while a print job holds
// it; the filter and the printer application carry them.
#pragma once

#include <string_view>

namespace krv::names {

// Process name of the USB print filter, as its stat file gives it.
inline constexpr std::string_view kFilterProcessName = "pstopxl_610mx";

// The printer application's command name (the kernel cuts it to 15
// characters), the name its job thread takes while a job holds the USB
// printer (lock query to trailer), and the name a thread of it takes while it
// asks the printer between jobs (status and toner, network address).
inline constexpr std::string_view kAppProcessName = "krv610mx-printe";
inline constexpr std::string_view kAppJobThreadName = "krv610mx-usbjob";
inline constexpr std::string_view kAppQueryThreadName = "krv610mx-usbqry";

}  // namespace krv::names
