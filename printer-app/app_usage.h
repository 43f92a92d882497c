// What "krv610mx-printer-app --help" says: PAPPL's sub-commands, the
// application's own -o settings, where it keeps its files, and what a taken
// port does.
#pragma once

namespace krv::app {

// The text, as printed (a pure string for the tests and the man page check).
const char* usageText();

// PAPPL's usage callback: prints usageText() to standard output.
void printUsage(void* data);

}  // namespace krv::app
