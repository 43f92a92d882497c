// The job's IPP attributes (IppJob) in the PPD's terms (PpdJob): the same
// settings (PPD choice keywords), secure-print PIN and renderer choices as the
// CUPS filter builds from its PPD options, so both paths send the same header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filter_core.h"
#include "print_options.h"

namespace krv::app {

// One paper size: the PPD's PageSize keyword and the IPP media name (whose
// self-describing part gives the size).
struct MediaEntry {
  const char* pageSize;
  const char* pwgName;
};

// The named sizes of the option tables that have an IPP name (the PPD's
// user sizes have none; custom sizes take their place).
const std::vector<MediaEntry>& mediaTable();

// Hundredths of millimetres in `points`.
constexpr int hmmOfPoints(int points) { return points * 2540 / 72; }
// Custom sizes the printer feeds, in hundredths of millimetres (the PPD's
// custom size range, 1 x 1 in to 8.5 x 14 in).
inline constexpr int kCustomMinHmm = hmmOfPoints(options::kCustomMinPt);
inline constexpr int kCustomMaxWidthHmm = hmmOfPoints(options::kCustomMaxWidthPt);
inline constexpr int kCustomMaxLengthHmm = hmmOfPoints(options::kCustomMaxHeightPt);
inline constexpr const char kCustomMin[] = "custom_min_1x1in";
inline constexpr const char kCustomMax[] = "custom_max_8.5x14in";

// IPP keyword lists the driver advertises, in the PPD's order (from the option tables).
struct Choice {
  const char* ipp;
  const char* ppd;
};
const std::vector<Choice>& sourceChoices();      // media-source -> InputSlot
const std::vector<Choice>& typeChoices();        // media-type -> MediaType
const std::vector<Choice>& sleepChoices();       // krv-sleep -> Sleep
const std::vector<Choice>& printOutputChoices(); // krv-print-output -> ImprovePrintOutput
const std::vector<Choice>& quietChoices();       // krv-quiet-mode -> QuiteMode
inline constexpr const char kSleepAttr[] = "krv-sleep";
inline constexpr const char kPrintOutputAttr[] = "krv-print-output";
inline constexpr const char kQuietAttr[] = "krv-quiet-mode";

// What the job asks for, as PAPPL hands it over.
struct IppJob {
  std::string media;       // media size name ("iso_a4_210x297mm", "custom_...")
  int widthHmm = 0;        // media size, hundredths of millimetres
  int lengthHmm = 0;
  std::string source;      // media-source
  std::string type;        // media-type
  std::string sides = "one-sided";
  int resolution = 600;    // printer-resolution, dots per inch (1200 at high quality: the HQ1200 mode)
  int darkness = 0;        // print-darkness, -100..100
  std::string quality = "normal";  // print-quality: draft, normal, high
  std::string sleep;       // vendor attributes (empty: printer default)
  std::string printOutput;
  std::string quietMode;
  bool hasPassword = false;
  std::string password;    // job-password as sent
};

// The IPP job as the filter would have it from its PPD options.
struct PpdJob {
  filter::PpdSettings settings;
  // The options text the filter would see ("PageSize=Custom.WxH" for a
  // custom size), for the custom page geometry.
  std::string optionsText;
  filter::Pin pin;
};

PpdJob ppdJobOf(const IppJob& job);

// The PIN from job-password: four digits make a PIN, none makes no PIN,
// anything else (fewer or more characters, a non-digit) is invalid, as an
// incomplete set of the PPD's four PIN digits is.
filter::Pin pinFromPassword(bool hasPassword, std::string_view password);

// PCL XL MediaSource of an InputSlot keyword (the renderer's MediaPosition).
int mediaSourceOf(std::string_view inputSlot);

}  // namespace krv::app
