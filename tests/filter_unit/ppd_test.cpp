// The queues' PPD files as libcups reads them: every keyword the filter acts
// on is offered, the defaults are the filter's, PostScript and PDF go to the
// filter, and the display texts have Chinese translations.
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter_core.h"
#include "print_options.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// One PPD under test. The name becomes the suffix of the generated test names, and the two filter
// strings are compared whole with what libcups read from the file, so a change of MIME type, cost
// or program name in the PPD has to be repeated here.
struct Queue {
  const char* name;
  const char* file;
  const char* postscriptFilter;
  const char* pdfFilter;
};

// KRV_PPD_DIR has to be a string literal, because it is joined to the file name by literal
// concatenation. A row added here is run through each TEST_P below.
const Queue kQueues[] = {
    {"usb", KRV_PPD_DIR "/KRV610MX.ppd", "application/vnd.cups-postscript 0 pstopxl_610mx",
     "application/vnd.cups-pdf 50 pstopxl_610mx"},
    {"net", KRV_PPD_DIR "/KRV610MX-net.ppd", "application/vnd.cups-postscript 0 pstopxl_610mx_net",
     "application/vnd.cups-pdf 50 pstopxl_610mx_net"},
};

// Owns the handle from ppdOpenFile and closes it when the test ends, also when an ASSERT returns
// early. An unreadable file leaves ppd null, which is why the tests assert on it before doing
// anything else.
struct Ppd {
  ppd_file_t* ppd;
  explicit Ppd(const char* path) : ppd(ppdOpenFile(path)) {}
  ~Ppd() {
    if (ppd) ppdClose(ppd);
  }
  // A copy would hold the same handle and close it a second time.
  Ppd(const Ppd&) = delete;
  Ppd& operator=(const Ppd&) = delete;
  // Gives the keyword of the choice now marked, or "" when the option is absent or has no marked
  // choice, so a mismatch shows up as a failed comparison instead of a null pointer. Opening a PPD
  // marks nothing: ppdMarkDefaults has to run first. The pointer belongs to the PPD and must not
  // outlive this object.
  const char* marked(const char* option) const {
    const ppd_choice_t* c = ppdFindMarkedChoice(ppd, option);
    return c ? c->choice : "";
  }
};

class PpdFile : public ::testing::TestWithParam<Queue> {};

// libcups reads the translations of the desktop's language (LANG) when it localizes a PPD.
bool chineseDesktop() {
  const char* lang = std::getenv("LANG");
  // Five characters are compared, so zh_CN and zh_CN.UTF-8 both match while zh_TW does not.
  return lang != nullptr && std::strncmp(lang, "zh_CN", 5) == 0;
}

TEST_P(PpdFile, OffersEveryChoiceTheFilterActsOn) {
  Ppd p(GetParam().file);
  ASSERT_NE(p.ppd, nullptr);
  const std::vector<std::string> passwd = {"False", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  struct Option {
    const char* keyword;
    std::vector<std::string> choices;
  } options[] = {
      {"MediaType",
       {"PLAIN", "THIN", "THICK", "THICKERPAPER2", "BOND", "ENV", "ENVTHICK", "ENVTHIN", "RECYCLED", "LABLE", "COLOR",
        "LETTERHEAD", "HOLEPUNCHED"}},
      {"InputSlot", {"AUTO", "MPTRAY", "TRAY1", "TRAY2", "TRAY3"}},
      {"Duplex", {"None", "DuplexNoTumble", "DuplexTumble"}},
      {"Resolution", {"300dpi", "600dpi", "1200dpi", "2400dpi"}},
      {"Passwd1", passwd},
      {"Passwd2", passwd},
      {"Passwd3", passwd},
      {"Passwd4", passwd},
      {"TonerSaveMode", {"OFF", "ON"}},
      {"ImprovePrintOutput", {"None", "ReducePaperCurl", "ImproveTonerFixing"}},
      {"PrintDensity", {"-3", "-2", "-1", "0", "1", "2", "3"}},
      {"Sleep", {"PrinterDefault", "2minutes", "5minutes", "10minutes", "30minutes"}},
      {"QuiteMode", {"OFF", "ON"}},
      {"PageSize", {"Custom"}},
  };
  // The sizes are appended to the last entry of the array, so PageSize has to stay last; an option
  // added after it would receive the sizes instead.
  for (const std::string_view size : krv::filter::knownPageSizes())
    options[std::size(options) - 1].choices.emplace_back(size);
  // This checks one direction only: a choice that the PPD has beyond these lists passes here. The
  // exact number of choices is checked by the table tests further down.
  for (const Option& o : options) {
    ppd_option_t* option = ppdFindOption(p.ppd, o.keyword);
    ASSERT_NE(option, nullptr) << o.keyword;
    for (const std::string& c : o.choices) EXPECT_NE(ppdFindChoice(option, c.c_str()), nullptr) << o.keyword << " " << c;
  }
}

TEST_P(PpdFile, DefaultsAreTheFiltersDefaults) {
  Ppd p(GetParam().file);
  ASSERT_NE(p.ppd, nullptr);
  ppdMarkDefaults(p.ppd);
  // A default-constructed settings object carries the filter's own defaults, so changing a default
  // on one side alone fails here.
  const krv::filter::PpdSettings d;
  EXPECT_EQ(p.marked("PageSize"), d.pageSize);
  EXPECT_EQ(p.marked("MediaType"), d.mediaType);
  EXPECT_EQ(p.marked("InputSlot"), d.inputSlot);
  EXPECT_EQ(p.marked("Duplex"), d.duplex);
  EXPECT_EQ(p.marked("Resolution"), d.resolution);
  EXPECT_EQ(p.marked("TonerSaveMode"), d.tonerSaveMode);
  EXPECT_EQ(p.marked("ImprovePrintOutput"), d.improvePrintOutput);
  EXPECT_EQ(p.marked("PrintDensity"), d.printDensity);
  EXPECT_EQ(p.marked("Sleep"), d.sleep);
  EXPECT_EQ(p.marked("QuiteMode"), d.quiteMode);
  for (const char* pw : {"Passwd1", "Passwd2", "Passwd3", "Passwd4"}) EXPECT_STREQ(p.marked(pw), "False");
}

TEST_P(PpdFile, TakesPostScriptAndPdfIntoTheFilter) {
  Ppd p(GetParam().file);
  ASSERT_NE(p.ppd, nullptr);
  // Has to be an ASSERT, since the next two lines index the filter array. They also fix the order:
  // PostScript first, PDF second.
  ASSERT_EQ(p.ppd->num_filters, 2);
  EXPECT_STREQ(p.ppd->filters[0], GetParam().postscriptFilter);
  EXPECT_STREQ(p.ppd->filters[1], GetParam().pdfFilter);
}

TEST_P(PpdFile, JobOptionsMarkTheChoicesTheFilterReads) {
  Ppd p(GetParam().file);
  ASSERT_NE(p.ppd, nullptr);
  // Defaults go first, then the job's options over them. An option the job leaves out keeps its
  // default, which Passwd2 shows: it stays "False" between the set Passwd1 and Passwd3.
  ppdMarkDefaults(p.ppd);
  cups_option_t* parsed = nullptr;
  // Parsing starts from zero options and a null array, which libcups allocates and cupsFreeOptions
  // releases. The marks live in the PPD's own choices, so they can be read after the array is
  // gone. "Custom.200x300" marks the choice "Custom"; the dimensions are not part of the choice's
  // keyword.
  const int n = cupsParseOptions(
      "PageSize=Custom.200x300 Duplex=DuplexTumble Passwd1=1 Passwd3=3 PrintDensity=-2 Sleep=5minutes", 0, &parsed);
  cupsMarkOptions(p.ppd, n, parsed);
  cupsFreeOptions(n, parsed);
  EXPECT_STREQ(p.marked("PageSize"), "Custom");
  EXPECT_STREQ(p.marked("Duplex"), "DuplexTumble");
  EXPECT_STREQ(p.marked("Passwd1"), "1");
  EXPECT_STREQ(p.marked("Passwd2"), "False");
  EXPECT_STREQ(p.marked("Passwd3"), "3");
  EXPECT_STREQ(p.marked("PrintDensity"), "-2");
  EXPECT_STREQ(p.marked("Sleep"), "5minutes");
}

// Run with LANG=zh_CN.UTF-8 (see CMakeLists.txt): libcups picks the
// translations of the desktop's language when it opens the PPD.
TEST_P(PpdFile, ChineseDesktopShowsChineseTexts) {
  const char* lang = std::getenv("LANG");
  if (lang == nullptr || std::strncmp(lang, "zh_CN", 5) != 0) GTEST_SKIP() << "needs LANG=zh_CN.UTF-8";
  Ppd p(GetParam().file);
  ASSERT_NE(p.ppd, nullptr);
  // Replaces the texts inside the opened PPD with the translated ones, so it has to come before
  // any text is compared. Keywords stay as they are, and lookups by them still work.
  ppdLocalize(p.ppd);
  struct Text {
    const char* option;
    const char* choice;  // nullptr: the option's own text
    const char* text;
  } texts[] = {
      {"PageSize", nullptr, "纸张大小"},     {"PageSize", "Letter", "信纸"},
      {"MediaType", nullptr, "纸张类型"},    {"MediaType", "PLAIN", "普通纸"},
      {"InputSlot", nullptr, "纸张来源"},    {"InputSlot", "AUTO", "自动选择"},
      {"Duplex", nullptr, "双面打印"},       {"Duplex", "DuplexTumble", "短边翻转"},
      {"Resolution", nullptr, "分辨率"},     {"Passwd1", nullptr, "密码第 1 位"},
      {"Passwd4", "False", "不设置"},        {"TonerSaveMode", "ON", "开"},
      {"ImprovePrintOutput", nullptr, "改善打印输出"}, {"PrintDensity", nullptr, "打印浓度"},
      {"Sleep", "2minutes", "2 分钟"},       {"QuiteMode", nullptr, "静音模式"},
  };
  for (const Text& t : texts) {
    ppd_option_t* option = ppdFindOption(p.ppd, t.option);
    ASSERT_NE(option, nullptr) << t.option;
    if (t.choice == nullptr) {
      EXPECT_STREQ(option->text, t.text) << t.option;
    } else {
      ppd_choice_t* choice = ppdFindChoice(option, t.choice);
      ASSERT_NE(choice, nullptr) << t.option << " " << t.choice;
      EXPECT_STREQ(choice->text, t.text) << t.option << " " << t.choice;
    }
  }
}

// Every row of the option tables, as libcups reads the PPD: each size with
// its points, printable area and texts, each option with its default, texts
// and exactly the table's choices.
TEST_P(PpdFile, OffersEverySizeOfTheTableWithItsPoints) {
  Ppd p(GetParam().file);
  ASSERT_NE(p.ppd, nullptr);
  ppdLocalize(p.ppd);
  // Both keywords have to offer the same sizes and share one default.
  for (const char* keyword : {"PageSize", "PageRegion"}) {
    ppd_option_t* option = ppdFindOption(p.ppd, keyword);
    ASSERT_NE(option, nullptr) << keyword;
    // libcups adds the custom size as a choice of its own.
    EXPECT_EQ(static_cast<std::size_t>(option->num_choices), std::size(krv::options::kMediaSizes) + 1) << keyword;
    EXPECT_NE(ppdFindChoice(option, std::string(krv::options::kCustomKeyword).c_str()), nullptr) << keyword;
    EXPECT_EQ(option->defchoice, krv::options::kPageSize.defaultChoice) << keyword;
  }
  for (const krv::options::MediaSize& m : krv::options::kMediaSizes) {
    const std::string keyword(m.keyword);
    SCOPED_TRACE(keyword);
    const ppd_size_t* size = ppdPageSize(p.ppd, keyword.c_str());
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->width, m.widthPt);
    EXPECT_EQ(size->length, m.heightPt);
    EXPECT_EQ(size->left, krv::options::kMarginPt);
    EXPECT_EQ(size->bottom, krv::options::kMarginPt);
    // Right and top are measured from the lower left corner of the sheet, not from the opposite
    // edges. A sheet 600 points wide with a margin of 12 would have left 12 and right 588.
    EXPECT_EQ(size->right, m.widthPt - krv::options::kMarginPt);
    EXPECT_EQ(size->top, m.heightPt - krv::options::kMarginPt);
    const ppd_choice_t* choice = ppdFindChoice(ppdFindOption(p.ppd, "PageSize"), keyword.c_str());
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->text, chineseDesktop() ? m.zhText : m.text);
    EXPECT_NE(ppdFindChoice(ppdFindOption(p.ppd, "PageRegion"), keyword.c_str()), nullptr);
  }
  // Index 0 is the width and index 1 the length. One minimum serves both, while the maxima differ.
  EXPECT_EQ(p.ppd->custom_min[0], krv::options::kCustomMinPt);
  EXPECT_EQ(p.ppd->custom_min[1], krv::options::kCustomMinPt);
  EXPECT_EQ(p.ppd->custom_max[0], krv::options::kCustomMaxWidthPt);
  EXPECT_EQ(p.ppd->custom_max[1], krv::options::kCustomMaxHeightPt);
}

TEST_P(PpdFile, OffersEveryOptionOfTheTableWithItsChoices) {
  Ppd p(GetParam().file);
  ASSERT_NE(p.ppd, nullptr);
  ppdLocalize(p.ppd);
  const bool chinese = chineseDesktop();
  // Grows by one for each table option found and is compared at the end with the number of options
  // in the PPD's groups. With 10 options in the table, the PPD has to hold 12; a thirteenth that
  // the table lacks fails the test.
  std::size_t options = 2;  // PageSize and PageRegion
  for (const krv::options::OptionGroup& g : krv::options::kOptionGroups) {
    for (std::size_t i = 0; i < g.count; ++i) {
      const krv::options::Option& o = *g.first[i];
      const std::string keyword(o.keyword);
      SCOPED_TRACE(keyword);
      ppd_option_t* option = ppdFindOption(p.ppd, keyword.c_str());
      ASSERT_NE(option, nullptr);
      ++options;
      EXPECT_EQ(option->defchoice, o.defaultChoice);
      EXPECT_EQ(option->text, chinese ? o.zhText : o.text);
      // An equal count, together with finding each table choice below, rules out extra choices in
      // the PPD.
      EXPECT_EQ(static_cast<std::size_t>(option->num_choices), o.choices.size());
      for (const krv::options::Choice& c : o.choices) {
        const ppd_choice_t* choice = ppdFindChoice(option, std::string(c.keyword).c_str());
        ASSERT_NE(choice, nullptr) << c.keyword;
        EXPECT_EQ(choice->text, chinese ? c.zhText : c.text) << c.keyword;
      }
    }
  }
  int inPpd = 0;
  for (int i = 0; i < p.ppd->num_groups; ++i) inPpd += p.ppd->groups[i].num_options;
  EXPECT_EQ(static_cast<std::size_t>(inPpd), options);
}

// The generator turns the row's name into the suffix, as in
// Queues/PpdFile.DefaultsAreTheFiltersDefaults/usb. GoogleTest needs these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Queues, PpdFile, ::testing::ValuesIn(kQueues),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
