// The printer's media and job options, one row per choice: what the queues'
// PPDs offer (keyword, English and Chinese text, sizes), what the PJL header
// says for it, what the renderer and the PCL XL encoder make of it, its IPP
// name in the printer application and the text the monitors' job panel shows.
// The PPDs are generated from these tables at build time (filter/ppd/make_ppd.cpp);
// the filter, the printer application, the raster encoder and the panel look
// their rules up here. A new page size or choice is one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace krv::options {

// How the job panel finds a choice's text in a value read from printerInfo,
// where the value keeps the ";" that ends its line. The panel tries its
// texts by rank, lowest first, and the first that matches is shown; ranks
// keep the order the panel has always tried them in, which decides where a
// value holds two keywords. A choice without a text shows an empty one.
struct PanelText {
  std::string_view text;  // empty: the panel shows nothing for the choice
  bool exact = false;     // the value is the keyword and one character more; else it contains the keyword
  int rank = 0;
};

// ---- Page sizes ----

struct Pixels {
  int width = 0;
  int height = 0;
};

// The resolutions the renderer works at; a size's pixels come in this order.
inline constexpr int kRenderDpis[] = {300, 600, 1200};
inline constexpr std::size_t kRenderDpiCount = std::size(kRenderDpis);

// A size as PCL XL names it: the format's MediaSize enumeration and the
// orientation (0 portrait, 1 landscape), or a custom size from the raster
// where the format has no name (what Ghostscript's pxlmono does for it).
struct PxlMedia {
  bool named = false;
  std::uint8_t mediaSize = 0;
  std::uint8_t orientation = 0;
};
inline constexpr PxlMedia kPxlCustom{false, 0, 0};
// MediaSize enumeration values of the format.
inline constexpr PxlMedia kPxlLetter{true, 0, 0};
inline constexpr PxlMedia kPxlLegal{true, 1, 0};
inline constexpr PxlMedia kPxlA4{true, 2, 0};
inline constexpr PxlMedia kPxlExecutive{true, 3, 0};
inline constexpr PxlMedia kPxlCom10{true, 6, 0};
inline constexpr PxlMedia kPxlMonarch{true, 7, 0};
inline constexpr PxlMedia kPxlC5{true, 8, 0};
inline constexpr PxlMedia kPxlDL{true, 9, 0};
inline constexpr PxlMedia kPxlB5Envelope{true, 12, 0};
inline constexpr PxlMedia kPxlJPostcard{true, 14, 0};
inline constexpr PxlMedia kPxlJDoublePostcard{true, 15, 0};
inline constexpr PxlMedia kPxlA5{true, 16, 0};
inline constexpr PxlMedia kPxlA5Landscape{true, 16, 1};
inline constexpr PxlMedia kPxlA6{true, 17, 0};
inline constexpr PxlMedia kPxlJisB6{true, 18, 0};
inline constexpr PxlMedia kPxlFolio{true, 21, 0};

struct MediaSize {
  std::string_view keyword;  // PPD PageSize keyword, as the filter and printerInfo carry it
  std::string_view text;     // PPD display texts
  std::string_view zhText;
  int widthPt = 0;  // PaperDimension, points
  int heightPt = 0;
  // Device pixels at kRenderDpis: the printer's own figures, not a rounding rule.
  Pixels px[kRenderDpiCount];
  std::string_view pwg;  // IPP media name (its self-describing part gives the size); empty: none
  PxlMedia pxl;
  std::string_view pjlPaper;  // "@PJL SET PAPER=" value; empty: no such line
  PanelText panel;
};

// Every named size, in the PPDs' order; the first is the default.
inline constexpr MediaSize kMediaSizes[] = {
    {"A4", "A4", "A4", 595, 842, {{2480, 3508}, {4961, 7016}, {9922, 14032}},
     "iso_a4_210x297mm", kPxlA4, {}, {"A4", false, 6}},
    {"Letter", "Letter", "信纸", 612, 792, {{2550, 3300}, {5100, 6600}, {10200, 13200}},
     "na_letter_8.5x11in", kPxlLetter, {}, {"Letter", false, 2}},
    {"Legal", "Legal", "法律专用纸", 612, 1008, {{2550, 4200}, {5100, 8400}, {10200, 16800}},
     "na_legal_8.5x14in", kPxlLegal, {}, {"Legal", true, 3}},
    {"MexicoLegal", "Mexico Legal", "墨西哥法律专用纸", 612, 963, {{2550, 4014}, {5100, 8028}, {10200, 16056}},
     "na_oficio_8.5x13.4in", kPxlCustom, {}, {"墨西哥Legal", true, 1}},
    {"IndiaLegal", "India Legal", "印度法律专用纸", 609, 978, {{2538, 4074}, {5076, 8148}, {10152, 16296}},
     "om_india-legal_215x345mm", kPxlCustom, {}, {"印度Legal", true, 4}},
    {"Executive", "Executive", "行政纸", 522, 756, {{2175, 3150}, {4350, 6300}, {8700, 12600}},
     "na_executive_7.25x10.5in", kPxlExecutive, {}, {"Executive", false, 5}},
    {"Folio", "Folio", "对开纸", 612, 936, {{2550, 3900}, {5100, 7800}, {10200, 15600}},
     "na_foolscap_8.5x13in", kPxlFolio, {}, {"Folio", true, 9}},
    {"A5", "A5", "A5", 420, 595, {{1752, 2480}, {3505, 4960}, {7010, 9920}},
     "iso_a5_148x210mm", kPxlA5, {}, {"A5", true, 7}},
    {"A5L", "A5 Landscape", "A5（横向）", 595, 420, {{2480, 1748}, {4960, 3496}, {9920, 6992}},
     "om_a5-landscape_210x148mm", kPxlA5Landscape, {}, {"A5长边", true, 10}},
    {"A6", "A6", "A6", 297, 420, {{1240, 1748}, {2480, 3496}, {4960, 6992}},
     "iso_a6_105x148mm", kPxlA6, {}, {"A6", false, 8}},
    {"Env10", "Envelope #10", "10 号信封", 297, 684, {{1237, 2850}, {2475, 5700}, {4950, 11400}},
     "na_number-10_4.125x9.5in", kPxlCom10, {}, {"Com-10", false, 11}},
    {"EnvMonarch", "Envelope Monarch", "Monarch 信封", 279, 540, {{1162, 2250}, {2325, 4500}, {4650, 9000}},
     "na_monarch_3.875x7.5in", kPxlMonarch, {}, {"Monarch", false, 12}},
    {"EnvDL", "Envelope DL", "DL 信封", 312, 624, {{1299, 2598}, {2599, 5197}, {5198, 10394}},
     "iso_dl_110x220mm", kPxlDL, {}, {"DL", false, 13}},
    {"EnvC5", "Envelope C5", "C5 信封", 459, 649, {{1917, 2705}, {3835, 5410}, {7670, 10820}},
     "iso_c5_162x229mm", kPxlC5, {}, {"C5", false, 14}},
    {"ISOB5", "B5 (ISO)", "B5（ISO）", 499, 709, {{2078, 2950}, {4157, 5900}, {8314, 11800}},
     "iso_b5_176x250mm", kPxlB5Envelope, {}, {"B5(ISO)", true, 15}},
    {"B5", "B5 (JIS)", "B5（JIS）", 516, 729, {{2134, 3020}, {4268, 6041}, {8536, 12082}},
     "jis_b5_182x257mm", kPxlCustom, "JISB5", {"B5(JIS)", true, 16}},
    {"ISOB6", "B6 (ISO)", "B6（ISO）", 354, 499, {{1476, 2078}, {2953, 4157}, {5906, 8314}},
     "iso_b6_125x176mm", kPxlCustom, {}, {}},
    {"B6", "B6 (JIS)", "B6（JIS）", 363, 516, {{1512, 2149}, {3024, 4299}, {6048, 8598}},
     "jis_b6_128x182mm", kPxlJisB6, {}, {}},
    {"4x6", "4 x 6 in", "4 x 6 英寸", 288, 432, {{1204, 1795}, {2409, 3591}, {4818, 7182}},
     "na_index-4x6_4x6in", kPxlCustom, {}, {}},
    {"Postcard", "Postcard", "明信片", 283, 420, {{1181, 1748}, {2362, 3496}, {4724, 6992}},
     "jpn_hagaki_100x148mm", kPxlJPostcard, {}, {}},
    {"DoublePostcardRotated", "Double Postcard (Rotated)", "往返明信片（横向）", 567, 420,
     {{2362, 1748}, {4724, 3496}, {9448, 6992}}, "om_double-postcard-rotated_200x148mm", kPxlJDoublePostcard, {}, {}},
    {"EnvYou4", "Envelope You #4", "洋形 4 号信封", 298, 666, {{1240, 2775}, {2480, 5551}, {4960, 11102}},
     "jpn_you4_105x235mm", kPxlCustom, {}, {}},
    {"195x270mm", "195 x 270 mm", "195 x 270 毫米", 553, 765, {{2303, 3189}, {4606, 6378}, {9212, 12756}},
     "om_16k_195x270mm", kPxlCustom, {}, {"16K(195x270mm)", false, 17}},
    {"184x260mm", "184 x 260 mm", "184 x 260 毫米", 522, 737, {{2173, 3070}, {4346, 6141}, {8692, 12282}},
     "om_16k_184x260mm", kPxlCustom, {}, {"16K(184x260mm)", false, 18}},
    {"197x273mm", "197 x 273 mm", "197 x 273 毫米", 558, 774, {{2327, 3224}, {4654, 6449}, {9308, 12898}},
     "roc_16k_7.75x10.75in", kPxlCustom, {}, {"16K(197x273mm)", false, 19}},
    // The printer's three user sizes, A4 until set on the printer; no IPP name.
    {"CUSTOM1", "User Size 1", "用户纸张 1", 595, 842, {{2479, 3508}, {4958, 7016}, {9916, 14032}},
     {}, kPxlA4, {}, {}},
    {"CUSTOM2", "User Size 2", "用户纸张 2", 595, 842, {{2479, 3508}, {4958, 7016}, {9916, 14032}},
     {}, kPxlA4, {}, {}},
    {"CUSTOM3", "User Size 3", "用户纸张 3", 595, 842, {{2479, 3508}, {4958, 7016}, {9916, 14032}},
     {}, kPxlA4, {}, {}},
};

// The custom size ("PageSize=Custom.WxH", points): its PPD texts, range and
// the text the panel shows for it.
inline constexpr std::string_view kCustomKeyword = "Custom";
inline constexpr std::string_view kCustomText = "Custom Size";
inline constexpr std::string_view kCustomZhText = "自定义纸张大小";
inline constexpr int kCustomMinPt = 72;          // 1 in
inline constexpr int kCustomMaxWidthPt = 612;    // 8.5 in
inline constexpr int kCustomMaxHeightPt = 1008;  // 14 in
inline constexpr PanelText kCustomPanel{"用户自定义", false, 20};
// Unprintable edge on every side, points (the PPD's HWMargins and ImageableArea).
inline constexpr int kMarginPt = 12;

// nullptr for a keyword that names no size of the table.
constexpr const MediaSize* findMediaSize(std::string_view keyword) {
  for (const MediaSize& m : kMediaSizes)
    if (m.keyword == keyword) return &m;
  return nullptr;
}

// ---- The other options ----

struct Choice {
  std::string_view keyword;  // PPD choice keyword
  std::string_view text;     // PPD display texts
  std::string_view zhText;
  // What the PJL header says for the choice: its lines, or the value the
  // option's line carries (the option's comment says which); empty: nothing.
  std::string_view pjl;
  int number = 0;        // the renderer's figure for it, where the option has one
  std::string_view ipp;  // IPP keyword the printer application takes for it; empty: none
  PanelText panel;
};

// A list of choices over a constant array.
struct Choices {
  const Choice* first = nullptr;
  std::size_t count = 0;
  constexpr Choices() = default;
  template <std::size_t N>
  constexpr Choices(const Choice (&rows)[N]) : first(rows), count(N) {}
  constexpr const Choice* begin() const { return first; }
  constexpr const Choice* end() const { return first + count; }
  constexpr std::size_t size() const { return count; }
};

struct Option {
  std::string_view keyword;  // PPD option keyword
  std::string_view text;     // PPD display texts
  std::string_view zhText;
  int order = 0;  // PPD OrderDependency
  std::string_view defaultChoice;
  Choices choices;
};

// MediaType; pjl: the "@PJL SET MEDIATYPE=" value ("LABLE" is the PPD's spelling).
inline constexpr Choice kMediaTypeChoices[] = {
    {"PLAIN", "Plain Paper", "普通纸", "REGULAR", 0, "stationery", {"普通纸", false, 1}},
    {"THIN", "Thin Paper", "薄纸", "THIN", 0, "stationery-lightweight", {"薄纸", true, 2}},
    {"THICK", "Thick Paper", "厚纸", "THICK", 0, "stationery-heavyweight", {"厚纸", true, 3}},
    {"THICKERPAPER2", "Thicker Paper", "加厚纸", "THICK2", 0, "cardstock", {"特厚纸", true, 4}},
    {"BOND", "Bond Paper", "证券纸", "BOND", 0, "stationery-bond", {"证券纸", false, 5}},
    {"ENV", "Envelopes", "信封", "ENVELOPES", 0, "envelope", {"信封", true, 6}},
    {"ENVTHICK", "Thick Envelopes", "厚信封", "ENVTHICK", 0, "envelope-heavyweight", {"厚信封", true, 7}},
    {"ENVTHIN", "Thin Envelopes", "薄信封", "ENVTHIN", 0, "envelope-lightweight", {"薄信封", true, 8}},
    {"RECYCLED", "Recycled Paper", "再生纸", "RECYCLED", 0, "stationery-recycled", {"再生纸", false, 9}},
    {"LABLE", "Label", "标签", "LABEL", 0, "labels", {"标签纸", false, 10}},
    {"COLOR", "Colored Paper", "彩色纸", "COLOR", 0, "stationery-colored", {"彩色纸", false, 13}},
    {"LETTERHEAD", "Letterhead", "信头纸", "LETTERHEAD", 0, "stationery-letterhead", {"信头纸", false, 12}},
    {"HOLEPUNCHED", "Hole Punched", "预打孔纸", "HOLEPUNCHED", 0, "stationery-prepunched", {}},
};
// A type the PPDs do not offer whose text the panel knows (other drivers of the printer send it).
inline constexpr std::string_view kGlossyKeyword = "Glossy";
inline constexpr PanelText kGlossyPanel{"光面纸", false, 11};

// InputSlot; pjl: the header's lines; number: the renderer's MediaPosition
// (also the PCL XL MediaSource). A keyword outside the table is taken as the
// first row. The printer application also takes the IPP name "by-pass-tray"
// for the MP tray (it offers only "manual").
inline constexpr Choice kInputSlotChoices[] = {
    {"AUTO", "Auto Select", "自动选择", "@PJL SET SOURCETRAY=AUTO\n", 1, "auto", {"自动选择", false, 5}},
    {"MPTRAY", "MP Tray", "多功能纸盒", "@PJL SET SOURCETRAY=MPTRAY\n@PJL SET PCLMPFIX=ON\n", 3, "manual",
     {"多功能纸盒", false, 1}},
    {"TRAY1", "Tray 1", "纸盒 1", "@PJL SET SOURCETRAY=TRAY1\n@PJL SET PCLT1FIX=ON\n", 4, "tray-1",
     {"纸盒1", false, 2}},
    {"TRAY2", "Tray 2", "纸盒 2", "@PJL SET SOURCETRAY=TRAY2\n@PJL SET PCLT2FIX=ON\n", 5, "tray-2",
     {"纸盒2", false, 3}},
    {"TRAY3", "Tray 3", "纸盒 3", "@PJL SET SOURCETRAY=TRAY3\n@PJL SET PCLT3FIX=ON\n", 7, "tray-3",
     {"纸盒3", false, 4}},
};
inline constexpr std::string_view kBypassTrayIpp = "by-pass-tray";
inline constexpr std::string_view kBypassTraySlot = "MPTRAY";

// Duplex; number: the renderer's duplex mode (0 one-sided, 1 long edge,
// 2 short edge); ipp: the sides keyword. A keyword outside the table prints
// one-sided.
inline constexpr Choice kDuplexChoices[] = {
    {"None", "Off", "单面打印", {}, 0, "one-sided", {"无", false, 1}},
    {"DuplexNoTumble", "Long-Edge Binding", "长边翻转", {}, 1, "two-sided-long-edge", {"长边翻转", false, 3}},
    {"DuplexTumble", "Short-Edge Binding", "短边翻转", {}, 2, "two-sided-short-edge", {"短边翻转", false, 2}},
};

// Resolution; pjl: the header's lines; number: the dpi the renderer works
// at ("2400dpi" is the printer's HQ1200 mode, rendered at 1200 dpi; the
// printer application takes it for 1200 dpi at high print quality).
inline constexpr Choice kResolutionChoices[] = {
    {"300dpi", "300 dpi", "300 dpi", "@PJL SET RESOLUTION=300\n@PJL SET HQMMODE=OFF\n", 300, {}, {}},
    {"600dpi", "600 dpi", "600 dpi", "@PJL SET RESOLUTION=600\n@PJL SET HQMMODE=OFF\n", 600, {}, {}},
    {"1200dpi", "1200 dpi", "1200 dpi",
     "@PJL SET RESOLUTION=TR1200\n@PJL SET PAPERFEEDSPEED=FULL\n@PJL SET HQMMODE=OFF\n", 1200, {}, {}},
    {"2400dpi", "2400 dpi Quality", "2400 dpi 品质",
     "@PJL SET RESOLUTION=HQ1200\n@PJL SET PAPERFEEDSPEED=FULL\n@PJL SET HQMMODE=OFF\n", 1200, {}, {}},
};

// TonerSaveMode; pjl: the header's lines (the printer application asks for
// it with draft print quality).
inline constexpr Choice kTonerSaveChoices[] = {
    {"OFF", "Off", "关", "@PJL SET ECONOMODE=OFF\n", 0, {}, {}},
    {"ON", "On", "开", "@PJL SET ECONOMODE=ON\n", 0, {}, {}},
};

// ImprovePrintOutput; pjl: the header's lines; ipp: krv-print-output.
inline constexpr Choice kPrintOutputChoices[] = {
    {"None", "Off", "关", "@PJL SET LESSPAPERCURL=OFF\n@PJL SET FIXINTENSITYUP=OFF\n", 0, "none", {}},
    {"ReducePaperCurl", "Reduce Paper Curl", "减少纸张卷曲",
     "@PJL SET LESSPAPERCURL=ON\n@PJL SET FIXINTENSITYUP=OFF\n", 0, "reduce-paper-curl", {}},
    {"ImproveTonerFixing", "Improve Toner Fixing", "改善碳粉定影",
     "@PJL SET LESSPAPERCURL=OFF\n@PJL SET FIXINTENSITYUP=ON\n", 0, "improve-toner-fixing", {}},
};

// PrintDensity; number: the printer's density step, written as the
// DENSITY and DEVBIASADJUST values unless 0 (the printer application maps
// print-darkness onto the steps).
inline constexpr Choice kDensityChoices[] = {
    {"-3", "-3", "-3", {}, -3, {}, {}}, {"-2", "-2", "-2", {}, -2, {}, {}}, {"-1", "-1", "-1", {}, -1, {}, {}},
    {"0", "0", "0", {}, 0, {}, {}},     {"1", "1", "1", {}, 1, {}, {}},     {"2", "2", "2", {}, 2, {}, {}},
    {"3", "3", "3", {}, 3, {}, {}},
};

// Sleep; pjl: the minutes of the AUTOSLEEP lines (the printer default
// writes none; a keyword outside the table passes through as the value);
// ipp: krv-sleep.
inline constexpr Choice kSleepChoices[] = {
    {"PrinterDefault", "Printer Default", "打印机默认设置", {}, 0, "printer-default", {}},
    {"2minutes", "2 Minutes", "2 分钟", "2", 0, "2-minutes", {}},
    {"5minutes", "5 Minutes", "5 分钟", "5", 0, "5-minutes", {}},
    {"10minutes", "10 Minutes", "10 分钟", "10", 0, "10-minutes", {}},
    {"30minutes", "30 Minutes", "30 分钟", "30", 0, "30-minutes", {}},
};

// QuiteMode (the PPD's spelling); pjl: the header's lines; ipp: krv-quiet-mode.
inline constexpr Choice kQuietChoices[] = {
    {"OFF", "Off", "关", {}, 0, "off", {}},
    {"ON", "On", "开", "@PJL SET QUIETMODE=ON\n", 0, "on", {}},
};

// Passwd1..Passwd4: one digit of the secure-print PIN each, or not set.
inline constexpr Choice kPinDigitChoices[] = {
    {"False", "Not Set", "不设置", {}, 0, {}, {}}, {"0", "0", "0", {}, 0, {}, {}}, {"1", "1", "1", {}, 0, {}, {}},
    {"2", "2", "2", {}, 0, {}, {}}, {"3", "3", "3", {}, 0, {}, {}}, {"4", "4", "4", {}, 0, {}, {}},
    {"5", "5", "5", {}, 0, {}, {}}, {"6", "6", "6", {}, 0, {}, {}}, {"7", "7", "7", {}, 0, {}, {}},
    {"8", "8", "8", {}, 0, {}, {}}, {"9", "9", "9", {}, 0, {}, {}},
};

inline constexpr Option kMediaType{"MediaType", "Media Type", "纸张类型", 20, "PLAIN", kMediaTypeChoices};
inline constexpr Option kInputSlot{"InputSlot", "Paper Source", "纸张来源", 20, "AUTO", kInputSlotChoices};
inline constexpr Option kDuplex{"Duplex", "Two-Sided", "双面打印", 20, "None", kDuplexChoices};
inline constexpr Option kResolution{"Resolution", "Resolution", "分辨率", 20, "600dpi", kResolutionChoices};
inline constexpr Option kTonerSaveMode{"TonerSaveMode", "Toner Save Mode", "省墨模式", 30, "OFF", kTonerSaveChoices};
inline constexpr Option kImprovePrintOutput{"ImprovePrintOutput", "Improve Print Output", "改善打印输出", 30, "None",
                                            kPrintOutputChoices};
inline constexpr Option kPrintDensity{"PrintDensity", "Print Density", "打印浓度", 30, "0", kDensityChoices};
inline constexpr Option kSleep{"Sleep", "Sleep Time", "休眠时间", 30, "PrinterDefault", kSleepChoices};
inline constexpr Option kQuiteMode{"QuiteMode", "Quiet Mode", "静音模式", 30, "OFF", kQuietChoices};
inline constexpr Option kPasswd[] = {
    {"Passwd1", "PIN Digit 1", "密码第 1 位", 40, "False", kPinDigitChoices},
    {"Passwd2", "PIN Digit 2", "密码第 2 位", 40, "False", kPinDigitChoices},
    {"Passwd3", "PIN Digit 3", "密码第 3 位", 40, "False", kPinDigitChoices},
    {"Passwd4", "PIN Digit 4", "密码第 4 位", 40, "False", kPinDigitChoices},
};

// The page size option and its twin, as the PPDs name them; their choices are kMediaSizes.
inline constexpr Option kPageSize{"PageSize", "Page Size", "纸张大小", 10, "A4", {}};
inline constexpr Option kPageRegion{"PageRegion", "Page Region", "打印区域", 10, "A4", {}};

// The PPDs' groups of options, in their order.
struct OptionGroup {
  std::string_view keyword;
  std::string_view text;
  std::string_view zhText;
  const Option* const* first;
  std::size_t count;
  bool pageSizes;  // the page size options open the group
};
inline constexpr const Option* kGeneralOptions[] = {&kMediaType, &kInputSlot, &kDuplex, &kResolution};
inline constexpr const Option* kAdvancedOptions[] = {&kTonerSaveMode, &kImprovePrintOutput, &kPrintDensity, &kSleep,
                                                     &kQuiteMode};
inline constexpr const Option* kSecureOptions[] = {&kPasswd[0], &kPasswd[1], &kPasswd[2], &kPasswd[3]};
inline constexpr OptionGroup kOptionGroups[] = {
    {"General", "General", "常规", kGeneralOptions, std::size(kGeneralOptions), true},
    {"Advanced", "Advanced", "高级", kAdvancedOptions, std::size(kAdvancedOptions), false},
    {"SecurePrint", "Secure Print", "安全打印", kSecureOptions, std::size(kSecureOptions), false},
};

// nullptr for a keyword the option does not offer.
constexpr const Choice* findChoice(const Option& option, std::string_view keyword) {
  for (const Choice& c : option.choices)
    if (c.keyword == keyword) return &c;
  return nullptr;
}

// The choice an IPP keyword names; nullptr when none.
constexpr const Choice* findIppChoice(const Option& option, std::string_view ipp) {
  for (const Choice& c : option.choices)
    if (!c.ipp.empty() && c.ipp == ipp) return &c;
  return nullptr;
}

}  // namespace krv::options
