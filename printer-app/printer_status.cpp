#include "printer_status.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "printer_commands.h"
#include "device_link.h"
#include "printer_states.h"

namespace krv::app {

namespace {

// The printer is asked again once this much time has passed since the last query.
constexpr std::chrono::seconds kQueryInterval{5};
// Reading goes on this long after the last bytes came, so a reply sent in
// several pieces is read whole.
constexpr int kQuietMs = 150;

// Reads until `done` holds or the printer has been quiet for kQuietMs after
// sending something, at most timeoutMs in all.
template <typename Done>
std::string readReply(pappl_device_t* device, int timeoutMs, Done done) {
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int wait = reply.empty() ? static_cast<int>(left.count()) : std::min<int>(kQuietMs, static_cast<int>(left.count()));
    const ssize_t n = readWithin(device, buffer, sizeof buffer, wait);
    if (n <= 0) {
      if (n < 0 || !reply.empty()) break;
      continue;
    }
    reply.append(buffer, static_cast<std::size_t>(n));
    if (done(reply)) break;
  }
  return reply;
}

}  // namespace

std::mutex& deviceQueryMutex() {
  static std::mutex mu;
  return mu;
}

std::vector<int> statusCodesOf(std::string_view reply) {
  std::vector<int> codes;
  std::size_t start = 0;
  while (start <= reply.size()) {
    std::size_t end = reply.find('\r', start);
    if (end == std::string_view::npos) end = reply.size();
    const std::string_view piece = reply.substr(start, end - start);
    if (piece.find(krv::cmd::kCodeMarker) != std::string_view::npos) {
      const std::size_t eq = piece.find('=');
      codes.push_back(std::atoi(std::string(piece.substr(eq + 1)).c_str()));
    }
    start = end + 1;
  }
  return codes;
}

std::optional<pappl_preason_t> reasonsOfCode(int code) {
  const krv::states::CodeState state = krv::states::stateOfCode(code);
  switch (state.effect) {
    case krv::states::Effect::Raise: return reasonOfKeyword(state.reason);
    case krv::states::Effect::Clear: return PAPPL_PREASON_NONE;
    case krv::states::Effect::None: break;
  }
  return std::nullopt;
}

pappl_preason_t reasonOfKeyword(std::string_view keyword) {
  if (keyword == krv::states::kPaperOutSoon) return PAPPL_PREASON_MEDIA_LOW;
  // PAPPL 1.3 leaves its door-open bit out of printer-state-reasons (and,
  // when it is the only one, the attribute itself): the printer's covers
  // (front, fuser) are told as cover-open.
  if (keyword == krv::states::kDoorOpen) return PAPPL_PREASON_COVER_OPEN;
  for (std::string_view suffix : {std::string_view("-error"), std::string_view("-warning")}) {
    if (keyword.size() > suffix.size() && keyword.substr(keyword.size() - suffix.size()) == suffix) {
      keyword.remove_suffix(suffix.size());
      break;
    }
  }
  for (pappl_preason_t bit = PAPPL_PREASON_OTHER; bit <= PAPPL_PREASON_IDENTIFY_PRINTER_REQUESTED; bit *= 2)
    if (keyword == reasonKeyword(bit)) return bit;
  return 0;
}

const char* reasonKeyword(pappl_preason_t bit) {
  static const char* const names[] = {
      "other", "cover-open", "input-tray-missing", "marker-supply-empty", "marker-supply-low",
      "marker-waste-almost-full", "marker-waste-full", "media-empty", "media-jam", "media-low", "media-needed",
      "offline", "spool-area-full", "toner-empty", "toner-low", "door-open", "identify-printer-requested",
  };
  for (unsigned i = 0; i < sizeof names / sizeof names[0]; ++i)
    if (bit == (1u << i)) return names[i];
  return "none";
}

std::optional<int> tonerLevelOf(std::string_view reply) {
  std::optional<int> level;
  std::size_t start = 0;
  while (start <= reply.size()) {
    std::size_t end = reply.find('"', start);
    if (end == std::string_view::npos) end = reply.size();
    const std::string_view piece = reply.substr(start, end - start);
    if (piece.find(krv::cmd::kTonerItemMarker) != std::string_view::npos) {
      const std::string last(piece.substr(piece.rfind(',') + 1));
      char* stop = nullptr;
      const long v = std::strtol(last.c_str(), &stop, 16);
      level = (stop != last.c_str() && v >= 0 && v <= 100) ? std::optional<int>(static_cast<int>(v)) : std::nullopt;
    }
    start = end + 1;
  }
  return level;
}

pappl_supply_t tonerSupply(int level) {
  pappl_supply_t s {};
  s.color = PAPPL_SUPPLY_COLOR_BLACK;
  std::strncpy(s.description, "Black Toner", sizeof s.description - 1);
  s.is_consumed = true;
  s.level = level;
  s.type = PAPPL_SUPPLY_TYPE_TONER;
  return s;
}

PrinterReport queryDevice(pappl_device_t* device, int timeoutMs) {
  PrinterReport r;
  r.reached = true;
  if (writeAll(device, krv::cmd::kStatusOn.data(), krv::cmd::kStatusOn.size())) {
    const std::string reply = readReply(device, timeoutMs, [](const std::string&) { return false; });
    r.codes = statusCodesOf(reply);
  }
  if (writeAll(device, krv::cmd::kMaintenanceOn.data(), krv::cmd::kMaintenanceOn.size())) {
    const std::string reply = readReply(device, timeoutMs, [](const std::string& text) {
      return text.find(krv::cmd::kTonerItemMarker) != std::string::npos && text.back() == '"';
    });
    r.toner = tonerLevelOf(reply);
    for (int code : statusCodesOf(reply)) r.codes.push_back(code);
  }
  return r;
}

void applyReport(pappl_printer_t* printer, const PrinterReport& report) {
  pappl_preason_t reasons = PAPPL_PREASON_NONE;
  if (!report.reached) {
    reasons = PAPPL_PREASON_OFFLINE;
  } else {
    // The printer's last word on its state counts, as in the monitors.
    for (auto it = report.codes.rbegin(); it != report.codes.rend(); ++it) {
      if (const std::optional<pappl_preason_t> r = reasonsOfCode(*it)) {
        reasons = *r;
        break;
      }
    }
  }
  papplPrinterSetReasons(printer, reasons, PAPPL_PREASON_DEVICE_STATUS & ~reasons);
  if (report.toner) {
    pappl_supply_t supply = tonerSupply(*report.toner);
    papplPrinterSetSupplies(printer, 1, &supply);
  }
}

bool updatePrinterStatus(pappl_printer_t* printer) {
  // While the saved state loads: closing the device would start a queued job
  // before the system runs, which aborts it.
  if (!papplSystemIsRunning(papplPrinterGetSystem(printer))) return true;
  static std::mutex mu;
  static std::map<pappl_printer_t*, std::chrono::steady_clock::time_point> asked;
  {
    std::lock_guard<std::mutex> lock(mu);
    const auto now = std::chrono::steady_clock::now();
    auto it = asked.find(printer);
    if (it != asked.end() && now - it->second < kQueryInterval) return true;
    asked[printer] = now;
  }
  std::unique_lock<std::mutex> own(deviceQueryMutex(), std::try_to_lock);
  if (!own.owns_lock()) return true;
  const QueryHold hold(printer);
  // Opening fails while a job holds the device: the query never comes between a job's bytes.
  pappl_device_t* device = papplPrinterOpenDevice(printer);
  if (device == nullptr) {
    // The USB monitor has the printer for its own round: this round is
    // skipped, the printer's state stays what it was.
    if (hold.claimBusy()) return true;
    if (papplPrinterGetState(printer) != IPP_PSTATE_PROCESSING) applyReport(printer, PrinterReport{});
    return true;
  }
  const PrinterReport report = queryDevice(device, 1000);
  papplPrinterCloseDevice(printer);
  applyReport(printer, report);
  return true;
}

}  // namespace krv::app
