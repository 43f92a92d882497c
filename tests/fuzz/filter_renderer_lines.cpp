// What the renderer writes on its standard error (its messages, and whatever
// the document prints), one line at a time, as the filter reports it: one
// debug line, and for an interpreter or PDF reader error one error the user
// may see.
// Nothing of it can start a line cupsd acts on (STATE:, ATTR:, PPD:), and no
// line outgrows what cupsd keeps of a message.
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "print_job.h"

namespace {

// The text as the CUPS front end writes it: its prefix, then one line.
void checkOneLine(const std::string& text, std::string_view prefix) {
  const std::string line = std::string(prefix) + text + "\n";
  KRV_FUZZ_CHECK(line.size() <= 2047, "within what cupsd keeps of a message");
  for (const char c : text) KRV_FUZZ_CHECK(!krv::fuzz::isControl(static_cast<unsigned char>(c)), "no control byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkOneLine(krv::job::rendererDebugText(text), "DEBUG:");
  const std::string error = krv::job::rendererErrorText(text);
  if (text.substr(0, 7) == "Error: ") {
    checkOneLine(error, "ERROR:");
    KRV_FUZZ_CHECK(error.rfind("PostScript error: ", 0) == 0, "said to be the interpreter's");
  } else {
    KRV_FUZZ_CHECK(error.empty(), "an error only for the interpreter's error report");
  }
  const std::string pdfError = krv::job::rendererPdfErrorText(text);
  const std::size_t start = text.find_first_not_of(' ');
  if (start != std::string_view::npos && text.substr(start, 12) == "**** Error: ") {
    checkOneLine(pdfError, "ERROR:");
    KRV_FUZZ_CHECK(pdfError.rfind("PDF error: ", 0) == 0, "said to be the PDF reader's");
  } else {
    KRV_FUZZ_CHECK(pdfError.empty(), "an error only for the PDF reader's error report");
  }
  return 0;
}
