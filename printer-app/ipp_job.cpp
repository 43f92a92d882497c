#include "ipp_job.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace krv::app {

namespace {

const char* lookup(const std::vector<Choice>& table, std::string_view ipp, const char* fallback) {
  for (const Choice& c : table)
    if (ipp == c.ipp) return c.ppd;
  return fallback;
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

const std::vector<MediaEntry>& mediaTable() {
  static const std::vector<MediaEntry> table = {
      {"A4", "iso_a4_210x297mm"},
      {"Letter", "na_letter_8.5x11in"},
      {"Legal", "na_legal_8.5x14in"},
      {"MexicoLegal", "na_oficio_8.5x13.4in"},
      {"IndiaLegal", "om_india-legal_215x345mm"},
      {"Executive", "na_executive_7.25x10.5in"},
      {"Folio", "na_foolscap_8.5x13in"},
      {"A5", "iso_a5_148x210mm"},
      {"A5L", "om_a5-landscape_210x148mm"},
      {"A6", "iso_a6_105x148mm"},
      {"Env10", "na_number-10_4.125x9.5in"},
      {"EnvMonarch", "na_monarch_3.875x7.5in"},
      {"EnvDL", "iso_dl_110x220mm"},
      {"EnvC5", "iso_c5_162x229mm"},
      {"ISOB5", "iso_b5_176x250mm"},
      {"B5", "jis_b5_182x257mm"},
      {"ISOB6", "iso_b6_125x176mm"},
      {"B6", "jis_b6_128x182mm"},
      {"4x6", "na_index-4x6_4x6in"},
      {"Postcard", "jpn_hagaki_100x148mm"},
      {"DoublePostcardRotated", "om_double-postcard-rotated_200x148mm"},
      {"EnvYou4", "jpn_you4_105x235mm"},
      {"195x270mm", "om_16k_195x270mm"},
      {"184x260mm", "om_16k_184x260mm"},
      {"197x273mm", "roc_16k_7.75x10.75in"},
  };
  return table;
}

const std::vector<Choice>& sourceChoices() {
  static const std::vector<Choice> table = {
      {"auto", "AUTO"}, {"manual", "MPTRAY"}, {"by-pass-tray", "MPTRAY"},
      {"tray-1", "TRAY1"}, {"tray-2", "TRAY2"}, {"tray-3", "TRAY3"},
  };
  return table;
}

const std::vector<Choice>& typeChoices() {
  static const std::vector<Choice> table = {
      {"stationery", "PLAIN"},
      {"stationery-lightweight", "THIN"},
      {"stationery-heavyweight", "THICK"},
      {"cardstock", "THICKERPAPER2"},
      {"stationery-bond", "BOND"},
      {"envelope", "ENV"},
      {"envelope-heavyweight", "ENVTHICK"},
      {"envelope-lightweight", "ENVTHIN"},
      {"stationery-recycled", "RECYCLED"},
      {"labels", "LABLE"},
      {"stationery-colored", "COLOR"},
      {"stationery-letterhead", "LETTERHEAD"},
      {"stationery-prepunched", "HOLEPUNCHED"},
  };
  return table;
}

const std::vector<Choice>& sleepChoices() {
  static const std::vector<Choice> table = {
      {"printer-default", "PrinterDefault"}, {"2-minutes", "2minutes"}, {"5-minutes", "5minutes"},
      {"10-minutes", "10minutes"}, {"30-minutes", "30minutes"},
  };
  return table;
}

const std::vector<Choice>& printOutputChoices() {
  static const std::vector<Choice> table = {
      {"none", "None"}, {"reduce-paper-curl", "ReducePaperCurl"}, {"improve-toner-fixing", "ImproveTonerFixing"},
  };
  return table;
}

const std::vector<Choice>& quietChoices() {
  static const std::vector<Choice> table = {{"off", "OFF"}, {"on", "ON"}};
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

  s.inputSlot = lookup(sourceChoices(), job.source, "AUTO");
  s.mediaType = lookup(typeChoices(), job.type, "PLAIN");
  if (job.sides == "two-sided-long-edge") {
    s.duplex = "DuplexNoTumble";
  } else if (job.sides == "two-sided-short-edge") {
    s.duplex = "DuplexTumble";
  }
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
  s.sleep = lookup(sleepChoices(), job.sleep, "PrinterDefault");
  s.improvePrintOutput = lookup(printOutputChoices(), job.printOutput, "None");
  s.quiteMode = lookup(quietChoices(), job.quietMode, "OFF");

  out.pin = pinFromPassword(job.hasPassword, job.password);
  return out;
}

}  // namespace krv::app
