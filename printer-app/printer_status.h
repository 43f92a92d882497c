// What the printer's status and maintenance replies mean for the IPP side:
// printer-state-reasons from the status codes, the toner level as a marker
// supply. The query itself runs between jobs (queryPrinter), on a device
// that no job holds.
#pragma once

#include <pappl/pappl.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::app {

// The status codes of a reply, in order: every CR-separated piece holding
// "CODE=" gives the decimal number after its first "=".
std::vector<int> statusCodesOf(std::string_view reply);

// printer-state-reasons of one status code, through the printer's states
// table: the reason it raises, none for a code of a normal state, nothing for
// a code that is no state of the printer (PAPPL's reason bits).
std::optional<pappl_preason_t> reasonsOfCode(int code);

// PAPPL's reason bit of a printer-state-reasons keyword; its severity suffix
// ("-error", "-warning") is PAPPL's to add, except that paper running out is
// the reason media-low. 0 for a text that is no keyword.
pappl_preason_t reasonOfKeyword(std::string_view keyword);

// The printer-state-reasons keyword of one reason bit.
const char* reasonKeyword(pappl_preason_t bit);

// The toner level of a maintenance reply: the last double-quoted field that
// holds "81,01,04" ends in the level in hexadecimal percent; nothing when the
// reply has none or the level is no percentage (above 100).
std::optional<int> tonerLevelOf(std::string_view reply);

// The printer's toner as PAPPL's supply (toner, black, percent; -1 unknown).
pappl_supply_t tonerSupply(int level);

struct PrinterReport {
  bool reached = false;        // the device could be opened
  std::vector<int> codes;      // status codes of the status reply
  std::optional<int> toner;    // level of the maintenance reply
};

// Asks the printer through an open device: the status command, then the
// maintenance command, each reply read for at most timeoutMs.
PrinterReport queryDevice(pappl_device_t* device, int timeoutMs);

// The status callback of the driver: asks the printer, at most every few
// seconds, when no job holds the device, and sets the printer's reasons and
// supplies from its answers.
bool updatePrinterStatus(pappl_printer_t* printer);

// Held by whatever asks the printer between jobs (status query, address
// page), so that two of them never share the device.
std::mutex& deviceQueryMutex();

// The reasons the status codes set, out of everything the status may set.
void applyReport(pappl_printer_t* printer, const PrinterReport& report);

}  // namespace krv::app
