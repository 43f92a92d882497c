// The PJL job header and the print_log entry with a hostile user name and
// job title (both come from the job's submitter). The user's bytes never
// end a line, leave PJL (ESC) or put a control byte into the header or the
// log; every header line fits its scratch buffer and the header its buffer.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filter_core.h"
#include "fuzz_input.h"

using namespace krv::filter;
using krv::fuzz::Input;

namespace {

// Choice keywords as the queues' PPDs offer them, and a few no PPD has.
const char* const kResolutions[] = {"300dpi", "600dpi", "1200dpi", "2400dpi", "450dpi"};
const char* const kPageSizes[] = {"A4", "B5", "Letter", "Custom", "A3"};
const char* const kMediaTypes[] = {"PLAIN", "THICK", "LABLE", "ENV", "GLOSSY"};
const char* const kInputSlots[] = {"AUTO", "MPTRAY", "TRAY1", "TRAY3", "TRAY9"};
const char* const kDuplex[] = {"None", "DuplexNoTumble", "DuplexTumble"};
const char* const kOnOff[] = {"ON", "OFF"};
const char* const kPrintOutput[] = {"None", "ReducePaperCurl", "ImproveTonerFixing"};
const char* const kDensities[] = {"0", "1", "2", "3"};
const char* const kSleep[] = {"PrinterDefault", "2minutes", "5minutes", "10minutes", "30minutes"};
const char* const kPinDigits[] = {nullptr, "False", "0", "1", "7", "9"};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    KRV_FUZZ_CHECK(lf != std::string::npos, "every header line ends with LF");
    lines.push_back(text.substr(start, lf - start + 1));
    start = lf + 1;
  }
  return lines;
}

std::size_t lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

void checkHeader(const std::string& header, const std::string& plain) {
  KRV_FUZZ_CHECK(header.size() <= kHeaderCapacity - 1, "header fits its buffer");
  KRV_FUZZ_CHECK(header.compare(0, 9, "\x1b%-12345X") == 0, "header starts with the UEL");
  KRV_FUZZ_CHECK(std::count(header.begin(), header.end(), '\x1b') == 1, "no ESC but the UEL's");
  for (std::size_t i = 1; i < header.size(); ++i) {
    const auto c = static_cast<unsigned char>(header[i]);
    KRV_FUZZ_CHECK(c == '\n' || !krv::fuzz::isControl(c), "no control byte but LF");
  }
  const std::vector<std::string> lines = splitLines(header);
  const std::vector<std::string> plainLines = splitLines(plain);
  KRV_FUZZ_CHECK(lines.size() == plainLines.size(), "user data adds no line");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    KRV_FUZZ_CHECK(lines[i].size() <= kLineCapacity - 1, "line fits its scratch buffer");
    KRV_FUZZ_CHECK(lines[i].compare(0, 4, i == 0 ? "\x1b%-1" : "@PJL") == 0, "every line is a PJL line");
    // A quoted value keeps its quotes: exactly two, the last just before LF.
    const std::size_t quotes = std::count(lines[i].begin(), lines[i].end(), '"');
    const std::size_t plainQuotes = std::count(plainLines[i].begin(), plainLines[i].end(), '"');
    KRV_FUZZ_CHECK(quotes == plainQuotes, "user data adds no double quote");
  }
}

void checkLog(const std::string& entry, const std::string& plain) {
  KRV_FUZZ_CHECK(lineCount(entry) == lineCount(plain), "user data adds no log line");
  for (const char ch : entry) {
    const auto c = static_cast<unsigned char>(ch);
    KRV_FUZZ_CHECK(c == '\n' || !krv::fuzz::isControl(c), "no control byte in the log entry but LF");
  }
}

// What `build` makes of the inputs with the hostile user and title, and with
// a plain user "u" and title "t" (the shape the hostile text must keep).
template <typename Inputs, typename Build>
std::pair<std::string, std::string> hostileAndPlain(Inputs in, Build build, std::string_view user,
                                                    std::string_view title) {
  in.user = "u";
  in.title = "t";
  std::string plain = build(in);
  in.user = user;
  in.title = title;
  return {build(in), plain};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  PpdSettings s;
  s.resolution = in.pick(kResolutions);
  s.pageSize = in.pick(kPageSizes);
  s.mediaType = in.pick(kMediaTypes);
  s.inputSlot = in.pick(kInputSlots);
  s.duplex = in.pick(kDuplex);
  s.tonerSaveMode = in.pick(kOnOff);
  s.improvePrintOutput = in.pick(kPrintOutput);
  s.printDensity = in.pick(kDensities);
  s.sleep = in.pick(kSleep);
  s.quiteMode = in.pick(kOnOff);
  const char* const digits[4] = {in.pick(kPinDigits), in.pick(kPinDigits), in.pick(kPinDigits),
                                 in.pick(kPinDigits)};
  const Pin pin = collectPin(digits);
  const std::string user(in.field());
  const std::string title(in.field());

  HeaderInputs h;
  h.printlogTime = "Tue,05,Mar 2024 09:08:07";
  h.jobTime = "20240305090807";
  h.hostName = "desk1";
  h.pin = &pin;
  h.settings = &s;
  const auto [header, plainHeader] = hostileAndPlain(h, buildHeader, user, title);
  checkHeader(header, plainHeader);

  LogEntry e;
  e.queueName = "KRV610MX";
  e.logDate = "2024年03月05日09:08:07 Tuesday";
  e.jobId = "17";
  e.settings = &s;
  const auto [entry, plainEntry] = hostileAndPlain(e, printLogEntry, user, title);
  checkLog(entry, plainEntry);
  return 0;
}
