#include "access_policy.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "client_limits.h"

// PAPPL's page of a printer, which takes its actions (hold new jobs, pause,
// test page, identify) without asking for the administrator.
extern "C" void _papplPrinterWebHome(pappl_client_t* client, pappl_printer_t* printer);

namespace krv::app {

namespace {

// PAPPL's administration checks name this group; the print checks name the
// printer's print group (none): the callback tells them apart by it.
constexpr const char kAdminGroup[] = "lpadmin";

struct Access {
  bool loopbackOnly = true;
};
Access policy;

enum class Login { None, Valid, Wrong };

// HTTP Basic with the Security page's password, compared whole.
Login loginOf(pappl_client_t* client) {
  const char* field = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
  if (field == nullptr || *field == '\0') return Login::None;
  if (std::strncmp(field, "Basic ", 6) != 0) return Login::Wrong;
  char decoded[512];
  int length = sizeof decoded - 1;
  httpDecode64_2(decoded, &length, field + 6);
  decoded[std::max(0, std::min(length, static_cast<int>(sizeof decoded) - 1))] = '\0';
  char* password = std::strchr(decoded, ':');
  pappl_system_t* system = papplClientGetSystem(client);
  char stored[256] = "";
  papplSystemGetPassword(system, stored, sizeof stored);
  if (password == nullptr || stored[0] == '\0') return Login::Wrong;
  *password++ = '\0';
  // PAPPL 1.3's own check takes any password that starts with the stored
  // hash's salt; the hash is compared whole here.
  if (!adminPasswordMatches(stored, password)) return Login::Wrong;
  papplClientSetUsername(client, cleanClientText(decoded, kMaxNameBytes).c_str());
  return Login::Valid;
}

// A print check: the job's name and owner as they will be kept, cleaned.
void cleanRequestNames(pappl_client_t* client) {
  ipp_t* request = papplClientGetRequest(client);
  if (request == nullptr) return;
  ipp_attribute_t* name = ippFindAttribute(request, "job-name", IPP_TAG_NAME);
  if (name != nullptr) {
    const char* text = ippGetString(name, 0, nullptr);
    const std::string clean = cleanClientText(text ? text : "", kMaxNameBytes);
    if (!text || clean != text) ippSetString(request, &name, 0, clean.c_str());
  }
  // The owner of the job and of the request, as the owner checks compare them.
  ipp_attribute_t* user = ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME);
  if (user != nullptr && papplClientGetUsername(client) == nullptr) {
    const char* text = ippGetString(user, 0, nullptr);
    const std::string clean = cleanClientText(text ? text : "", kMaxNameBytes);
    if (!clean.empty()) papplClientSetUsername(client, clean.c_str());
  }
}

// Operations that only read: the jobs and subscriptions of others stay open to them.
bool readsOnly(pappl_client_t* client) {
  ipp_t* request = papplClientGetRequest(client);
  if (request == nullptr) return false;
  switch (ippGetOperation(request)) {
    case IPP_OP_GET_JOB_ATTRIBUTES:
    case IPP_OP_GET_JOBS:
    case IPP_OP_GET_NOTIFICATIONS:
    case IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES:
    case IPP_OP_GET_SUBSCRIPTIONS:
      return true;
    default:
      return false;
  }
}

http_status_t authorize(pappl_client_t* client, const char* group, gid_t, void*) {
  if (group == nullptr || std::strcmp(group, kAdminGroup) != 0 || readsOnly(client)) {
    cleanRequestNames(client);
    return HTTP_STATUS_CONTINUE;
  }
  switch (loginOf(client)) {
    case Login::Valid: return HTTP_STATUS_CONTINUE;
    case Login::Wrong: return HTTP_STATUS_UNAUTHORIZED;
    case Login::None: break;
  }
  char stored[256] = "";
  const bool hasPassword = papplSystemGetPassword(papplClientGetSystem(client), stored, sizeof stored) && stored[0];
  // With a job, the check is for a job of another user.
  const bool othersJob = papplClientGetJob(client) != nullptr;
  const bool local = httpAddrLocalhost(httpGetAddress(papplClientGetHTTP(client)));
  if (local && !othersJob && (policy.loopbackOnly || !hasPassword)) return HTTP_STATUS_CONTINUE;
  return hasPassword ? HTTP_STATUS_UNAUTHORIZED : HTTP_STATUS_FORBIDDEN;
}

// The texts of a system or a printer, with their lengths, and its contact.
template <typename T>
struct StoredTexts {
  struct Field {
    char* (*get)(T*, char*, std::size_t);
    void (*set)(T*, const char*);
    std::size_t maxBytes;
  } fields[5];
  pappl_contact_t* (*getContact)(T*, pappl_contact_t*);
  void (*setContact)(T*, pappl_contact_t*);
};

const StoredTexts<pappl_system_t> kSystemTexts = {
    {{papplSystemGetLocation, papplSystemSetLocation, kMaxTextBytes},
     {papplSystemGetGeoLocation, papplSystemSetGeoLocation, kMaxTextBytes},
     {papplSystemGetOrganization, papplSystemSetOrganization, kMaxTextBytes},
     {papplSystemGetOrganizationalUnit, papplSystemSetOrganizationalUnit, kMaxTextBytes},
     {papplSystemGetDNSSDName, papplSystemSetDNSSDName, kMaxDnsSdNameBytes}},
    papplSystemGetContact,
    papplSystemSetContact};
const StoredTexts<pappl_printer_t> kPrinterTexts = {
    {{papplPrinterGetLocation, papplPrinterSetLocation, kMaxTextBytes},
     {papplPrinterGetGeoLocation, papplPrinterSetGeoLocation, kMaxTextBytes},
     {papplPrinterGetOrganization, papplPrinterSetOrganization, kMaxTextBytes},
     {papplPrinterGetOrganizationalUnit, papplPrinterSetOrganizationalUnit, kMaxTextBytes},
     {papplPrinterGetDNSSDName, papplPrinterSetDNSSDName, kMaxDnsSdNameBytes}},
    papplPrinterGetContact,
    papplPrinterSetContact};

// Each text set again, cleaned, when it is not clean.
template <typename T>
void cleanTexts(T* object, const StoredTexts<T>& texts) {
  for (const auto& f : texts.fields) {
    char buffer[1024] = "";
    if (f.get(object, buffer, sizeof buffer) == nullptr) continue;
    const std::string clean = cleanClientText(buffer, f.maxBytes);
    if (clean != buffer) f.set(object, clean.c_str());
  }
  pappl_contact_t contact {};
  texts.getContact(object, &contact);
  bool changed = false;
  for (char* field : {contact.name, contact.email, contact.telephone}) {
    const std::string clean = cleanClientText(field, kMaxTextBytes);
    if (clean == field) continue;
    std::strncpy(field, clean.c_str(), sizeof contact.name - 1);
    changed = true;
  }
  if (changed) texts.setContact(object, &contact);
}

void cleanPrinter(pappl_printer_t* printer, void*) { cleanTexts(printer, kPrinterTexts); }

// The printer's page with its actions for the administrator only.
bool printerHome(pappl_client_t* client, void* printer) {
  if (papplClientGetMethod(client) == HTTP_STATE_POST && !papplClientHTMLAuthorize(client)) return true;
  _papplPrinterWebHome(client, static_cast<pappl_printer_t*>(printer));
  return true;
}

}  // namespace

void guardPrinterPages(pappl_printer_t* printer) {
  // Taken before PAPPL adds its own page for the path, after this callback.
  char path[256];
  papplPrinterGetPath(printer, nullptr, path, sizeof path);
  std::strncat(path, "/", sizeof path - std::strlen(path) - 1);
  papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", printerHome, printer);
}

bool setUpAccess(pappl_system_t* system, const char* listenSetting) {
  policy.loopbackOnly = loopbackOnly(listenSetting);
  bool listening = false;
  for (const std::string& address : listenAddresses(listenSetting))
    listening = papplSystemAddListeners(system, address.c_str()) || listening;
  papplSystemSetAdminGroup(system, kAdminGroup);
  papplSystemSetAuthCallback(system, "Basic", authorize, nullptr);
  return listening;
}

void cleanStoredTexts(pappl_system_t* system) {
  cleanTexts(system, kSystemTexts);
  papplSystemIteratePrinters(system, cleanPrinter, nullptr);
}

}  // namespace krv::app
