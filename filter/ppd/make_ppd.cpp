// Writes the PPD of one queue from the printer's option tables
// (printer/print_options.h): make_ppd usb|net OUTPUT. The build makes both
// queues' PPDs with it, so they offer the same choices; they differ only in
// the queue's names and filter.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "print_options.h"

namespace {

using namespace krv::options;

// What tells the two queues' PPDs apart; the rest of the text comes from shared tables and
// literals. The views must point at text that outlives them, as the literals below do.
struct Queue {
  std::string_view name;        // "KRV610MX"
  std::string_view filter;      // "pstopxl_610mx"
  std::string_view pcFileName;  // 8.3 name
};

constexpr Queue kUsb{"KRV610MX", "pstopxl_610mx", "krv610mx.ppd"};
// Eight characters before the dot leave no room for "-net", so the last letter sets this file name
// apart from the USB one.
constexpr Queue kNet{"KRV610MX-net", "pstopxl_610mx_net", "krv610mn.ppd"};

// Collects the whole PPD in memory, so that main opens the output only once the text is complete.
class Ppd {
 public:
  void line(std::string_view text) { out_.append(text).push_back('\n'); }
  // Parts are appended as they are, with no separator and no quoting, so spaces and PPD quotes
  // belong in the arguments. Numbers must go through num() first: string append takes no int.
  template <typename... Parts>
  void line(std::string_view first, const Parts&... rest) {
    out_.append(first);
    (out_.append(rest), ...);
    out_.push_back('\n');
  }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

std::string num(int value) { return std::to_string(value); }

void header(Ppd& p, const Queue& q) {
  p.line("*PPD-Adobe: \"4.3\"");
  p.line("*% PPD of the ", q.name, " queue. The filter ", q.filter, " renders the job and reads");
  p.line("*% these option and choice keywords; the display texts come in English and");
  p.line("*% Simplified Chinese (zh_CN).");
  p.line("*FormatVersion: \"4.3\"");
  p.line("*FileVersion: \"1.0\"");
  p.line("*LanguageVersion: English");
  p.line("*LanguageEncoding: ISOLatin1");
  p.line("*cupsLanguages: \"zh_CN\"");
  p.line("*PCFileName: \"", q.pcFileName, "\"");
  p.line("*Manufacturer: \"VESK\"");
  p.line("*Product: \"(KRV610MX)\"");
  p.line("*ModelName: \"VESK ", q.name, "\"");
  p.line("*ShortNickName: \"VESK ", q.name, "\"");
  p.line("*NickName: \"VESK ", q.name, "\"");
  p.line("*zh_CN.Translation ModelName/VESK ", q.name, " 黑白激光打印机: \"\"");
  p.line("*PSVersion: \"(3010.000) 0\"");
  p.line("*LanguageLevel: \"3\"");
  p.line("*ColorDevice: False");
  p.line("*DefaultColorSpace: Gray");
  p.line("*FileSystem: False");
  p.line("*Throughput: \"30\"");
  p.line("*LandscapeOrientation: Plus90");
  p.line("*TTRasterizer: Type42");
  p.line("*cupsVersion: 2.4");
  // CUPS then leaves the copies to the filters, so each one passes as pages of its own; the "PAGE:
  // n 1" lines count on that.
  p.line("*cupsManualCopies: True");
  p.line("*% PostScript keeps its pstops chain; PDF, as pdftopdf leaves it (page ranges,");
  p.line("*% n-up and copies applied), goes to the same filter without a conversion to");
  p.line("*% PostScript. The cost of the PDF line keeps PostScript off the way through");
  p.line("*% gstopdf and pdftopdf (0 + 66 + 50 against pstops 66 + 0).");
  p.line("*cupsFilter: \"application/vnd.cups-postscript 0 ", q.filter, "\"");
  // The detour costs 0 + 66 + 50 = 116 against 66 for pstops. With 0 here instead of 50 both ways
  // would cost 66, and PostScript would no longer be held to pstops.
  p.line("*cupsFilter: \"application/vnd.cups-pdf 50 ", q.filter, "\"");
}

// Leaves the block open: the caller writes the choices and then *CloseUI with the same keyword.
// The default has to be one of those choices.
void openUi(Ppd& p, const Option& o) {
  p.line("*OpenUI *", o.keyword, "/", o.text, ": PickOne");
  p.line("*OrderDependency: ", num(o.order), " AnySetup *", o.keyword);
  p.line("*Default", o.keyword, ": ", o.defaultChoice);
  p.line("*zh_CN.Translation ", o.keyword, "/", o.zhText, ": \"\"");
}

// One choice line of a size-keyed keyword and its Chinese twin.
void sizeLine(Ppd& p, std::string_view keyword, const MediaSize& m, const std::string& value) {
  p.line("*", keyword, " ", m.keyword, "/", m.text, ": \"", value, "\"");
  // The value stays empty because a translation line carries only display text; the code to run
  // stands in the line above.
  p.line("*zh_CN.", keyword, " ", m.keyword, "/", m.zhText, ": \"\"");
}

// A size of 595 by 842 points gives "<</PageSize[595 842]/ImagingBBox null>>setpagedevice". The
// null box means that no part of the page is declared free of marks.
std::string setPageDevice(const MediaSize& m) {
  return "<</PageSize[" + num(m.widthPt) + " " + num(m.heightPt) + "]/ImagingBBox null>>setpagedevice";
}

void pageSizeOption(Ppd& p, const Option& o) {
  openUi(p, o);
  for (const MediaSize& m : kMediaSizes) sizeLine(p, o.keyword, m, setPageDevice(m));
  p.line("*CloseUI: *", o.keyword);
  p.line("");
}

void pageSizes(Ppd& p) {
  pageSizeOption(p, kPageSize);
  pageSizeOption(p, kPageRegion);
  p.line("*DefaultImageableArea: ", kPageSize.defaultChoice);
  // Left, bottom, right and top edge, measured from the lower left corner. With a margin of 12, a
  // 595 by 842 page would give "12 12 583 830".
  for (const MediaSize& m : kMediaSizes)
    sizeLine(p, "ImageableArea", m,
             num(kMarginPt) + " " + num(kMarginPt) + " " + num(m.widthPt - kMarginPt) + " " +
                 num(m.heightPt - kMarginPt));
  p.line("");
  p.line("*DefaultPaperDimension: ", kPageSize.defaultChoice);
  for (const MediaSize& m : kMediaSizes) sizeLine(p, "PaperDimension", m, num(m.widthPt) + " " + num(m.heightPt));
  p.line("");
  const std::string margin = num(kMarginPt);
  p.line("*VariablePaperSize: True");
  p.line("*HWMargins: ", margin, " ", margin, " ", margin, " ", margin);
  p.line("*MaxMediaWidth: \"", num(kCustomMaxWidthPt), "\"");
  p.line("*MaxMediaHeight: \"", num(kCustomMaxHeightPt), "\"");
  // CUPS puts the five parameters on the stack in the order numbered below. The pops drop
  // orientation and both offsets, leaving width and height; "5 -2 roll" then lifts those two over
  // the dictionary mark, the key and the array mark into the brackets.
  p.line("*CustomPageSize True/", kCustomText,
         ": \"pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice\"");
  p.line("*zh_CN.CustomPageSize True/", kCustomZhText, ": \"\"");
  p.line("*ParamCustomPageSize Width: 1 points ", num(kCustomMinPt), " ", num(kCustomMaxWidthPt));
  p.line("*ParamCustomPageSize Height: 2 points ", num(kCustomMinPt), " ", num(kCustomMaxHeightPt));
  // Offsets and orientation are pinned to 0 by equal limits, yet must stay declared: the code
  // above pops three values.
  p.line("*ParamCustomPageSize WidthOffset: 3 points 0 0");
  p.line("*ParamCustomPageSize HeightOffset: 4 points 0 0");
  p.line("*ParamCustomPageSize Orientation: 5 int 0 0");
  p.line("*zh_CN.ParamCustomPageSize Width/宽度: \"\"");
  p.line("*zh_CN.ParamCustomPageSize Height/高度: \"\"");
  p.line("*zh_CN.ParamCustomPageSize WidthOffset/宽度偏移: \"\"");
  p.line("*zh_CN.ParamCustomPageSize HeightOffset/高度偏移: \"\"");
  p.line("*zh_CN.ParamCustomPageSize Orientation/方向: \"\"");
  p.line("");
}

// Choices carry no PostScript code; the filter acts on their keywords.
void option(Ppd& p, const Option& o) {
  openUi(p, o);
  for (const Choice& c : o.choices) {
    p.line("*", o.keyword, " ", c.keyword, "/", c.text, ": \"\"");
    p.line("*zh_CN.", o.keyword, " ", c.keyword, "/", c.zhText, ": \"\"");
  }
  p.line("*CloseUI: *", o.keyword);
  p.line("");
}

std::string ppdText(const Queue& q) {
  Ppd p;
  header(p, q);
  for (const OptionGroup& g : kOptionGroups) {
    p.line("");
    p.line("*OpenGroup: ", g.keyword, "/", g.text);
    p.line("*zh_CN.Translation ", g.keyword, "/", g.zhText, ": \"\"");
    // Sizes come from the flag, ahead of the listed options; listing them in g.first as well would
    // write them twice.
    if (g.pageSizes) pageSizes(p);
    for (std::size_t i = 0; i < g.count; ++i) option(p, *g.first[i]);
    p.line("*CloseGroup: ", g.keyword);
  }
  p.line("");
  p.line("*% End of ", q.name, " PPD");
  return p.text();
}

}  // namespace

int main(int argc, char** argv) {
  // With a wrong argument count the name stays empty, fails the test below and leaves argv[1]
  // unread.
  const std::string_view build = argc == 3 ? argv[1] : "";
  if (build != "usb" && build != "net") {
    std::cerr << "usage: make_ppd usb|net OUTPUT\n";
    return 2;
  }
  const std::string text = ppdText(build == "usb" ? kUsb : kNet);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a full disk may show only now. The test comes after it and also
  // catches a failed open, whose error state persists.
  out.close();
  if (!out) {
    std::cerr << "make_ppd: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
