// Images are checked against the image bounds (client_limits.h) from their
// headers, before any decoder sees them: a PNG file is then decoded by
// libpng's bounded reader in gray, a JPEG file by PAPPL's reader.
#pragma once

#include <pappl/pappl.h>

namespace krv::app {

// Puts the checked readers in the place of PAPPL's own image filters.
void useBoundedImageReaders(pappl_system_t* system);

}  // namespace krv::app
