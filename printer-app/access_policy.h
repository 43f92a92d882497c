// Who may change the printer application, and what clients leave in it.
//
// The application listens on the loopback addresses unless listen-hostname
// says otherwise. Printing and status stay open to every client it serves;
// every page and operation that changes something (PAPPL's administration
// check) needs the administrator: the local socket (the command line), a
// login with the administrator password of the Security page (HTTP Basic,
// over TLS when the client is on another machine), or, while the application
// serves this machine only (or has no password yet), a client on this
// machine. Cancelling another user's job needs the local socket or the login.
#pragma once

#include <pappl/pappl.h>

namespace krv::app {

// Listeners, TLS for a network-facing server, the administration check.
// False when no listener could be made.
bool setUpAccess(pappl_system_t* system, const char* listenSetting);
// A new printer (create callback): the actions of its PAPPL page for the
// administrator only.
void guardPrinterPages(pappl_printer_t* printer);

// Every text a client gave (system and printers) without control
// characters and within its length: before each save of the state file and
// after its load, so that the file holds only lines the application wrote.
void cleanStoredTexts(pappl_system_t* system);

}  // namespace krv::app
