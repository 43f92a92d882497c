// A network client's job attributes as the printer application takes them:
// whatever strings and numbers arrive, the job settings are PPD keywords
// (no client text reaches the PJL header), the options text is one line of
// plain words, and a PIN is present only as four digits.
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "ipp_job.h"

namespace {

bool keywordText(std::string_view s) {
  for (const char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return !s.empty();
}

int number(krv::fuzz::Input& in) {
  int v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | in.byte();
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  krv::fuzz::Input in(data, size);
  krv::app::IppJob job;
  job.media = std::string(in.field());
  job.source = std::string(in.field());
  job.type = std::string(in.field());
  job.sides = std::string(in.field());
  job.quality = std::string(in.field());
  job.sleep = std::string(in.field());
  job.printOutput = std::string(in.field());
  job.quietMode = std::string(in.field());
  job.password = std::string(in.field());
  job.hasPassword = (in.byte() & 1) != 0;
  job.widthHmm = number(in);
  job.lengthHmm = number(in);
  job.resolution = number(in);
  job.darkness = number(in);

  const krv::app::PpdJob app = krv::app::ppdJobOf(job);
  const krv::filter::PpdSettings& s = app.settings;
  for (const std::string* f : {&s.pageSize, &s.mediaType, &s.inputSlot, &s.duplex, &s.resolution, &s.tonerSaveMode,
                               &s.improvePrintOutput, &s.printDensity, &s.sleep, &s.quiteMode})
    KRV_FUZZ_CHECK(keywordText(*f), "every setting a keyword");
  for (const char c : app.optionsText)
    KRV_FUZZ_CHECK(!krv::fuzz::isControl(static_cast<unsigned char>(c)), "the options text one line");
  if (app.pin.state == krv::filter::PinState::Present) {
    KRV_FUZZ_CHECK(app.pin.text.size() == 4, "four PIN digits");
    for (const char c : app.pin.text) KRV_FUZZ_CHECK(c >= '0' && c <= '9', "PIN digits");
  }
  KRV_FUZZ_CHECK(krv::app::mediaSourceOf(s.inputSlot) >= 0, "a media source for the tray");
  return 0;
}
