#include "ipp_job.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace krv::app {

namespace {

// The PPD keyword of an IPP keyword; the fallback (the setting's default) for one the table lacks.
std::string lookup(const std::vector<Choice>& table, std::string_view ipp, std::string_view fallback) {
  for (const Choice& c : table)
    if (ipp == c.ipp) return c.ppd;
  return std::string(fallback);
}

// Within a millimetre; the sizes are a client's numbers, so the difference
// is taken wide enough for any two of them.
bool nearly(int a, int b) { return std::llabs(static_cast<long long>(a) - b) <= 100; }

// The PageSize keyword of a media name, or of a size when the name is none of
// the table's; nullptr for a custom size.
const char* pageSizeOf(const IppJob& job) {
  for (const MediaEntry& m : mediaTable())
    if (job.media == m.pwgName) return m.pageSize;
  for (const MediaEntry& m : mediaTable()) {
    const pwg_media_t* p = pwgMediaForPWG(m.pwgName);
    if (p != nullptr && nearly(p->width, job.widthHmm) && nearly(p->length, job.lengthHmm)) return m.pageSize;
  }
  return nullptr;
}

}  // namespace

namespace {

std::vector<Choice> ippChoices(const options::Option& option) {
  std::vector<Choice> table;
  for (const options::Choice& c : option.choices)
    if (!c.ipp.empty()) table.push_back({c.ipp.data(), c.keyword.data()});
  return table;
}

}  // namespace

// The tables' texts are literals, so their views end in a zero byte.
const std::vector<MediaEntry>& mediaTable() {
  static const std::vector<MediaEntry> table = [] {
    std::vector<MediaEntry> t;
    for (const options::MediaSize& m : options::kMediaSizes)
      if (!m.pwg.empty()) t.push_back({m.keyword.data(), m.pwg.data()});
    return t;
  }();
  return table;
}

const std::vector<Choice>& sourceChoices() {
  static const std::vector<Choice> table = [] {
    std::vector<Choice> t;
    for (const Choice& c : ippChoices(options::kInputSlot)) {
      t.push_back(c);
      if (c.ppd == options::kBypassTraySlot) t.push_back({options::kBypassTrayIpp.data(), c.ppd});
    }
    return t;
  }();
  return table;
}

const std::vector<Choice>& typeChoices() {
  static const std::vector<Choice> table = ippChoices(options::kMediaType);
  return table;
}

const std::vector<Choice>& sleepChoices() {
  static const std::vector<Choice> table = ippChoices(options::kSleep);
  return table;
}

const std::vector<Choice>& printOutputChoices() {
  static const std::vector<Choice> table = ippChoices(options::kImprovePrintOutput);
  return table;
}

const std::vector<Choice>& quietChoices() {
  static const std::vector<Choice> table = ippChoices(options::kQuiteMode);
  return table;
}

filter::Pin pinFromPassword(bool hasPassword, std::string_view password) {
  filter::Pin pin;
  if (!hasPassword || password.empty()) return pin;
  if (password.size() != 4 ||
      !std::all_of(password.begin(), password.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    pin.state = filter::PinState::Invalid;
    return pin;
  }
  const std::string digits[4] = {std::string(1, password[0]), std::string(1, password[1]),
                                 std::string(1, password[2]), std::string(1, password[3])};
  const char* const choices[4] = {digits[0].c_str(), digits[1].c_str(), digits[2].c_str(), digits[3].c_str()};
  return filter::collectPin(choices);
}

int mediaSourceOf(std::string_view inputSlot) {
  const std::string arg = filter::mediaPositionArg(inputSlot);
  return std::atoi(arg.c_str() + arg.find('=') + 1);
}

PpdJob ppdJobOf(const IppJob& job) {
  PpdJob out;
  filter::PpdSettings& s = out.settings;

  if (const char* size = pageSizeOf(job)) {
    s.pageSize = size;
  } else if (job.widthHmm >= kCustomMinHmm && job.lengthHmm >= kCustomMinHmm &&
             job.widthHmm <= kCustomMaxWidthHmm && job.lengthHmm <= kCustomMaxLengthHmm) {
    // Points, as the PPD's custom size gives them to the filter.
    char text[64];
    std::snprintf(text, sizeof text, "PageSize=Custom.%.2fx%.2f", job.widthHmm * 72.0 / 2540.0,
                  job.lengthHmm * 72.0 / 2540.0);
    s.pageSize = "Custom";
    out.optionsText = text;
  }  // else the default A4

  s.inputSlot = lookup(sourceChoices(), job.source, s.inputSlot);
  s.mediaType = lookup(typeChoices(), job.type, s.mediaType);
  if (const options::Choice* sides = options::findIppChoice(options::kDuplex, job.sides))
    s.duplex = std::string(sides->keyword);
  switch (job.resolution) {
    case 300: s.resolution = "300dpi"; break;
    // The printer's two 1200-dpi modes: TR1200, and HQ1200 (the PPD's
    // "2400dpi") for high quality.
    case 1200: s.resolution = job.quality == "high" ? "2400dpi" : "1200dpi"; break;
    case 2400: s.resolution = "2400dpi"; break;
    default: s.resolution = "600dpi"; break;
  }
  // print-darkness -100..100 onto the printer's seven density steps -3..3.
  const int darkness = std::clamp(job.darkness, -100, 100);
  const int density = (darkness * 3 + (darkness >= 0 ? 50 : -50)) / 100;
  s.printDensity = std::to_string(density);
  s.tonerSaveMode = job.quality == "draft" ? "ON" : "OFF";
  s.sleep = lookup(sleepChoices(), job.sleep, s.sleep);
  s.improvePrintOutput = lookup(printOutputChoices(), job.printOutput, s.improvePrintOutput);
  s.quiteMode = lookup(quietChoices(), job.quietMode, s.quiteMode);

  out.pin = pinFromPassword(job.hasPassword, job.password);
  return out;
}

}  // namespace krv::app
