/*
 * Simulates the printer's side of a connection: bytes fed into a session are scanned for commands
 * and jobs, and the answers queue up until they are due. feed() appends to the session and runs
 * process(), which consumes what it can decide, updates the counters and queues answers;
 * takeOutput() and waitOutput() hand them out. One mutex guards the settings and sessions, and a
 * change counter with a condition variable wakes waiters. Events are gathered under the mutex and
 * reach the observers through deliver() after it is released. The script helpers at the end turn
 * text into answers and records.
 */
#include "printer_model.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "printer_commands.h"

namespace krv::sim {

const char* commandName(Command c) {
  switch (c) {
    case Command::LockQuery: return "lock-query";
    case Command::StatusOn: return "status-on";
    case Command::MaintenanceOn: return "maintenance-on";
    case Command::AddressQuery: return "address-query";
    case Command::AddressSet: return "address-set";
    case Command::JobStart: return "job-start";
    case Command::JobEnd: return "job-end";
  }
  return "?";
}

namespace {

struct Pending {
  std::string bytes;
  Clock::time_point due;
};

// Commands that follow a UEL and are not print jobs.
constexpr std::string_view kUelCommands[] = {cmd::kStatusOn, cmd::kMaintenanceOn, cmd::kTrailer};
// Commands that may start anywhere in command mode.
constexpr std::string_view kPlainStarts[] = {cmd::kLockQuery, cmd::kAddressQuery, cmd::kAddressSetPrefix,
                                            cmd::kUel};

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Length of the longest tail of `s` that could begin one of the commands.
std::size_t partialCommandTail(std::string_view s) {
  std::size_t best = 0;
  for (std::string_view c : kPlainStarts) {
    // Starts one byte short of the command, since a whole one would have been found before. For
    // "LockPrinter?" and a buffer ending "xxLock", the tail shrinks until "Lock" matches, and 4
    // bytes are kept.
    for (std::size_t n = std::min(s.size(), c.size() - 1); n > best; --n) {
      if (s.substr(s.size() - n) == c.substr(0, n)) {
        best = n;
        break;
      }
    }
  }
  return best;
}

}  // namespace

struct PrinterModel::Impl {
  // A closed session stays in the map, so its bytes and counters can still be read. received keeps
  // the whole history, while pending shrinks as process() consumes it.
  struct Session {
    SessionInfo info;
    std::string received;
    std::string pending;        // unprocessed received bytes
    std::size_t scanned = 0;    // job mode: bytes of `pending` already counted
    std::vector<bool> jobMessageSent;
    std::deque<Pending> out;
    unsigned interrupts = 0;
  };

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Goes up with each changed() call, so waitUntil() can notice a change that came before it began
  // to wait.
  std::uint64_t changes = 0;

  std::vector<Answer> lockAnswers{Answer{{Send{"CODE=1", Millis(0)}}}};
  // Shared by all sessions: queries on different connections step through one script.
  std::size_t lockIndex = 0;
  std::vector<int> codes{cmd::kCodeReady};
  std::string statusOverride;
  std::string tonerHex = "5A";
  std::string maintenanceOverride;
  // The length is given because the record contains a zero byte, at which a plain C string would
  // end.
  std::string address = std::string("\xC0\xA8\x01\x64\xFF\xFF\xFF\x00\xC0\xA8\x01\x01", 12);
  std::vector<JobMessage> jobMessages;
  bool silentMode = false;

  std::map<SessionId, Session> sessions;
  SessionId nextId = 1;

  std::map<int, Observer> observers;
  int nextObserver = 1;

  // Events collected under the lock and delivered after it is released.
  struct Queued {
    Event::Kind kind;
    SessionId session;
    Command command;
    std::string data;
  };

  std::string currentStatusText() const { return statusOverride.empty() ? statusText(codes) : statusOverride; }
  std::string currentMaintenance() const {
    return maintenanceOverride.empty() ? maintenanceReply(tonerHex) : maintenanceOverride;
  }

  void changed() {
    ++changes;
    cv.notify_all();
  }

  // Needs mu held. Delays within an answer add up, and no chunk is due before the one queued ahead
  // of it, so the byte order holds. Delays of 100 and 50 ms give 100 and 150 ms from now; if the
  // last queued chunk is due in 400 ms, both wait until then. Silence leaves neither output nor
  // event.
  void queue(Session& s, const Answer& a, std::vector<Queued>& ev) {
    if (silentMode || a.silent()) return;
    auto t = Clock::now();
    std::string all;
    for (const Send& send : a.sends) {
      t += send.delay;
      auto due = s.out.empty() ? t : std::max(t, s.out.back().due);
      s.out.push_back(Pending{send.bytes, due});
      s.info.pendingBytes += send.bytes.size();
      all += send.bytes;
    }
    // One event covers the whole answer, with its chunks joined. LockQuery only fills the field
    // here; status, address and job answers carry it too.
    ev.push_back({Event::Kind::OutputQueued, s.info.id, Command::LockQuery, std::move(all)});
  }

  void queueText(Session& s, std::string text, std::vector<Queued>& ev) {
    queue(s, Answer{{Send{std::move(text), Millis(0)}}}, ev);
  }

  void seen(Session& s, Command c, std::vector<Queued>& ev) {
    ev.push_back({Event::Kind::CommandSeen, s.info.id, c, {}});
  }

  // Each message goes out once per job, when the byte count reaches its threshold. This is checked
  // only as job bytes are processed: with a threshold of 1000 and two chunks of 600, it goes out
  // with the second, at 1200.
  void sendDueJobMessages(Session& s, std::vector<Queued>& ev) {
    // The list may have grown since the job began; added entries start as unsent.
    s.jobMessageSent.resize(jobMessages.size(), false);
    for (std::size_t i = 0; i < jobMessages.size(); ++i) {
      if (!s.jobMessageSent[i] && s.info.jobBytes >= jobMessages[i].afterBytes) {
        s.jobMessageSent[i] = true;
        queue(s, jobMessages[i].answer, ev);
      }
    }
  }

  // Consumes what it can of s.pending.
  void process(Session& s, std::vector<Queued>& ev) {
    // Each pass takes one step through the buffer. The loop returns when the remaining bytes
    // cannot be decided yet, and the next feed() goes on from there, so a command is recognised
    // even when it arrives in pieces.
    for (;;) {
      // Inside a job only the trailer is looked for, so page data that happens to look like a
      // query gets no answer.
      if (s.info.inJob) {
        std::size_t from = s.scanned >= cmd::kTrailer.size() ? s.scanned - (cmd::kTrailer.size() - 1) : 0;
        std::size_t pos = s.pending.find(cmd::kTrailer, from);
        if (pos == std::string::npos) {
          s.info.jobBytes += s.pending.size() - s.scanned;
          sendDueJobMessages(s, ev);
          // A tail one byte shorter than the trailer stays, as the trailer may have begun in it.
          // It is already in jobBytes, so scanned covers it and the next pass counts only what
          // follows. With a 27-byte trailer, 1000 bytes leave 26 in the buffer; 500 more then
          // bring jobBytes to 1500, not 1526.
          std::size_t keep = std::min(s.pending.size(), cmd::kTrailer.size() - 1);
          s.pending.erase(0, s.pending.size() - keep);
          s.scanned = s.pending.size();
          return;
        }
        std::size_t end = pos + cmd::kTrailer.size();
        // The trailer counts as part of the job, so a threshold that falls within it is still met.
        s.info.jobBytes += end - s.scanned;
        sendDueJobMessages(s, ev);
        s.info.inJob = false;
        ++s.info.jobsEnded;
        seen(s, Command::JobEnd, ev);
        s.pending.erase(0, end);
        s.scanned = 0;
        continue;
      }

      // The earliest command in the buffer wins, which keeps the order received. npos is the
      // largest size_t, so a command that is not found never passes the comparison.
      std::size_t pos = std::string::npos;
      std::string_view which;
      for (std::string_view c : kPlainStarts) {
        std::size_t p = s.pending.find(c);
        if (p < pos) {
          pos = p;
          which = c;
        }
      }
      if (pos == std::string::npos) {
        std::size_t keep = partialCommandTail(s.pending);
        s.pending.erase(0, s.pending.size() - keep);
        return;
      }
      s.pending.erase(0, pos);
      std::string_view rest = s.pending;

      if (which == cmd::kLockQuery) {
        s.pending.erase(0, which.size());
        ++s.info.lockQueries;
        seen(s, Command::LockQuery, ev);
        // The last answer repeats once the script runs out: with two answers, the third query and
        // those after it get the second one again.
        const Answer& a = lockAnswers.empty() ? Answer{} : lockAnswers[std::min(lockIndex, lockAnswers.size() - 1)];
        if (lockIndex < lockAnswers.size()) ++lockIndex;
        queue(s, a, ev);
      } else if (which == cmd::kAddressQuery) {
        s.pending.erase(0, which.size());
        ++s.info.addressQueries;
        seen(s, Command::AddressQuery, ev);
        queueText(s, address, ev);
      } else if (which == cmd::kAddressSetPrefix) {
        if (rest.size() < cmd::kAddressSetSize) return;  // wait for the record
        // Only the prefix is dropped, so a command within the bytes after it is still found on the
        // next pass.
        if (rest[cmd::kAddressSetSize - 1] != cmd::kAddressSetSuffix[0]) {
          s.pending.erase(0, which.size());  // not a setting after all
          continue;
        }
        // rest is a view into pending, so the record must be copied out before the erase.
        address = std::string(rest.substr(which.size(), cmd::kAddressRecordSize));
        s.pending.erase(0, cmd::kAddressSetSize);
        ++s.info.addressSets;
        seen(s, Command::AddressSet, ev);
      } else {  // UEL
        // A UEL alone does not tell a command from a job. While the bytes so far could still grow
        // into one of the UEL commands, nothing is consumed; once none can match, the UEL opens a
        // job.
        bool waitMore = false;
        std::string_view full;
        for (std::string_view c : kUelCommands) {
          if (startsWith(rest, c)) {
            full = c;
            break;
          }
          if (rest.size() < c.size() && startsWith(c, rest)) waitMore = true;
        }
        if (full.empty() && waitMore) return;
        if (full == cmd::kStatusOn) {
          s.pending.erase(0, full.size());
          ++s.info.statusCommands;
          s.info.statusReporting = true;
          seen(s, Command::StatusOn, ev);
          queueText(s, currentStatusText(), ev);
        } else if (full == cmd::kMaintenanceOn) {
          s.pending.erase(0, full.size());
          ++s.info.maintenanceCommands;
          seen(s, Command::MaintenanceOn, ev);
          queueText(s, currentMaintenance(), ev);
        } else if (full == cmd::kTrailer) {
          // A trailer outside a job counts as a job end without a start.
          s.pending.erase(0, full.size());
          ++s.info.jobsEnded;
          seen(s, Command::JobEnd, ev);
        } else {
          // pending is left as it is: the next pass runs in job mode and counts the job from its
          // UEL on.
          s.info.inJob = true;
          s.info.jobBytes = 0;
          ++s.info.jobsStarted;
          s.jobMessageSent.assign(jobMessages.size(), false);
          s.scanned = 0;
          seen(s, Command::JobStart, ev);
        }
      }
    }
  }

  // Must be called without mu: it locks it to copy the observer list, then calls the observers
  // unlocked, so that they may use the model themselves. One removed by another thread in the
  // meantime may still get these events.
  void deliver(const std::vector<Queued>& ev) {
    if (ev.empty()) return;
    std::vector<Observer> obs;
    {
      std::lock_guard<std::mutex> lk(mu);
      for (auto& [h, o] : observers) obs.push_back(o);
    }
    for (const Queued& q : ev) {
      Event e{q.kind, q.session, q.command, q.data};
      for (auto& o : obs) o(e);
    }
  }

  // Needs mu held. Joins due chunks until max is reached, or stops after one with OneMessage. A
  // chunk that does not fit is cut and its rest keeps its due time: of 10 bytes with max 4, 6 stay
  // at the front.
  std::string take(Session& s, std::size_t max, Take how) {
    std::string r;
    auto now = Clock::now();
    while (!s.out.empty() && s.out.front().due <= now && r.size() < max) {
      Pending& p = s.out.front();
      std::size_t n = std::min(p.bytes.size(), max - r.size());
      r.append(p.bytes, 0, n);
      if (n == p.bytes.size()) {
        s.out.pop_front();
      } else {
        p.bytes.erase(0, n);
      }
      if (how == Take::OneMessage) break;
    }
    s.info.pendingBytes -= r.size();
    s.info.sentBytes += r.size();
    if (!r.empty()) changed();
    return r;
  }
};

PrinterModel::PrinterModel() : impl_(std::make_unique<Impl>()) {}
PrinterModel::~PrinterModel() = default;

void PrinterModel::setLockAnswers(std::vector<Answer> answers) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->lockAnswers = std::move(answers);
    // A new script begins at its first answer, also for sessions already open.
    impl_->lockIndex = 0;
    impl_->changed();
  }
  impl_->deliver({{Event::Kind::ConfigChanged, 0, Command::LockQuery, {}}});
}

void PrinterModel::setStatusCodes(std::vector<int> codes) {
  std::vector<Impl::Queued> ev;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    bool differ = codes != impl_->codes;
    impl_->codes = std::move(codes);
    // Open sessions that have sent the status command get the new text unasked. Setting the same
    // codes again sends nothing.
    if (differ) {
      for (auto& [id, s] : impl_->sessions)
        if (s.info.open && s.info.statusReporting) impl_->queueText(s, impl_->currentStatusText(), ev);
    }
    impl_->changed();
  }
  ev.push_back({Event::Kind::ConfigChanged, 0, Command::StatusOn, {}});
  impl_->deliver(ev);
}

std::vector<int> PrinterModel::statusCodes() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->codes;
}

// For settings that need no more than a store. The inner block releases mu before deliver() locks
// it again, as std::mutex is not recursive.
#define KRV_SIM_SETTER(Name, Field, Type)                  \
  void PrinterModel::Name(Type v) {                        \
    {                                                      \
      std::lock_guard<std::mutex> lk(impl_->mu);           \
      impl_->Field = std::move(v);                         \
      impl_->changed();                                    \
    }                                                      \
    impl_->deliver({{Event::Kind::ConfigChanged, 0, Command::LockQuery, {}}}); \
  }

KRV_SIM_SETTER(setStatusTextOverride, statusOverride, std::string)
KRV_SIM_SETTER(setTonerHex, tonerHex, std::string)
KRV_SIM_SETTER(setMaintenanceOverride, maintenanceOverride, std::string)
KRV_SIM_SETTER(setAddressRecord, address, std::string)
KRV_SIM_SETTER(setJobMessages, jobMessages, std::vector<JobMessage>)
KRV_SIM_SETTER(setSilent, silentMode, bool)
#undef KRV_SIM_SETTER

std::string PrinterModel::addressRecord() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->address;
}

std::vector<JobMessage> PrinterModel::jobMessages() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->jobMessages;
}

bool PrinterModel::silent() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->silentMode;
}

SessionId PrinterModel::openSession(std::string transport) {
  SessionId id;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    // Ids start at 1 and only rise, so 0 can stand for no session in ConfigChanged events and
    // lastSession() can take the largest key.
    id = impl_->nextId++;
    Impl::Session& s = impl_->sessions[id];
    s.info.id = id;
    s.info.transport = std::move(transport);
    s.info.open = true;
    impl_->changed();
  }
  impl_->deliver({{Event::Kind::SessionOpened, id, Command::LockQuery, {}}});
  return id;
}

void PrinterModel::closeSession(SessionId id) {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    auto it = impl_->sessions.find(id);
    if (it == impl_->sessions.end() || !it->second.info.open) return;
    it->second.info.open = false;
    impl_->changed();
  }
  impl_->deliver({{Event::Kind::SessionClosed, id, Command::LockQuery, {}}});
}

// The Received event comes first, then the commands and answers found in these bytes; observers
// get them once the session is up to date. An unknown id or a size of 0 does nothing.
void PrinterModel::feed(SessionId id, const void* data, std::size_t size) {
  if (size == 0) return;
  std::vector<Impl::Queued> ev;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    auto it = impl_->sessions.find(id);
    if (it == impl_->sessions.end()) return;
    Impl::Session& s = it->second;
    const char* p = static_cast<const char*>(data);
    s.received.append(p, size);
    s.info.receivedBytes += size;
    ev.push_back({Event::Kind::Received, id, Command::LockQuery, std::string(p, size)});
    s.pending.append(p, size);
    impl_->process(s, ev);
    impl_->changed();
  }
  impl_->deliver(ev);
}

std::string PrinterModel::takeOutput(SessionId id, std::size_t max, Take how) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  auto it = impl_->sessions.find(id);
  if (it == impl_->sessions.end()) return {};
  return impl_->take(it->second, max, how);
}

// Returns an empty string on timeout, close or interrupt(). Due output is tested first, so a
// closed session can still be drained and a timeout of 0 acts as a single look.
std::string PrinterModel::waitOutput(SessionId id, Millis timeout, std::size_t max, Take how) {
  std::unique_lock<std::mutex> lk(impl_->mu);
  auto deadline = Clock::now() + timeout;
  auto it = impl_->sessions.find(id);
  if (it == impl_->sessions.end()) return {};
  Impl::Session& s = it->second;  // std::map nodes are stable
  // Only an interrupt() during this call ends it; an earlier one is not remembered.
  unsigned interrupts = s.interrupts;
  for (;;) {
    auto now = Clock::now();
    if (!s.out.empty() && s.out.front().due <= now) return impl_->take(s, max, how);
    if (!s.info.open || s.interrupts != interrupts || now >= deadline) return {};
    auto until = deadline;
    // Nothing signals when a delay runs out, so the wait must end by itself when the first chunk
    // falls due.
    if (!s.out.empty()) until = std::min(until, s.out.front().due);
    impl_->cv.wait_until(lk, until);
  }
}

std::optional<Clock::time_point> PrinterModel::nextOutputDue(SessionId id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  auto it = impl_->sessions.find(id);
  if (it == impl_->sessions.end() || it->second.out.empty()) return std::nullopt;
  return it->second.out.front().due;
}

void PrinterModel::interrupt(SessionId id) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  auto it = impl_->sessions.find(id);
  if (it == impl_->sessions.end()) return;
  ++it->second.interrupts;
  impl_->cv.notify_all();
}

std::string PrinterModel::received(SessionId id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  auto it = impl_->sessions.find(id);
  return it == impl_->sessions.end() ? std::string() : it->second.received;
}

std::optional<SessionInfo> PrinterModel::session(SessionId id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  auto it = impl_->sessions.find(id);
  if (it == impl_->sessions.end()) return std::nullopt;
  return it->second.info;
}

std::vector<SessionInfo> PrinterModel::sessions() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  std::vector<SessionInfo> r;
  for (auto& [id, s] : impl_->sessions) r.push_back(s.info);
  return r;
}

std::optional<SessionId> PrinterModel::lastSession() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (impl_->sessions.empty()) return std::nullopt;
  return impl_->sessions.rbegin()->first;
}

int PrinterModel::addObserver(Observer observer) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  int h = impl_->nextObserver++;
  impl_->observers[h] = std::move(observer);
  return h;
}

void PrinterModel::removeObserver(int handle) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->observers.erase(handle);
}

// pred runs without the lock, so it may call the model's methods. The counter is read before pred:
// a change between the test and the wait makes the numbers differ, and the wait returns at once
// instead of missing it. At the deadline pred gets one last try.
bool PrinterModel::waitUntil(const std::function<bool()>& pred, Millis timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    std::uint64_t seenChanges;
    {
      std::lock_guard<std::mutex> lk(impl_->mu);
      seenChanges = impl_->changes;
    }
    if (pred()) return true;
    std::unique_lock<std::mutex> lk(impl_->mu);
    if (!impl_->cv.wait_until(lk, deadline, [&] { return impl_->changes != seenChanges; })) {
      lk.unlock();
      return pred();
    }
  }
}

// ---- Script helpers

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string unescape(std::string_view t) {
  std::string r;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\' || i + 1 == t.size()) {
      r += t[i];
      continue;
    }
    char c = t[++i];
    switch (c) {
      case 'r': r += '\r'; break;
      case 'n': r += '\n'; break;
      case 't': r += '\t'; break;
      case 'e': r += '\x1b'; break;
      case 'f': r += '\f'; break;
      case '0': r += '\0'; break;
      case 's': r += ' '; break;
      case 'x':
        if (i + 2 < t.size() && hexDigit(t[i + 1]) >= 0 && hexDigit(t[i + 2]) >= 0) {
          r += static_cast<char>(hexDigit(t[i + 1]) * 16 + hexDigit(t[i + 2]));
          i += 2;
        } else {
          r += "\\x";
        }
        break;
      default: r += c;
    }
  }
  return r;
}

// Splits at bars first and unescapes each part afterwards, so a bar within the text has to be
// written \x7C. "@200:A|@100:B" gives sends with delays 200 and 100, and queue() adds them up, so
// B follows 300 ms after the start. An empty part is an error.
std::optional<Answer> parseAnswer(std::string_view text, std::string* error) {
  Answer a;
  if (text == "silence" || text == "-") return a;
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = text.find('|', start);
    std::string_view part = text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    Send send;
    if (!part.empty() && part[0] == '@') {
      std::size_t colon = part.find(':');
      if (colon == std::string_view::npos || colon == 1) {
        if (error) *error = "delay without \"@MS:\" form in \"" + std::string(part) + "\"";
        return std::nullopt;
      }
      long ms = 0;
      for (std::size_t i = 1; i < colon; ++i) {
        // Tested before the next digit is added, so ms ends at 100000009 at most and fits a 32-bit
        // long.
        if (part[i] < '0' || part[i] > '9' || ms > 10000000) {
          if (error) *error = "bad delay in \"" + std::string(part) + "\"";
          return std::nullopt;
        }
        ms = ms * 10 + (part[i] - '0');
      }
      send.delay = Millis(ms);
      part.remove_prefix(colon + 1);
    }
    send.bytes = unescape(part);
    if (send.bytes.empty()) {
      if (error) *error = "empty send in \"" + std::string(text) + "\"";
      return std::nullopt;
    }
    a.sends.push_back(std::move(send));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return a;
}

// A trailing *N repeats a word: "CODE=1*3" gives three equal answers. *0 gives none, and a script
// left without answers is an error.
std::optional<std::vector<Answer>> parseLockScript(std::string_view script, std::string* error) {
  std::vector<Answer> r;
  std::size_t i = 0;
  while (i < script.size()) {
    while (i < script.size() && (script[i] == ' ' || script[i] == '\t' || script[i] == ',')) ++i;
    if (i == script.size()) break;
    std::size_t j = i;
    while (j < script.size() && script[j] != ' ' && script[j] != '\t' && script[j] != ',') ++j;
    std::string_view word = script.substr(i, j - i);
    i = j;
    unsigned times = 1;
    std::size_t star = word.rfind('*');
    if (star != std::string_view::npos && star + 1 < word.size() &&
        word.find_first_not_of("0123456789", star + 1) == std::string_view::npos) {
      // Six digits hold at most 999999, so stoul cannot overflow.
      if (word.size() - star - 1 > 6) {
        if (error) *error = "repeat count too large in \"" + std::string(word) + "\"";
        return std::nullopt;
      }
      times = static_cast<unsigned>(std::stoul(std::string(word.substr(star + 1))));
      word = word.substr(0, star);
    }
    auto a = parseAnswer(word, error);
    if (!a) return std::nullopt;
    for (unsigned k = 0; k < times; ++k) r.push_back(*a);
  }
  if (r.empty()) {
    if (error) *error = "empty lock script";
    return std::nullopt;
  }
  return r;
}

std::string statusText(const std::vector<int>& codes) {
  std::string r;
  for (int c : codes) r += std::string(cmd::kCodeMarker) + std::to_string(c) + "\r\n";
  return r;
}

std::string maintenanceReply(std::string_view tonerHex) {
  return "@PJL INFO MAINTENANCE\r\n\"80,01,02,00\",\"" + std::string(cmd::kTonerItemMarker) + "," +
         std::string(tonerHex) + "\",\"83,01,02,1F4\"\r\n";
}

// After "hex:" the digits are read in pairs, with blanks and colons skipped. The dotted form must
// give exactly 12 numbers, one byte each.
std::optional<std::string> parseAddressRecord(std::string_view text) {
  std::string r;
  if (startsWith(text, "hex:")) {
    text.remove_prefix(4);
    std::string digits;
    for (char c : text)
      if (c != ' ' && c != ':') digits += c;
    if (digits.size() % 2) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      int h = hexDigit(digits[i]), l = hexDigit(digits[i + 1]);
      if (h < 0 || l < 0) return std::nullopt;
      r += static_cast<char>(h * 16 + l);
    }
    return r;
  }
  // three dotted quads separated by commas or blanks
  int parts = 0;
  std::size_t i = 0;
  // i may equal the size: after a closing separator the loop runs once more, finds no digit and
  // refuses the text.
  while (i <= text.size()) {
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // Three digits at most keep stoi in range; the next test then refuses 256 to 999.
    if (j == i || j - i > 3) return std::nullopt;
    int v = std::stoi(std::string(text.substr(i, j - i)));
    if (v > 255) return std::nullopt;
    r += static_cast<char>(v);
    ++parts;
    if (j == text.size()) break;
    char sep = text[j];
    // After every fourth number a comma, blank or slash must follow, elsewhere a dot.
    bool groupEnd = parts % 4 == 0;
    if (groupEnd ? (sep != ',' && sep != ' ' && sep != '/') : sep != '.') return std::nullopt;
    i = j + 1;
  }
  if (parts != 12) return std::nullopt;
  return r;
}

}  // namespace krv::sim
