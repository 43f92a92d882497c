// The KRV610MX command set: every command the programs send to the printer,
// and the markers of the replies they rely on.
//
// Status commands end in CR LF, job-envelope lines in LF alone.
#pragma once

#include <cstddef>
#include <string_view>

namespace krv::cmd {

using namespace std::string_view_literals;

// PJL universal exit language: ESC followed by "%-12345X".
inline constexpr std::string_view kUel = "\x1b%-12345X"sv;
// The line that switches from PJL to the PCL XL page data, as the renderer writes it.
inline constexpr std::string_view kEnterPclXl = "@PJL ENTER LANGUAGE = PCLXL\n"sv;

// Status reporting on (33 bytes). From then on the printer sends unsolicited
// status text: pieces separated by CR, each holding "CODE=" and a decimal code.
inline constexpr std::string_view kStatusOn = "\x1b%-12345X@PJL USTATUS DEVICE=ON\r\n"sv;

// Maintenance report on (42 bytes). The reply holds double-quoted items of
// comma-separated fields; the item holding "81,01,04" ends in the toner
// level in percent, in hexadecimal.
inline constexpr std::string_view kMaintenanceOn = "\x1b%-12345X@PJL SET NOTIFYBRMAINTENANCE=ON\r\n"sv;
inline constexpr std::string_view kTonerItemMarker = "81,01,04"sv;

// Lock query (12 bytes, no terminator). Reply: "CODE=1" takes the job,
// "CODE=2" means busy.
inline constexpr std::string_view kLockQuery = "LockPrinter?"sv;
inline constexpr int kLockGranted = 1;
inline constexpr int kLockBusy = 2;

// Address query (8 bytes). Reply: exactly 12 bytes, address, subnet mask and
// gateway, one byte per dotted part.
inline constexpr std::string_view kAddressQuery = "CheckIP?"sv;
inline constexpr std::size_t kAddressRecordSize = 12;

// Address setting: "SetIP=", the 12-byte record, ";" (19 bytes). No reply.
inline constexpr std::string_view kAddressSetPrefix = "SetIP="sv;
inline constexpr std::string_view kAddressSetSuffix = ";"sv;
inline constexpr std::size_t kAddressSetSize = 19;

// End-of-job trailer (27 bytes): UEL "@PJL EOJ" LF UEL.
inline constexpr std::string_view kTrailer = "\x1b%-12345X@PJL EOJ\n\x1b%-12345X"sv;

// Status codes travel as "CODE=" followed by decimal digits.
inline constexpr std::string_view kCodeMarker = "CODE="sv;

// The filter's own status codes (printerState file).
inline constexpr int kCodeReady = 10001;
inline constexpr int kCodePrinting = 10023;
inline constexpr int kCodeNoAnswer = 44444;
inline constexpr int kCodeBadPin = 99999;

// TCP port of the printer.
inline constexpr unsigned short kTcpPort = 9100;

// USB identity of the printer.
inline constexpr unsigned short kUsbVendor = 0x0EFD;
inline constexpr unsigned short kUsbProduct = 0x0041;
inline constexpr int kUsbInterface = 0;
inline constexpr unsigned char kUsbEndpointOut = 0x01;
inline constexpr unsigned char kUsbEndpointIn = 0x82;

static_assert(kStatusOn.size() == 33);
static_assert(kMaintenanceOn.size() == 42);
static_assert(kLockQuery.size() == 12);
static_assert(kAddressQuery.size() == 8);
static_assert(kAddressSetPrefix.size() + kAddressRecordSize + kAddressSetSuffix.size() == kAddressSetSize);
static_assert(kTrailer.size() == 27);

}  // namespace krv::cmd
