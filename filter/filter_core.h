// Pure parts of the KRV610MX print filter: everything that is a function of
// the job's inputs (settings, PIN, PJL header, renderer arguments, page-count
// scan, lock reply, options text, record formats, time texts). The print job
// (print_job.h) calls these and does the I/O; each reads outside bytes from
// a buffer, so tests and fuzz targets call them directly.
#pragma once

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_options.h"

namespace krv::filter {

// Size of the PJL header buffer `buffersend`, terminating zero included.
inline constexpr std::size_t kHeaderCapacity = 8192;
// Size of the scratch buffer each header line is composed in, terminating zero included.
inline constexpr std::size_t kLineCapacity = 256;
// Renderer output is copied in chunks of this size.
inline constexpr std::size_t kChunkSize = 262144;
// Pipe size asked for the renderer's output: four chunks.
inline constexpr int kRendererPipeSize = 4 * static_cast<int>(kChunkSize);
// Reply buffers; reads stop one byte short so the text stays terminated.
inline constexpr std::size_t kLockReplySize = 10240;
inline constexpr std::size_t kRelaySize = 512;
// A back-channel message longer than this replaces printerState.
inline constexpr long kRelayMinBytes = 20;

// A job's settings in the PPD's terms: keywords of the marked PPD choices,
// the PPD's defaults when none is marked.
struct PpdSettings {
  std::string pageSize{options::kPageSize.defaultChoice};
  std::string mediaType{options::kMediaType.defaultChoice};
  std::string inputSlot{options::kInputSlot.defaultChoice};
  std::string duplex{options::kDuplex.defaultChoice};
  std::string resolution{options::kResolution.defaultChoice};
  std::string tonerSaveMode{options::kTonerSaveMode.defaultChoice};
  std::string improvePrintOutput{options::kImprovePrintOutput.defaultChoice};
  std::string printDensity{options::kPrintDensity.defaultChoice};
  std::string sleep{options::kSleep.defaultChoice};
  std::string quiteMode{options::kQuiteMode.defaultChoice};
};

// ---- Secure-print PIN ----

enum class PinState { None, Present, Invalid };

struct Pin {
  PinState state = PinState::None;
  std::string text;  // the four keywords joined, when Present
};

// `choices` are the marked keywords of Passwd1..Passwd4 (nullptr when unmarked).
// "False" counts as not set. Four single-character choices make a PIN, none
// makes no PIN, anything else is invalid.
Pin collectPin(const char* const choices[4]);

// ---- Text safety ----

// Control bytes below 0x20 (CR, LF, ESC, ...) and DEL become blanks, so a
// value can neither end its line nor leave PJL.
std::string blankControls(std::string_view text);
// As blankControls, and double quotes too: for values inside PJL quotes.
std::string blankPjlValue(std::string_view text);
// The longest prefix of at most maxBytes that does not split a UTF-8 character.
std::string_view cutUtf8(std::string_view text, std::size_t maxBytes);
// The developer line that shows what the printer sent on the back channel
// ("[VESK-KRV610MX] DEBUG: data = %s", a log note), its control bytes blanked
// so that the printer's line breaks cannot start lines (STATE:, ATTR:, ...) of
// their own.
std::string relayDataText(std::string_view data);

// ---- Time texts ----

struct TimeTexts {
  std::string printlogTime;  // "%a,%d,%b %G %H:%M:%S", at most 24 characters
  std::string jobTime;       // "%G%m%d%H%M%S", 14 characters
  std::string logDate;       // "%G年%m月%d日%T %A", at most 49 bytes
};

// Formats with the C locale's names (the filter never sets a locale).
TimeTexts formatTimes(const std::tm& local);

// ---- PJL job header ----

struct HeaderInputs {
  std::string_view user;
  std::string_view title;
  std::string_view printlogTime;
  std::string_view jobTime;
  std::string_view hostName;
  const Pin* pin = nullptr;  // nullptr or PinState::None: no secure print
  const PpdSettings* settings = nullptr;
};

// The header text as it goes to the printer in front of the page data; every
// line ends with LF, each line fits kLineCapacity - 1 bytes and the whole text
// fits kHeaderCapacity - 1 bytes.
std::string buildHeader(const HeaderInputs& in);

// ---- Renderer arguments ----

struct RenderChoice {
  int duplexMode = 0;           // 0 one-sided, 1 long edge, 2 short edge
  std::string resolutionArg;    // "-r600x600"
  std::string geometryArg;      // "-g4961x7016"
  std::string mediaArg;         // "-dMediaPosition=1"
  std::size_t preambleLength = 63;
  std::string preamble;         // the renderer's own PJL preamble, byte for byte
  std::vector<std::string> notes;  // debug lines (no line feed) for values that fell back to defaults
};

int duplexMode(std::string_view duplex);
std::string mediaPositionArg(std::string_view inputSlot);
// 300, 600 or 1200; 0 when the Resolution keyword is not known.
int renderDpi(std::string_view resolution);
std::size_t preambleLength(std::string_view resolutionArg);
// The PJL preamble the renderer writes first at dpi (300, 600, 1200): UEL,
// the render mode and the resolution line.
std::string rendererPreamble(int dpi);

struct Geometry {
  int width = 0;
  int height = 0;
};
// Table geometry of a named size at 300/600/1200 dpi; false when not in the table.
bool tableGeometry(std::string_view pageSize, int dpi, Geometry& out);
// The value of option `name` in an options text, read by libcups's own
// parser (as cupsd and the PPD marking read it); nothing when it is absent.
std::optional<std::string> optionValue(std::string_view options, std::string_view name);
// The size word of a custom PageSize option ("PageSize=Custom.WxH": "WxH");
// nothing when the PageSize option is absent or names no custom size.
std::optional<std::string> customSizeWord(std::string_view optionsText);
// Geometry of the custom PageSize option; false when the options name no
// custom size or its numbers are unusable.
bool customGeometry(std::string_view optionsText, int dpi, Geometry& out);

// Every PageSize keyword of the geometry table ("Custom" is computed, not listed).
std::vector<std::string_view> knownPageSizes();

RenderChoice chooseRender(const PpdSettings& settings, std::string_view optionsText);

// The renderer's argument vector, argv[0] "gs" first. The document is the
// file at documentPath (an absolute path), or standard input when it is empty.
std::vector<std::string> rendererArgs(const RenderChoice& choice, std::string_view documentPath = {});

// ---- Page and copy count ----

struct PageCount {
  int pages = 0;
  int copies = 1;
};

// "<spoolDir>/d%05d-001" for the job number of jobId.
std::string spoolPath(std::string_view spoolDir, const char* jobId);
// The document's %%Pages, /#copies and numcopies lines, each counted only at
// the very start of a line, a number out of the int range ignored. Lines
// longer than 399 bytes are read in pieces, each taken as a line.
class PageScan {
 public:
  void line(std::string_view text);
  PageCount result() const;

 private:
  int lastHashCopies_ = 0;
  int lastNumCopies_ = 0;
  int copies_ = 1;
  int pages_ = 0;
  bool copiesSeen_ = false;
};
PageCount scanPageCount(std::FILE* document);
PageCount scanPageCount(std::string_view document);

// ---- Lock query reply ----

enum class LockAnswer { Granted, Busy, NoAnswer, ReadAgain };

struct LockParse {
  LockAnswer answer = LockAnswer::NoAnswer;
  int code = 255;
};

// Cuts the reply at 'C', 'O' and 'D' and reads the code of every "E=" piece.
// `code` is the code carried over from the previous read of this query.
LockParse parseLockReply(const char* reply, int code);

// ---- Record files ----

std::string printerInfoText(const PpdSettings& settings);

struct LogEntry {
  std::string_view queueName;  // "KRV610MX" or "KRV610MX-net"
  std::string_view logDate;
  std::string_view jobId;
  std::string_view user;
  std::string_view title;
  int copies = 1;
  int pages = 0;
  const PpdSettings* settings = nullptr;
};

std::string printLogEntry(const LogEntry& entry);

inline constexpr std::string_view kLogDone = "\n打印任务完成\n";
inline constexpr std::string_view kLogCancelled = "\n打印任务被用户取消\n";
// A job the scheduler stopped to print it later (held, printer stopped).
inline constexpr std::string_view kLogRequeued = "\n打印任务被打印系统暂停，稍后将重新打印\n";
// A job the scheduler ended itself.
inline constexpr std::string_view kLogAborted = "\n打印任务被打印系统终止\n";

}  // namespace krv::filter
