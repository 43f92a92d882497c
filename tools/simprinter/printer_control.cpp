/*
 * Turns one text line into a call on the printer model or a report read back from it.
 * applyControlLine() trims the line, splits off the first word and lets that word choose the
 * branch. The rest is checked or parsed in full before a setter is called, so a refused line
 * leaves the model as it was. Apart from the model, no state is kept between lines.
 */
#include "printer_control.h"

#include <cstdlib>
#include <sstream>

#include "job_checker.h"

namespace krv::sim {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Takes plain decimal digits only; strtoull by itself would also accept a sign or leading blanks.
// At most 18 digits stay below 2^64, so the conversion cannot overflow. The copy gives strtoull
// the ending null that a view does not promise.
bool parseNumber(std::string_view s, unsigned long long& v) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  v = std::strtoull(std::string(s).c_str(), nullptr, 10);
  return true;
}

// An empty argument means the newest session. Nothing comes back when there is none, when the
// number is malformed or when the model has no such id.
std::optional<SessionId> pickSession(const PrinterModel& m, std::string_view arg) {
  unsigned long long id;
  if (arg.empty()) return m.lastSession();
  if (!parseNumber(arg, id) || !m.session(id)) return std::nullopt;
  return id;
}

}  // namespace

// The two numbers after "jobs" may differ: a job may still be running, and a trailer outside a job
// counts as an end too.
std::string describeSessions(const PrinterModel& model) {
  std::ostringstream o;
  for (const SessionInfo& s : model.sessions()) {
    o << "session " << s.id << " " << (s.open ? "open" : "closed") << " [" << s.transport << "] received "
      << s.receivedBytes << " sent " << s.sentBytes << " lock " << s.lockQueries << " status "
      << s.statusCommands << " maintenance " << s.maintenanceCommands << " checkip " << s.addressQueries
      << " setip " << s.addressSets << " jobs " << s.jobsStarted << "/" << s.jobsEnded << "\n";
  }
  return o.str();
}

// Blank lines and lines starting with # are Ok and do nothing. Both pointers may be null, and
// reply is written only by sessions, received and check.
ControlResult applyControlLine(PrinterModel& m, std::string_view line, std::string* reply, std::string* error) {
  line = trimmed(line);
  if (line.empty() || line[0] == '#') return ControlResult::Ok;
  std::size_t sp = line.find_first_of(" \t");
  std::string_view word = line.substr(0, sp);
  std::string_view arg = sp == std::string_view::npos ? std::string_view() : trimmed(line.substr(sp + 1));
  auto bad = [&](std::string why) {
    if (error) *error = std::move(why);
    return ControlResult::Error;
  };

  if (word == "quit" || word == "exit") return ControlResult::Quit;
  if (word == "lock") {
    std::string err;
    auto answers = parseLockScript(arg, &err);
    if (!answers) return bad("lock: " + err);
    m.setLockAnswers(std::move(*answers));
  } else if (word == "status") {
    std::vector<int> codes;
    std::string list(arg);
    for (char& c : list)
      if (c == ',') c = ' ';
    std::istringstream in(list);
    std::string w;
    while (in >> w) {
      unsigned long long v;
      // The upper bound keeps the cast to int lossless.
      if (!parseNumber(w, v) || v > 999999) return bad("status: not a status code: " + w);
      codes.push_back(static_cast<int>(v));
    }
    if (codes.empty()) return bad("status: no code given");
    m.setStatusCodes(std::move(codes));
  } else if (word == "status-text") {
    // An empty override brings the generated text back.
    m.setStatusTextOverride(arg == "-" ? std::string() : unescape(arg));
  } else if (word == "toner") {
    // The word is pasted between quotes into the maintenance reply, where a quote of its own would
    // end the item early.
    if (arg.empty() || arg.find_first_of(" \t\"") != std::string_view::npos) return bad("toner: one hex word expected");
    m.setTonerHex(std::string(arg));
  } else if (word == "maintenance") {
    m.setMaintenanceOverride(arg == "-" ? std::string() : unescape(arg));
  } else if (word == "address") {
    auto rec = parseAddressRecord(arg);
    if (!rec) return bad("address: expected A.B.C.D,M.M.M.M,G.G.G.G or hex:...");
    m.setAddressRecord(*rec);
  } else if (word == "jobstatus") {
    if (arg == "clear") {
      m.setJobMessages({});
      return ControlResult::Ok;
    }
    std::size_t s2 = arg.find_first_of(" \t");
    unsigned long long after;
    if (s2 == std::string_view::npos || !parseNumber(arg.substr(0, s2), after))
      return bad("jobstatus: expected N ANSWER or clear");
    std::string err;
    auto answer = parseAnswer(trimmed(arg.substr(s2 + 1)), &err);
    if (!answer) return bad("jobstatus: " + err);
    // Each line adds one message to the model's list.
    std::vector<JobMessage> list = m.jobMessages();
    list.push_back(JobMessage{after, std::move(*answer)});
    m.setJobMessages(std::move(list));
  } else if (word == "silent") {
    if (arg != "on" && arg != "off") return bad("silent: on or off");
    m.setSilent(arg == "on");
  } else if (word == "sessions") {
    if (reply) *reply = describeSessions(m);
  } else if (word == "received" || word == "check") {
    auto id = pickSession(m, arg);
    if (!id) return bad(std::string(word) + ": no such session");
    std::string bytes = m.received(*id);
    if (word == "check") {
      if (reply) *reply = describe(checkJob(bytes));
    } else if (reply) {
      static const char* hex = "0123456789ABCDEF";
      std::string h;
      // The type matters: where plain char is signed, a byte from 0x80 up would give a negative
      // index. 0x1B becomes "1B".
      for (unsigned char c : bytes) {
        h += hex[c >> 4];
        h += hex[c & 15];
      }
      *reply = std::to_string(bytes.size()) + " " + h + "\n";
    }
  } else {
    return bad("unknown command: " + std::string(word));
  }
  return ControlResult::Ok;
}

}  // namespace krv::sim
