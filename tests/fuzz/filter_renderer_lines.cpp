// What the renderer writes on its standard error (its messages, and whatever
// the document prints), one line at a time, as the filter reports it: one
// DEBUG line, and for an interpreter or PDF reader error one ERROR line the
// user may see.
// Nothing of it can start a line cupsd acts on (STATE:, ATTR:, PPD:), and no
// line outgrows what cupsd keeps of a message.
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "print_job.h"

namespace {

void checkOneLine(const std::string& line, std::string_view prefix) {
  KRV_FUZZ_CHECK(line.compare(0, prefix.size(), prefix) == 0, "the line's own prefix");
  KRV_FUZZ_CHECK(line.size() <= 2047, "within what cupsd keeps of a message");
  KRV_FUZZ_CHECK(line.back() == '\n', "ends its line");
  for (std::size_t i = 0; i + 1 < line.size(); ++i)
    KRV_FUZZ_CHECK(!krv::fuzz::isControl(static_cast<unsigned char>(line[i])), "no control byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkOneLine(krv::job::rendererDebugLine(text), "DEBUG:");
  const std::string error = krv::job::rendererErrorLine(text);
  if (text.substr(0, 7) == "Error: ") {
    checkOneLine(error, "ERROR:");
  } else {
    KRV_FUZZ_CHECK(error.empty(), "an ERROR line only for the interpreter's error report");
  }
  const std::string pdfError = krv::job::rendererPdfErrorLine(text);
  const std::size_t start = text.find_first_not_of(' ');
  if (start != std::string_view::npos && text.substr(start, 12) == "**** Error: ") {
    checkOneLine(pdfError, "ERROR:");
  } else {
    KRV_FUZZ_CHECK(pdfError.empty(), "an ERROR line only for the PDF reader's error report");
  }
  return 0;
}
