// The application's own web pages of a printer:
//   status    the printer's state, its reasons and the toner level, as the
//             printer reported them when last asked;
//   address   the printer's network address: read from the printer
//             ("CheckIP?") and set ("SetIP="), with the setup tool's field
//             rules and texts.
#pragma once

#include <pappl/pappl.h>

namespace krv::app {

// Create callback of the driver: the two pages and their links, the toner
// supply (level unknown until the printer is asked), and the printer made the
// default one (/ipp/print) when there is no other.
void addPrinterPages(pappl_printer_t* printer, void* data);

}  // namespace krv::app
