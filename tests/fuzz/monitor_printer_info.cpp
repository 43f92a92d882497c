// The filter's printerInfo file ("key:value;" lines) as the job settings
// panel reads it. Every value is a line's piece (no line break), and the
// texts shown for it come from the panel's tables or are the value itself.
#include <QByteArray>
#include <QStringList>
#include <QTextStream>

#include "fuzz_input.h"
#include "recorded_settings.h"

using namespace krv::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
  QTextStream in(&bytes, QIODevice::ReadOnly | QIODevice::Text);
  QStringList lines;
  while (!in.atEnd()) lines << in.readLine();
  const RecordedSettings s = parseRecordedSettings(lines);
  for (const QString* value : {&s.resolution, &s.papersize, &s.inputslot, &s.mediatype, &s.duplex})
    KRV_FUZZ_CHECK(!value->contains(QLatin1Char('\n')) && !value->contains(QLatin1Char(':')),
                   "a value is one piece of one line");
  const RecordedSettingsTexts t = describeRecordedSettings(s);
  KRV_FUZZ_CHECK(t.resolution == s.resolution || t.resolution == QLatin1String("HQ1200dpi"),
                 "the resolution shows as it is read");
  return 0;
}
