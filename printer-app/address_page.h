// The web page of the printer's network address: it reads the address, mask
// and gateway from the printer ("CheckIP?") and sets new ones ("SetIP="),
// with the setup tool's field rules and texts.
#pragma once

#include <pappl/pappl.h>

namespace krv::app {

// Create callback of the driver: the address page and its link, and the
// toner supply (level unknown until the printer is asked).
void addPrinterPages(pappl_printer_t* printer, void* data);

}  // namespace krv::app
