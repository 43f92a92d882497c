// The KRV610MX print job as a library: job settings in, the printer's stream
// out (lock query, PJL job header, PCL XL pages from the renderer, end-of-job
// trailer), with the record files the monitors read. Front ends: the CUPS
// filter (pstopxl_krv610.cpp) and any other program that drives the printer.
//
// The outside interface is one small class a front end implements,
// PrinterChannel:
//   write      the printer stream: every byte, or the stream is gone;
//   drain      ask the backend/device to deliver what was written, with a limit;
//   readBack   what the printer sent (the lock reply, its status messages);
//   events     what happens, one call per kind (JobEvents): a state message,
//              an error, a log line, a page sent, a printer-state reason
//              raised or cleared. The front end turns them into its own
//              protocol: the CUPS filter into status lines (CupsStatusLines,
//              cups_status.h), the printer application into PAPPL calls.
//              Only the job's own code calls them: renderer output arrives
//              already made a log line;
//   wait       every blocking wait (renderer pipes, pauses) goes through it, so
//              that a cancel can cut it short;
//   cancelled  whether the job was cancelled, and why (a nonzero number);
//   stopReason after a cancel: what the scheduler did with the job.
// runPrintJob runs the whole job and returns its Outcome; the front end turns
// that into its exit status. Nothing below the front end exits the process.
//
// The job's rules that are not I/O are pure functions and small state types
// (DrainFailures, LockWait, logCopies, ...), tested with tables.
#pragma once

#include <poll.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "filter_core.h"

namespace krv::job {

using krv::filter::PpdSettings;
using krv::filter::Pin;
using krv::filter::TimeTexts;

// Answers to a drain request; the numbers are those of the CUPS side channel.
enum class DrainStatus : int {
  None = 0,
  Ok = 1,
  IoError = 2,
  Timeout = 3,
  NoResponse = 4,
  BadMessage = 5,
  TooBig = 6,
  NotImplemented = 7,
};

// Results of readBack besides a byte count.
inline constexpr long kBackNothing = 0;     // nothing came within the wait
inline constexpr long kNoBackChannel = -1;  // there is none: the printer can never answer
inline constexpr long kBackendGone = -2;    // it was there and has closed

enum class Sent { All, Gone, Cancelled, TimedOut };

// How long a write that must get through a cancel (the trailer) may wait
// for the stream to take it once the job is ending early: after a cancel,
// or with the backend stalled.
inline constexpr double kTrailerLimit = 3.0;

// What the scheduler made of a job it stopped. It has decided already; the
// answer only chooses the job log's closing line.
enum class JobFate {
  Unknown,    // it could not be asked, or its answer tells nothing
  Cancelled,  // cancelled (by its user or an operator)
  Requeued,   // held, back to pending or stopped: it prints again later
  Aborted,    // ended by the print system itself
};
struct StopReport {
  JobFate fate = JobFate::Unknown;
  std::string detail;  // for the log: the state seen, or why there is none
};

// The fate of a job from its IPP job-state and job-state-reasons.
JobFate jobFateOf(int jobState, const std::vector<std::string>& reasons);

// What the job tells while it runs. Texts come without a line feed.
class JobEvents {
 public:
  virtual ~JobEvents() = default;
  // The job's state as the user sees it ("打印机正在打印").
  virtual void stateMessage(std::string_view text) = 0;
  // A failure the user must see.
  virtual void error(std::string_view text) = 0;
  // A line for the job's log.
  virtual void debug(std::string_view text) = 0;
  // A log line of the older form that the log keeps as it stands, with its
  // tag in front ("[VESK-KRV610MX] DEBUG:..."); a debug line to the log's reader.
  virtual void logNote(std::string_view text) = 0;
  // Page number page (from 1) has left for the printer.
  virtual void pageSent(unsigned page) = 0;
  // A printer-state reason is raised; reasons raised before are cleared.
  virtual void reasonAdded(std::string_view reason) = 0;
  virtual void reasonsRemoved(const std::vector<std::string_view>& reasons) = 0;
};

class PrinterChannel : public JobEvents {
 public:
  // Writes all of data to the printer stream. A cancel stops the write early
  // (Cancelled) unless untilDone is set; Gone when the stream has ended.
  // Waits for room at most limit s in all (negative: no limit), and from a
  // cancel on at most kTrailerLimit s more; TimedOut when it gave up.
  virtual Sent write(std::string_view data, bool untilDone, double limit) = 0;
  // Writes data as write(data, false, limit) does, and tells how many bytes
  // went out (written) also when it gives up (TimedOut) or is cancelled. A
  // front end whose writes cannot give up keeps this default.
  virtual Sent writeSome(std::string_view data, double /*limit*/, std::size_t& written) {
    const Sent s = write(data, false, -1);
    written = s == Sent::All ? data.size() : 0;
    return s;
  }
  // Asks for what was written to be delivered, waiting at most timeout s.
  // data/len: the answer's bytes (len in: room, out: bytes), as CUPS passes them.
  virtual DrainStatus drain(double timeout, char* data, int* len) = 0;
  // Reads at most size bytes the printer sent, waiting at most timeout s:
  // a byte count, kBackNothing, kNoBackChannel or kBackendGone.
  virtual long readBack(char* buf, std::size_t size, double timeout) = 0;
  // Waits for the descriptors (none: just the time), at most timeout s
  // (negative: no limit). Returns the poll result; -1 when a cancel cut it short.
  virtual int wait(pollfd* fds, int count, double timeout) = 0;
  // 0 while the job runs; once cancelled, a nonzero number telling why (the signal).
  virtual int cancelled() = 0;
  // Asked once after a cancel, with a short bound. A front end whose cancel
  // is always the job's end keeps this default.
  virtual StopReport stopReason() { return {JobFate::Cancelled, {}}; }
};

// Where the job keeps its records; an empty path is a file the build does not write.
struct RecordPaths {
  std::string printerInfo;
  std::string printerState;
  std::string printLog;
};

// How long the trailer may take to be delivered at a job's normal end, on
// each queue.
inline constexpr double kUsbTrailerDrain = 3.0;
inline constexpr double kNetTrailerDrain = 5.0;

// How a job runs on one queue: what differs between the queues (USB and
// network build) and the front end's own programs and waits.
struct JobConfig {
  bool netBuild = false;
  std::string queueLabel = "KRV610MX";  // print_log's printer name
  RecordPaths records;
  std::string renderer;                 // the Ghostscript executable
  std::string spoolDir;                 // spooled documents, for the page and copy count
  double trailerDrainSeconds = kUsbTrailerDrain;
  double badPinWait = 600.0;            // how long an invalid PIN keeps the job in the queue
  double stallNoticeSeconds = 60.0;     // a printer that takes no data this long shows so
};

// One job's inputs, gathered by the front end.
struct JobInput {
  std::string jobId = "0";
  std::string user;
  std::string title;
  std::string copiesText = "1";
  std::string options;
  PpdSettings settings;
  Pin pin;
  TimeTexts times;
  std::string hostName = "localhost.localdomain";
  int documentFd = 0;  // the renderer's standard input
  // The document as a file the renderer reads itself (an absolute path),
  // or empty: it reads documentFd.
  std::string documentPath;
};

enum class Outcome {
  Printed,          // trailer sent, records closed
  Cancelled,        // the scheduler stopped the job; trailer sent, records closed
  PrinterGone,      // the printer stream or back channel ended under the job
  PrinterStalled,   // the backend kept failing to deliver
  // The renderer could not start, failed or died. The job stops where it
  // is: no trailer and no closing records (printerState keeps "printing",
  // print_log no closing line), only what the job tells at its end (printer
  // states cleared); the front end reports the failure for the queue's
  // error policy.
  RendererFailed,
  // The renderer's output was not the job's one PCL XL session: the job
  // stops before those bytes; the trailer is sent and the records closed.
  PageDataRefused,
  BadPin,           // invalid secure-print PIN: nothing sent
};

Outcome runPrintJob(const JobConfig& config, const JobInput& input, PrinterChannel& channel);

// The printer's two queues.
enum class Queue { Usb, Network };

// What differs between the queues, for every front end alike: print_log's
// printer name, the record files (printerState on USB only) and the wait for
// the trailer's delivery. The renderer, the spool folder and the bad-PIN wait
// are left to the front end.
JobConfig queueProfile(Queue queue);

// What every front end fills in alike: the job's times (now, local time) and
// the host name. False when the host name could not be read (the default
// stays).
bool fillCommonInput(JobInput& input);

// The PJL job header of the job, as it goes in front of the page data.
std::string jobHeader(const JobInput& input);

// ---- policies ----

// Drain answers while pages stream: OK resets the count; timeout and no
// response count (in the network build I/O errors too); the eleventh counted
// failure since the last OK gives up.
class DrainFailures {
 public:
  enum class Verdict { Fine, Ignored, Counted, GiveUp };
  explicit DrainFailures(bool netBuild) : net_(netBuild) {}
  Verdict next(DrainStatus status);
  int count() const { return count_; }

 private:
  bool net_;
  int count_ = 0;
};

// The lock query's result, as checkLockPrinter tells it.
enum class LockReply { Granted, Busy, NoAnswer, NoBackChannel, Gone, Cancelled };

// The wait around the query: what to do after each reply.
class LockWait {
 public:
  enum class Step { Print, AskAgain, Stop };
  struct Next {
    Step step = Step::AskAgain;
    const char* message = nullptr;  // the state message to show, or none
    bool noAnswerReport = false; // write the no-answer code to printerState (USB build)
    bool pause = false;          // one second before the next query
  };
  explicit LockWait(bool netBuild) : net_(netBuild) {}
  Next next(LockReply reply);

 private:
  bool net_;
  int unanswered_ = 0;
};

// Copies for the log: the larger of the copies argument and the document's.
int logCopies(std::string_view copiesText, int documentCopies);

// True while a lock reply stops inside "CODE=" (TCP may cut it there): the
// rest is read before the reply is parsed.
bool lockReplyCutShort(std::string_view reply);

// ---- the renderer's own lines ----

// One line the renderer wrote (messages, PostScript print output) as the
// debug line that goes to the log: control bytes blanked, cut to a sane length.
std::string rendererDebugText(std::string_view line);
// The user's error for an error report of the interpreter ("Error: ..."), or
// an empty text for any other line.
std::string rendererErrorText(std::string_view line);
// The same for an error report of its PDF reader ("   **** Error: ..."). The
// reader goes on after many of them and the pages may print well, so this
// one is told the user only when no page came out.
std::string rendererPdfErrorText(std::string_view line);

}  // namespace krv::job
