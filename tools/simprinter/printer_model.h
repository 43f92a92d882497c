// The simulated KRV610MX: one printer model that every transport face (TCP,
// USB, in-process tests) drives the same way.
//
// A face opens a session per connection (TCP) or per attachment (USB), feeds
// the model every byte the printer receives on it, and pulls the bytes the
// printer sends back. The model recognises the printer's commands in the
// received stream ("LockPrinter?", the status and maintenance commands,
// "CheckIP?", "SetIP=", print jobs from their UEL header to the end-of-job
// trailer), answers them from its script, records every byte of every
// session, and reports what happens to observers.
//
// All members are thread-safe. Observers run on the thread that caused the
// event, without the model's lock held, so they may call back into the model.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::sim {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using SessionId = std::uint64_t;

// One write of the printer: its bytes go out `delay` after the previous send
// of the same answer (or after the command that triggered the answer).
struct Send {
  std::string bytes;
  Millis delay{0};
};

// What the printer sends in answer to one command or event. No sends means
// silence.
struct Answer {
  std::vector<Send> sends;
  bool silent() const { return sends.empty(); }
};

// A message the printer sends on its own while a job streams: once per job,
// as soon as the job has brought at least `afterBytes` bytes (counted from
// the job's first UEL).
struct JobMessage {
  std::uint64_t afterBytes = 0;
  Answer answer;
};

// Commands and stream events the model recognises.
enum class Command {
  LockQuery,      // "LockPrinter?"
  StatusOn,       // UEL "@PJL USTATUS DEVICE=ON" CR LF
  MaintenanceOn,  // UEL "@PJL SET NOTIFYBRMAINTENANCE=ON" CR LF
  AddressQuery,   // "CheckIP?"
  AddressSet,     // "SetIP=" + 12 bytes + ";"
  JobStart,       // any other UEL: a print job's PJL header begins
  JobEnd,         // the end-of-job trailer (also a bare trailer outside a job)
};

const char* commandName(Command c);

struct Event {
  enum class Kind {
    SessionOpened,
    SessionClosed,
    Received,      // `data` holds the bytes just fed
    CommandSeen,   // `command` is set
    OutputQueued,  // an answer was queued; `data` holds its bytes (all sends)
    ConfigChanged,
  };
  Kind kind;
  SessionId session = 0;
  Command command = Command::LockQuery;
  std::string_view data;  // valid only during the callback
};

// A snapshot of one session.
struct SessionInfo {
  SessionId id = 0;
  std::string transport;  // what the face called it: "tcp 127.0.0.1:40000", "usb", ...
  bool open = false;
  std::uint64_t receivedBytes = 0;
  unsigned lockQueries = 0;
  unsigned statusCommands = 0;
  unsigned maintenanceCommands = 0;
  unsigned addressQueries = 0;
  unsigned addressSets = 0;
  unsigned jobsStarted = 0;
  unsigned jobsEnded = 0;  // trailers seen
  bool inJob = false;
  std::uint64_t jobBytes = 0;  // bytes of the current (or last) job so far
  bool statusReporting = false;
  std::uint64_t sentBytes = 0;     // taken by the face
  std::uint64_t pendingBytes = 0;  // queued, not yet taken
};

enum class Take {
  AllDue,      // every due byte, several sends joined
  OneMessage,  // the due bytes of the first pending send only
};

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

class PrinterModel {
 public:
  PrinterModel();
  ~PrinterModel();
  PrinterModel(const PrinterModel&) = delete;
  PrinterModel& operator=(const PrinterModel&) = delete;

  // ---- Script and state (defaults in brackets)

  // Answers to successive lock queries across all sessions; after the last
  // the last one repeats. Setting the list starts it again from its first
  // answer. [one answer: "CODE=1"]
  void setLockAnswers(std::vector<Answer> answers);
  // Status codes the printer reports: sent, as statusText(codes), after the
  // status command, and unsolicited to every session with status reporting
  // on whenever they change. [10001]
  void setStatusCodes(std::vector<int> codes);
  std::vector<int> statusCodes() const;
  // Replaces the generated status text by raw bytes (empty: generated again).
  void setStatusTextOverride(std::string raw);
  // Toner level in hexadecimal as the maintenance reply carries it. ["5A"]
  void setTonerHex(std::string hex);
  // Replaces the generated maintenance reply by raw bytes (empty: generated).
  void setMaintenanceOverride(std::string raw);
  // The address record "CheckIP?" answers with. Normally 12 bytes; any
  // length is accepted so that tests can make a faulty printer (11, 13).
  // [192.168.1.100 / 255.255.255.0 / 192.168.1.1]
  void setAddressRecord(std::string record);
  std::string addressRecord() const;
  // Messages sent while a job streams. [none]
  void setJobMessages(std::vector<JobMessage> messages);
  std::vector<JobMessage> jobMessages() const;
  // Silent printer: records everything, answers nothing. [false]
  void setSilent(bool silent);
  bool silent() const;

  // ---- Sessions (called by the faces)

  SessionId openSession(std::string transport);
  // Marks the session closed and wakes its waiters. Its record stays.
  void closeSession(SessionId id);
  // Bytes the printer received on the session.
  void feed(SessionId id, const void* data, std::size_t size);
  void feed(SessionId id, std::string_view data) { feed(id, data.data(), data.size()); }

  // Due output of the session, at most `max` bytes, without waiting. Empty
  // when nothing is due.
  std::string takeOutput(SessionId id, std::size_t max = kNoLimit, Take how = Take::AllDue);
  // As takeOutput, waiting up to `timeout` for output to become due. Returns
  // early (possibly empty) when the session is closed or interrupt() is called.
  std::string waitOutput(SessionId id, Millis timeout, std::size_t max = kNoLimit,
                         Take how = Take::AllDue);
  // When the session's next pending send becomes due (now or in the past if
  // it is due already); nothing when no output is pending.
  std::optional<Clock::time_point> nextOutputDue(SessionId id) const;
  // Wakes every waitOutput of the session (a face shutting down).
  void interrupt(SessionId id);

  // ---- Records and observation

  // Every byte the session received, in order.
  std::string received(SessionId id) const;
  std::optional<SessionInfo> session(SessionId id) const;
  std::vector<SessionInfo> sessions() const;  // in opening order
  // The most recently opened session, if any.
  std::optional<SessionId> lastSession() const;

  using Observer = std::function<void(const Event&)>;
  int addObserver(Observer observer);
  void removeObserver(int handle);

  // Waits until pred() holds, re-checking after every change of the model
  // (received bytes, commands, output taken, sessions, configuration).
  // pred runs without the model's lock. Returns pred()'s last value.
  bool waitUntil(const std::function<bool()>& pred, Millis timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- Pure helpers for scripts (used by the program's options and control
// lines, and directly by tests)

// Text with C-style escapes \r \n \t \\ \xHH made into bytes.
std::string unescape(std::string_view text);

// A lock script: answers separated by blanks, one answer per query.
//   CODE=1                one send
//   CODE=2*3              the answer three times
//   silence  (or "-")     no answer to this query
//   CODE=10001|CODE=1     two sends in one answer, back to back
//   CODE=10001|@200:CODE=1  the second send 200 ms after the first
// Texts take the escapes of unescape(), so "CODE=10001\rCODE=1" is one send
// with two pieces. Returns nothing and sets *error on a malformed script.
std::optional<std::vector<Answer>> parseLockScript(std::string_view script, std::string* error);

// One answer in the syntax above (a single answer, without "*N").
std::optional<Answer> parseAnswer(std::string_view text, std::string* error);

// The status text for a list of codes: "CODE=n" pieces separated by CR.
std::string statusText(const std::vector<int>& codes);

// The maintenance reply: double-quoted items of comma-separated fields,
// the toner item being "81,01,04," followed by tonerHex.
std::string maintenanceReply(std::string_view tonerHex);

// An address record from "A.B.C.D,M.M.M.M,G.G.G.G" (12 bytes) or from hex
// digits "hex:C0A80164..." (any length).
std::optional<std::string> parseAddressRecord(std::string_view text);

}  // namespace krv::sim
