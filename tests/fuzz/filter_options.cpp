// The job's options text as cupsd passes it in argv[5], with the custom page
// size word in it ("PageSize=Custom.WxH"), and the page size keyword. The
// filter reads the PageSize option as libcups does (cupsParseOptions, which
// also marks the PPD choices); every text gives renderer arguments the
// interpreter can take: one of the three resolutions, a geometry of positive
// sizes within the largest page, and developer notes that are single DEBUG:
// lines.
#include <cups/cups.h>

#include <cstdio>
#include <optional>
#include <string>

#include "filter_core.h"
#include "fuzz_input.h"

using namespace krv::filter;
using krv::fuzz::Input;

namespace {

const char* const kPageSizes[] = {"Custom", "Custom", "A4", "Letter", "A5L", "CUSTOM2", "A3", ""};
const char* const kResolutions[] = {"300dpi", "600dpi", "1200dpi", "2400dpi", "720dpi"};

// 200 inches at 1200 dpi, and a little for the factors' rounding.
constexpr long kLargestSide = 240100;

void checkGeometry(const std::string& arg) {
  long w = 0;
  long h = 0;
  char tail = 0;
  KRV_FUZZ_CHECK(std::sscanf(arg.c_str(), "-g%ldx%ld%c", &w, &h, &tail) == 2, "geometry is -gWxH");
  KRV_FUZZ_CHECK(w >= 1 && h >= 1 && w <= kLargestSide && h <= kLargestSide, "geometry within the largest page");
}

// The PageSize option as libcups parses the options text.
std::optional<std::string> cupsPageSize(const std::string& options) {
  cups_option_t* parsed = nullptr;
  const int count = cupsParseOptions(options.c_str(), 0, &parsed);
  const char* value = cupsGetOption("PageSize", count, parsed);
  std::optional<std::string> out;
  if (value != nullptr) out = value;
  cupsFreeOptions(count, parsed);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  PpdSettings s;
  s.pageSize = in.pick(kPageSizes);
  s.resolution = in.pick(kResolutions);
  const std::string options(in.rest());

  // libcups stops at the first zero byte, as argv[5] does.
  const std::string cText = options.substr(0, options.find('\0'));
  KRV_FUZZ_CHECK(optionValue(cText, "PageSize") == cupsPageSize(cText), "PageSize read as libcups reads it");
  // Where libcups sees a custom PageSize (and so marks the PPD's Custom
  // choice), the filter renders the size libcups sees. Elsewhere the choice
  // is not Custom and the filter never asks for the size.
  const std::optional<std::string> cupsValue = cupsPageSize(cText);
  if (cupsValue && cupsValue->compare(0, 7, "Custom.") == 0) {
    const std::optional<std::string> word = customSizeWord(cText);
    KRV_FUZZ_CHECK(word && *word == cupsValue->substr(7), "the custom size word libcups sees");
  }

  const RenderChoice c = chooseRender(s, options);
  KRV_FUZZ_CHECK(c.resolutionArg == "-r300x300" || c.resolutionArg == "-r600x600" ||
                     c.resolutionArg == "-r1200x1200",
                 "a resolution the interpreter renders");
  checkGeometry(c.geometryArg);
  for (const std::string& note : c.notes) {
    KRV_FUZZ_CHECK(!note.empty() && note.find('\n') == std::string::npos, "note is one line");
  }
  for (const std::string& arg : rendererArgs(c)) {
    KRV_FUZZ_CHECK(!arg.empty() && arg.find('\0') == std::string::npos, "renderer argument is a word");
  }

  Geometry g;
  for (const int dpi : {300, 600, 1200}) {
    if (customGeometry(options, dpi, g)) {
      KRV_FUZZ_CHECK(g.width >= 1 && g.height >= 1 && g.width <= kLargestSide && g.height <= kLargestSide,
                     "custom size within the largest page");
    }
  }
  return 0;
}
