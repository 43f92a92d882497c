/*
 * Registers two PAPPL pages for a printer and builds their HTML afresh on each request, with the
 * printer pointer as callback data. An address request gathers its outcome in one PageState before
 * any page HTML is sent: a posted form is checked and packed into a record, the record is sent,
 * and the address is read back over the same open device. The status page goes through PAPPL's own
 * printer calls instead of opening the device here. Device exchanges for the address run one at a
 * time under the shared query mutex.
 */
#include "web_pages.h"

#include <chrono>
#include <string>

#include "address_rules.h"
#include "printer_commands.h"
#include "device_link.h"
#include "printer_status.h"
#include "setup_texts.h"

namespace krv::app {

namespace {

constexpr int kAddressReadMs = 1000;

// One exchange of the address query: the reply, or nothing when the printer
// did not answer with a record.
std::optional<std::string> askAddress(pappl_device_t* device) {
  if (!writeAll(device, krv::cmd::kAddressQuery.data(), krv::cmd::kAddressQuery.size())) return std::nullopt;
  std::string reply;
  char buffer[64];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAddressReadMs);
  // The reply may come in pieces, so reads add up until a full record is there or the time is out.
  // A read of 0 bytes adds nothing and the loop goes on; a negative result ends it early.
  while (reply.size() < krv::cmd::kAddressRecordSize && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = readWithin(device, buffer, sizeof buffer, 200);
    if (n < 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  // Only an exact length counts. One read can bring up to 64 bytes, so the sum can overshoot: for
  // a 12-byte record, pieces of 5 and 7 pass, while 5 and 9 make 14 and are dropped.
  if (reply.size() != krv::cmd::kAddressRecordSize) return std::nullopt;
  return reply;
}

// The three dotted fields, as the page shows and takes them.
using krv::address::AddressTexts;

struct PageState {
  // Empty until something is decided; talkToPrinter writes its closing message only while this is
  // still empty, so an earlier failure stays visible.
  std::string status;
  // Set only when the form is turned down before the printer is contacted. Device failures leave
  // it false.
  bool refused = false;
  std::optional<AddressTexts> current;
  AddressTexts entered;
};

// The setup tool's rules: the first field that is empty or invalid, in its order.
std::optional<std::string> addressProblem(const AddressTexts& t) {
  const char* problem = krv::address::settingsProblem(t.address, t.mask, t.gateway);
  if (problem == nullptr) return std::nullopt;
  return std::string(problem);
}

// The 12-byte record of fields that passed, each in its dotted-decimal form.
std::string addressRecord(const AddressTexts& t) {
  // Call only after addressProblem found nothing, since the fields are not checked again here.
  return krv::address::textsToRecord(krv::address::canonicalAddress(t.address),
                                     krv::address::canonicalAddress(t.mask),
                                     krv::address::canonicalAddress(t.gateway));
}

// Reads the current address (and sends a new record first when given), on a
// device no job holds.
void talkToPrinter(pappl_printer_t* printer, const std::string* record, PageState& state) {
  // Taken before the hold and, as locals are destroyed in reverse order, released after it. Both
  // last until the function returns, so they cover the whole set and read exchange.
  std::lock_guard<std::mutex> own(deviceQueryMutex());
  const QueryHold hold(printer);
  pappl_device_t* device = papplPrinterOpenDevice(printer);
  if (device == nullptr) {
    // The order picks the message: a running job first, then a busy claim, and only when neither
    // explains the failed open is the printer reported as not found.
    state.status = papplPrinterGetState(printer) == IPP_PSTATE_PROCESSING ? "The printer is printing; try again when it is idle."
                   : hold.claimBusy() ? "The status monitor is asking the printer; try again in a moment."
                                      : krv::setup::text::kNotFound;
    return;
  }
  if (record != nullptr) {
    const std::string command = krv::address::addressSetCommand(*record);
    // A failed write does not end the exchange: the address is still read, so the page can show
    // what the printer holds beside the failure text.
    if (!writeAll(device, command.data(), command.size())) state.status = krv::setup::text::kSetFailed;
  }
  // An empty string stands for "no record" here, because the callback returns a plain string.
  const std::optional<std::string> reply =
      krv::address::queryAddress([device] { return askAddress(device).value_or(std::string()); });
  papplPrinterCloseDevice(printer);
  if (reply) {
    state.current = krv::address::recordToTexts(*reply);
    if (state.status.empty()) state.status = krv::setup::text::kQuerySucceeded;
  } else if (state.status.empty()) {
    state.status = krv::setup::text::kQueryFailed;
  }
}

void field(pappl_client_t* client, const char* label, const char* name, const std::string& value) {
  papplClientHTMLPrintf(client, "<tr><th><label for=\"%s\">%s</label></th><td><input type=\"text\" id=\"%s\" name=\"%s\" value=\"", name, label, name, name);
  // Typed text comes back through this value, so it must be escaped to stay inside the attribute.
  // Length 0 means up to the terminating null.
  papplClientHTMLEscape(client, value.c_str(), 0);
  papplClientHTMLPuts(client, "\"></td></tr>\n");
}

// Returns true on every path, as the request has been answered, also when authorization fails and
// PAPPL has sent its own response.
bool addressPage(pappl_client_t* client, void* data) {
  auto* printer = static_cast<pappl_printer_t*>(data);
  PageState state;
  // Reading the address asks the printer too: the page is the administrator's.
  if (!papplClientHTMLAuthorize(client)) return true;
  if (papplClientGetMethod(client) == HTTP_STATE_POST) {
    cups_option_t* form = nullptr;
    const int count = papplClientGetForm(client, &form);
    if (!papplClientIsValidForm(client, count, form)) {
      state.status = "Invalid form submission.";
      state.refused = true;
    } else {
      // A missing field reads as empty and so meets the same rules as a blank one. The copy
      // matters: the option strings are freed before the page is written.
      auto value = [&](const char* name) {
        const char* v = cupsGetOption(name, count, form);
        return std::string(v ? v : "");
      };
      state.entered = {value("address"), value("mask"), value("gateway")};
      if (std::optional<std::string> problem = addressProblem(state.entered)) {
        state.status = *problem;
        state.refused = true;
      } else {
        const std::string record = addressRecord(state.entered);
        talkToPrinter(printer, &record, state);
      }
    }
    cupsFreeOptions(count, form);
  } else {
    talkToPrinter(printer, nullptr, state);
  }
  // A refused form keeps the typed text for correction. Otherwise the fields take the address just
  // read; if that read failed, they keep the posted text, or stay blank on a plain visit.
  if (!state.refused && state.current) state.entered = *state.current;

  papplClientHTMLPrinterHeader(client, printer, "Network Address", 0, nullptr, nullptr);
  papplClientHTMLPrintf(client, "<div class=\"row\"><div class=\"col-12\">\n<p id=\"status\" class=\"%s\">",
                        state.refused ? "refused" : "ok");
  papplClientHTMLEscape(client, state.status.c_str(), 0);
  papplClientHTMLPuts(client, "</p>\n<table class=\"form\" id=\"current\">\n");
  // Must be a named object that outlives the rows, which hold references to its strings.
  const AddressTexts shown = state.current.value_or(AddressTexts{});
  const struct {
    const char* label;
    const std::string& value;
  } rows[] = {{"IP地址", shown.address}, {"子网掩码", shown.mask}, {"默认网关", shown.gateway}};
  for (const auto& r : rows) {
    papplClientHTMLPrintf(client, "<tr><th>%s</th><td>", r.label);
    papplClientHTMLEscape(client, r.value.c_str(), 0);
    papplClientHTMLPuts(client, "</td></tr>\n");
  }
  papplClientHTMLPuts(client, "</table>\n<h2>网络打印机IP设置</h2>\n");
  // PAPPL puts a hidden session token in the form it starts; papplClientIsValidForm looks for it
  // when the form is posted.
  papplClientHTMLStartForm(client, papplClientGetURI(client), false);
  papplClientHTMLPuts(client, "<table class=\"form\">\n");
  field(client, "IP地址", "address", state.entered.address);
  field(client, "子网掩码", "mask", state.entered.mask);
  field(client, "默认网关", "gateway", state.entered.gateway);
  papplClientHTMLPuts(client,
                      "<tr><th></th><td><input type=\"submit\" id=\"set\" value=\"设置打印机IP\"></td></tr>\n"
                      "</table></form>\n</div></div>\n");
  papplClientHTMLPrinterFooter(client);
  return true;
}

const char* stateText(ipp_pstate_t state) {
  switch (state) {
    case IPP_PSTATE_IDLE: return "idle";
    case IPP_PSTATE_PROCESSING: return "processing";
    default: return "stopped";
  }
}

bool statusPage(pappl_client_t* client, void* data) {
  auto* printer = static_cast<pappl_printer_t*>(data);
  // Asking for the reasons lets the driver ask the printer when no job holds it.
  const pappl_preason_t reasons = papplPrinterGetReasons(printer);
  pappl_supply_t supply[4];
  const int supplies = papplPrinterGetSupplies(printer, 4, supply);
  // The browser reloads this page every 10 seconds, and each reload asks for the reasons again.
  // The address page passes 0, so no reload wipes text being typed.
  papplClientHTMLPrinterHeader(client, printer, "Printer Status", 10, nullptr, nullptr);
  papplClientHTMLPrintf(client,
                        "<div class=\"row\"><div class=\"col-12\">\n<table class=\"form\">\n"
                        "<tr><th>printer-state</th><td id=\"state\">%s</td></tr>\n"
                        "<tr><th>printer-state-reasons</th><td id=\"reasons\">",
                        stateText(papplPrinterGetState(printer)));
  if (reasons == PAPPL_PREASON_NONE) papplClientHTMLPuts(client, "none");
  // Each reason is one bit, so doubling steps through the flags up to the last one named here.
  // With no bit set the loop prints nothing and "none" stands alone.
  for (pappl_preason_t bit = PAPPL_PREASON_OTHER; bit <= PAPPL_PREASON_IDENTIFY_PRINTER_REQUESTED; bit *= 2)
    if (reasons & bit) papplClientHTMLPrintf(client, "%s ", reasonKeyword(bit));
  papplClientHTMLPuts(client, "</td></tr>\n");
  for (int i = 0; i < supplies; ++i) {
    papplClientHTMLPrintf(client, "<tr><th>%s</th><td id=\"toner\">", supply[i].description);
    // A negative level means not known yet. Otherwise half the level pads each side of the empty
    // span: level 80 gives 40.0% left and right, a bar 80% wide.
    if (supply[i].level < 0)
      papplClientHTMLPuts(client, "unknown");
    else
      papplClientHTMLPrintf(client,
                            "%d%% <span class=\"bar\" style=\"background: #222; padding: 0px %.1f%%;\"></span>",
                            supply[i].level, supply[i].level * 0.5);
    papplClientHTMLPuts(client, "</td></tr>\n");
  }
  papplClientHTMLPuts(client, "</table>\n</div></div>\n");
  papplClientHTMLPrinterFooter(client);
  return true;
}

// The page callbacks cast their data back to pappl_printer_t*, so the printer itself must be what
// is registered with them.
void addPage(pappl_printer_t* printer, const char* name, const char* label, pappl_resource_cb_t page) {
  char path[256];
  papplPrinterGetPath(printer, name, path, sizeof path);
  papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", page, printer);
  papplPrinterAddLink(printer, label, path, PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS);
}

}  // namespace

void addPrinterPages(pappl_printer_t* printer, void*) {
  pappl_system_t* system = papplPrinterGetSystem(printer);
  addPage(printer, "status", "Printer Status", statusPage);
  addPage(printer, "address", "Network Address", addressPage);
  // /ipp/print is the default printer: a new printer becomes it when the
  // default is gone.
  const int id = papplSystemGetDefaultPrinterID(system);
  // An ID can outlast its printer, hence the lookup: if default 3 was deleted, new printer 4 takes
  // over; if 3 still exists, it stays the default.
  if (id == 0 || papplSystemFindPrinter(system, nullptr, id, nullptr) == nullptr)
    papplSystemSetDefaultPrinterID(system, papplPrinterGetID(printer));
  // Level -1 makes the status page show "unknown" until a real level is set.
  pappl_supply_t toner = tonerSupply(-1);
  papplPrinterSetSupplies(printer, 1, &toner);
}

}  // namespace krv::app
