#include "filter_core.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <cups/cups.h>

#include "print_options.h"
#include "printer_commands.h"

namespace krv::filter {

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Appends one header line unless it would overflow the header buffer.
void appendLine(std::string& header, std::string_view line) {
  if (header.size() + line.size() <= kHeaderCapacity - 1) header.append(line);
}

// "prefix value suffix LF", the value cut so that the line fits its scratch buffer.
std::string valueLine(std::string_view prefix, std::string_view value, std::string_view suffix = {}) {
  const std::size_t fixed = prefix.size() + suffix.size() + 1;
  const std::size_t room = kLineCapacity - 1 > fixed ? kLineCapacity - 1 - fixed : 0;
  std::string line;
  line.reserve(kLineCapacity);
  line.append(prefix).append(cutUtf8(value, room)).append(suffix).push_back('\n');
  return line;
}

std::string quoted(std::string_view prefix, std::string_view value) {
  std::string p(prefix);
  p.push_back('"');
  return valueLine(p, value, "\"");
}

// What the header says for a choice; keywords the option does not offer say nothing.
std::string_view pjlOf(const options::Option& option, std::string_view keyword) {
  const options::Choice* c = options::findChoice(option, keyword);
  return c ? c->pjl : std::string_view();
}

}  // namespace

Pin collectPin(const char* const choices[4]) {
  Pin pin;
  int count = 0;
  bool tooLong = false;
  for (int i = 0; i < 4; ++i) {
    const char* c = choices[i];
    if (c == nullptr || std::strcmp(c, "False") == 0) continue;
    if (std::strlen(c) != 1) tooLong = true;  // the PIN store holds one character per option
    pin.text.append(c);
    ++count;
  }
  if (count == 0) {
    pin.text.clear();
    pin.state = PinState::None;
  } else if (count == 4 && !tooLong) {
    pin.state = PinState::Present;
  } else {
    pin.text.clear();
    pin.state = PinState::Invalid;
  }
  return pin;
}

std::string blankControls(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (isControl(static_cast<unsigned char>(c))) c = ' ';
  return out;
}

std::string blankPjlValue(std::string_view text) {
  std::string out = blankControls(text);
  for (char& c : out)
    if (c == '"') c = ' ';
  return out;
}

std::string relayDataText(std::string_view data) { return "[VESK-KRV610MX] DEBUG: data = " + blankControls(data); }

std::string_view cutUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t n = maxBytes;
  // text[n] is the first byte left out; if it continues a character, that
  // character's lead byte and the rest of it go too.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

TimeTexts formatTimes(const std::tm& local) {
  char printlogTime[25] = {};
  char jobTime[30] = {};
  char logDate[50] = {};
  std::strftime(printlogTime, sizeof printlogTime, "%a,%d,%b %G %H:%M:%S", &local);
  std::strftime(jobTime, sizeof jobTime, "%G%m%d%H%M%S", &local);
  std::strftime(logDate, sizeof logDate, "%G年%m月%d日%T %A", &local);
  return {printlogTime, jobTime, logDate};
}

std::string buildHeader(const HeaderInputs& in) {
  static const PpdSettings kDefaults;
  const PpdSettings& s = in.settings ? *in.settings : kDefaults;
  const bool pin = in.pin != nullptr && in.pin->state == PinState::Present;
  const std::string user = blankPjlValue(in.user);
  const std::string title = blankPjlValue(in.title);

  std::string h;
  h.reserve(2048);
  std::string first(krv::cmd::kUel);
  first += "@PJL SET RENDERMODE=GRAYSCALE\n";
  appendLine(h, first);
  appendLine(h, "@PJL SET REPRINT=OFF\n");
  if (pin) {
    appendLine(h, "@PJL SET HOLD=STORE\n");
    appendLine(h, "@PJL SET HOLDTYPE=PRIVATE\n");
    appendLine(h, valueLine("@PJL SET HOLDKEY=", in.pin->text));
  } else {
    appendLine(h, "@PJL SET HOLD=OFF\n");
  }
  appendLine(h, quoted("@PJL SET USERNAME=", user));
  if (pin) appendLine(h, quoted("@PJL SET LOGINUSER=", user));
  appendLine(h, quoted("@PJL SET JOBNAME=", title));
  appendLine(h, "@PJL PRINTLOG ITEM = 1,PRINTER\n");
  appendLine(h, valueLine("@PJL PRINTLOG ITEM = 2,", in.printlogTime));
  appendLine(h, valueLine("@PJL PRINTLOG ITEM = 3,", user));
  appendLine(h, valueLine("@PJL PRINTLOG ITEM = 4,", in.hostName));
  appendLine(h, valueLine("@PJL SET JOBTIME = ", in.jobTime));
  appendLine(h, quoted("@PJL JOB NAME=", title));

  appendLine(h, pjlOf(options::kResolution, s.resolution));
  appendLine(h, pjlOf(options::kTonerSaveMode, s.tonerSaveMode));
  // A tray the option does not offer is taken as the automatic choice.
  const std::string_view tray = pjlOf(options::kInputSlot, s.inputSlot);
  appendLine(h, !tray.empty() ? tray : options::kInputSlotChoices[0].pjl);

  const options::MediaSize* size = options::findMediaSize(s.pageSize);
  if (size != nullptr && !size->pjlPaper.empty()) appendLine(h, valueLine("@PJL SET PAPER=", size->pjlPaper));

  const std::string_view media = pjlOf(options::kMediaType, s.mediaType);
  if (!media.empty()) appendLine(h, valueLine("@PJL SET MEDIATYPE=", media));

  if (s.printDensity != "0") {
    appendLine(h, valueLine("@PJL SET DENSITY=", s.printDensity));
    appendLine(h, valueLine("@PJL SET DEVBIASADJUST=", s.printDensity));
  }

  appendLine(h, pjlOf(options::kImprovePrintOutput, s.improvePrintOutput));
  appendLine(h, pjlOf(options::kQuiteMode, s.quiteMode));

  if (s.sleep != options::kSleep.defaultChoice) {
    // Other keywords pass through as the value.
    const std::string_view known = pjlOf(options::kSleep, s.sleep);
    const std::string minutes(!known.empty() ? known : std::string_view(s.sleep));
    appendLine(h, "@PJL DEFAULT AUTOSLEEP=ON\n");
    appendLine(h, valueLine("@PJL DEFAULT TIMEOUTSLEEP=", minutes));
    appendLine(h, "@PJL SET AUTOSLEEP=ON\n");
    appendLine(h, valueLine("@PJL SET TIMEOUTSLEEP=", minutes));
  }
  return h;
}

int duplexMode(std::string_view duplex) {
  const options::Choice* c = options::findChoice(options::kDuplex, duplex);
  return c ? c->number : 0;
}

std::string mediaPositionArg(std::string_view inputSlot) {
  const options::Choice* c = options::findChoice(options::kInputSlot, inputSlot);
  return "-dMediaPosition=" + std::to_string((c ? *c : options::kInputSlotChoices[0]).number);
}

int renderDpi(std::string_view resolution) {
  const options::Choice* c = options::findChoice(options::kResolution, resolution);
  return c ? c->number : 0;
}

std::size_t preambleLength(std::string_view resolutionArg) {
  return resolutionArg == "-r1200x1200" || resolutionArg == "-r2400x2400" ? 64 : 63;
}

std::string rendererPreamble(int dpi) {
  return std::string(krv::cmd::kUel) + "@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET RESOLUTION=" + std::to_string(dpi) +
         "\n";
}

namespace {

// The column of kRenderDpis; any other resolution takes the 600-dpi one.
std::size_t dpiColumn(int dpi) {
  for (std::size_t i = 0; i < options::kRenderDpiCount; ++i)
    if (options::kRenderDpis[i] == dpi) return i;
  return 1;
}

// Largest custom side in points (200 inches, the largest page PDF allows);
// beyond it the pixel count would no longer be a sensible int.
constexpr double kMaxCustomPoints = 14400.0;

}  // namespace

std::optional<std::string> customSizeWord(std::string_view optionsText) {
  static constexpr std::string_view kPrefix = "Custom.";
  const std::optional<std::string> size = optionValue(optionsText, "PageSize");
  if (!size || size->compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  return size->substr(kPrefix.size());
}

bool tableGeometry(std::string_view pageSize, int dpi, Geometry& out) {
  const options::MediaSize* size = options::findMediaSize(pageSize);
  if (size == nullptr) return false;
  const options::Pixels& px = size->px[dpiColumn(dpi)];
  out = {px.width, px.height};
  return true;
}

std::vector<std::string_view> knownPageSizes() {
  std::vector<std::string_view> names;
  for (const options::MediaSize& size : options::kMediaSizes) names.push_back(size.keyword);
  return names;
}

bool customGeometry(std::string_view optionsText, int dpi, Geometry& out) {
  const std::optional<std::string> size = customSizeWord(optionsText);
  if (!size) return false;
  const std::string& rest = *size;
  char word[14] = {};
  if (std::sscanf(rest.c_str(), "%13s", word) != 1) return false;
  float w = 0.0f;
  float h = 0.0f;
  if (std::sscanf(word, "%fx%f", &w, &h) != 2) return false;
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0.0f || h <= 0.0f || w > kMaxCustomPoints ||
      h > kMaxCustomPoints)
    return false;
  // A4 in 600-dpi pixels over A4 in points.
  double fw = 8.336134453781513;
  double fh = 8.332541567695962;
  if (dpi == 300) {
    fw /= 2;
    fh /= 2;
  } else if (dpi == 1200) {
    fw *= 2;
    fh *= 2;
  }
  const int width = static_cast<int>(static_cast<double>(w) * fw);
  const int height = static_cast<int>(static_cast<double>(h) * fh);
  if (width < 1 || height < 1) return false;
  out = {width, height};
  return true;
}

RenderChoice chooseRender(const PpdSettings& settings, std::string_view optionsText) {
  RenderChoice c;
  c.duplexMode = duplexMode(settings.duplex);
  c.mediaArg = mediaPositionArg(settings.inputSlot);

  int dpi = renderDpi(settings.resolution);
  if (dpi == 0) {
    c.notes.push_back("[VESK-KRV610MX] unknown Resolution " + settings.resolution + ", rendering at 600dpi");
    dpi = 600;
  }
  c.resolutionArg = "-r" + std::to_string(dpi) + "x" + std::to_string(dpi);
  c.preamble = rendererPreamble(dpi);
  c.preambleLength = c.preamble.size();

  Geometry g;
  if (settings.pageSize == "Custom") {
    if (!customSizeWord(optionsText)) {
      tableGeometry("A4", dpi, g);
    } else if (!customGeometry(optionsText, dpi, g)) {
      c.notes.push_back("[VESK-KRV610MX] unreadable custom page size, rendering A4");
      tableGeometry("A4", dpi, g);
    }
  } else if (!tableGeometry(settings.pageSize, dpi, g)) {
    c.notes.push_back("[VESK-KRV610MX] unknown PageSize " + settings.pageSize + ", rendering A4");
    tableGeometry("A4", dpi, g);
  }
  c.geometryArg = "-g" + std::to_string(g.width) + "x" + std::to_string(g.height);
  return c;
}

std::vector<std::string> rendererArgs(const RenderChoice& c, std::string_view documentPath) {
  std::vector<std::string> a = {"gs", "-dBATCH", "-dPARANOIDSAFER", "-dNOMEDIAATTRS"};
  if (c.duplexMode >= 1) a.push_back("-dDuplex");
  if (c.duplexMode == 2) a.push_back("-dTumble");
  a.insert(a.end(), {"-dNOINTERPOLATE", "-sDEVICE=pxlmono", "-dNumRenderingThreads=4", c.resolutionArg});
  if (c.duplexMode == 2) {
    a.insert(a.end(), {c.mediaArg, c.geometryArg, "-q"});
  } else {
    a.insert(a.end(), {c.geometryArg, "-q", c.mediaArg});
  }
  // Error reports of the interpreter go to the CUPS log, never into the page data.
  a.insert(a.end(), {"-dNOPAUSE", "-dSAFER", "-sstdout=%stderr", "-sOutputFile=-"});
  // "-_" reads standard input in blocks ("-" reads it a byte at a time). A
  // file it reads itself, and seeks in (a PDF needs no copy first); only an
  // absolute path, which no option or device name begins with.
  if (!documentPath.empty() && documentPath.front() == '/') {
    a.emplace_back(documentPath);
  } else {
    a.emplace_back("-_");
  }
  return a;
}

std::string spoolPath(std::string_view spoolDir, const char* jobId) {
  char name[32];
  std::snprintf(name, sizeof name, "/d%05d-001", std::atoi(jobId));
  std::string path(spoolDir);
  path += name;
  return path;
}

namespace {

// Reads an int at text[pos] as "%d" after a format blank would: white space
// skipped, an optional sign, at least one digit. False for no number or one
// out of the int range.
bool readInt(std::string_view text, std::size_t pos, int& out) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const std::size_t first = pos;
  long long value = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + (text[pos++] - '0');
    if (value > 2147483648LL) return false;
  }
  if (pos == first) return false;
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return false;
  out = static_cast<int>(value);
  return true;
}

// A number that follows prefix at the very start of the line.
bool numberAfter(std::string_view line, std::string_view prefix, int& out) {
  return line.substr(0, prefix.size()) == prefix && readInt(line, prefix.size(), out);
}

}  // namespace

void PageScan::line(std::string_view text) {
  int value = 0;
  bool copiesLine = false;
  if (numberAfter(text, "/#copies", value)) {
    lastHashCopies_ = value;
    copiesLine = true;
  }
  if (numberAfter(text, "%%Requirements: numcopies(", value)) {
    lastNumCopies_ = value;
    copiesLine = true;
  }
  if (copiesLine) {
    copiesSeen_ = true;
    copies_ = lastHashCopies_ != 0 ? lastHashCopies_ : lastNumCopies_;
  }
  if (numberAfter(text, "%%Pages:", value)) pages_ = value;
}

PageCount PageScan::result() const {
  PageCount r;
  r.pages = pages_;
  r.copies = copiesSeen_ ? copies_ : 1;
  return r;
}

PageCount scanPageCount(std::FILE* document) {
  PageScan scan;
  if (document == nullptr) return scan.result();
  char line[400];
  while (std::fgets(line, sizeof line, document) != nullptr) scan.line(line);
  return scan.result();
}

PageCount scanPageCount(std::string_view document) {
  // Pieces as fgets makes them from a 400-byte buffer.
  PageScan scan;
  std::size_t pos = 0;
  while (pos < document.size()) {
    std::size_t end = document.find('\n', pos);
    end = end == std::string_view::npos ? document.size() : end + 1;
    end = std::min(end, pos + 399);
    scan.line(document.substr(pos, end - pos));
    pos = end;
  }
  return scan.result();
}

std::optional<std::string> optionValue(std::string_view options, std::string_view name) {
  // The options text read by libcups itself, as cupsd and the PPD marking
  // read it, so that the page size the filter renders is the one the PPD
  // was marked with, whatever quoting, braces or case the text uses.
  const std::string text(options);
  const std::string key(name);
  cups_option_t* parsed = nullptr;
  const int count = cupsParseOptions(text.c_str(), 0, &parsed);
  std::optional<std::string> found;
  if (const char* value = cupsGetOption(key.c_str(), count, parsed)) found = value;
  cupsFreeOptions(count, parsed);
  return found;
}

LockParse parseLockReply(const char* reply, int code) {
  LockParse r;
  r.code = code;
  std::string text(reply ? reply : "");
  char* save = nullptr;
  for (char* piece = strtok_r(text.data(), "COD", &save); piece != nullptr;
       piece = strtok_r(nullptr, "COD", &save)) {
    char value[6] = {};
    if (std::sscanf(piece, "E=%5s", value) != 1) continue;
    bool digits = true;
    for (const char* p = value; *p; ++p)
      if (!std::isdigit(static_cast<unsigned char>(*p))) digits = false;
    r.code = digits ? std::atoi(value) : 255;
    if (r.code == krv::cmd::kLockGranted) {
      r.answer = LockAnswer::Granted;
      return r;
    }
  }
  if (r.code == krv::cmd::kLockBusy) r.answer = LockAnswer::Busy;
  else if (r.code == 255) r.answer = LockAnswer::NoAnswer;
  else r.answer = LockAnswer::ReadAgain;
  return r;
}

std::string printerInfoText(const PpdSettings& s) {
  return "resolution:" + s.resolution + ";\n" + "papersize:" + s.pageSize + ";\n" + "inputslot:" + s.inputSlot +
         ";\n" + "mediatype:" + s.mediaType + ";\n" + "duplex:" + s.duplex + ";\n";
}

std::string printLogEntry(const LogEntry& e) {
  static const PpdSettings kDefaults;
  const PpdSettings& s = e.settings ? *e.settings : kDefaults;
  std::string t(51, '*');
  t += "\n";
  t.append("打印机名称：").append(e.queueName).append("\n");
  t.append("日期:").append(e.logDate).append("\n");
  t.append("任务ID：").append(e.jobId).append("\n");
  t.append("用户名：").append(blankControls(e.user)).append("\n");
  t.append("文件名：").append(blankControls(e.title)).append("\n");
  t.append("打印份数：").append(std::to_string(e.copies)).append("\n");
  t.append("文档页数：").append(std::to_string(e.pages)).append("\n");
  t.append("resolution:").append(s.resolution).append("\n");
  t.append("papersize:").append(s.pageSize).append(";\n");
  t.append("inputslot:").append(s.inputSlot).append(";\n");
  t.append("mediatype:").append(s.mediaType).append(";\n");
  // The two-sided choice in the PPD's Chinese words; one it does not offer is left out.
  if (const options::Choice* duplex = options::findChoice(options::kDuplex, s.duplex))
    t.append("duplex:").append(duplex->zhText).append("\n");
  return t;
}

}  // namespace krv::filter
