// Images the printer application reads itself: a PNG file is checked
// against the image bounds (client_limits.h) from its header, before any
// decoder sees it, and decoded by libpng's bounded reader in gray.
#pragma once

#include <pappl/pappl.h>

namespace krv::app {

// Puts the bounded reader in the place of PAPPL's own PNG filter.
void useBoundedPngReader(pappl_system_t* system);

}  // namespace krv::app
