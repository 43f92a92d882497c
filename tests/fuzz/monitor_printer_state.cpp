// The filter's printerState file as the USB monitor reads it: half-written,
// empty or foreign. The status line it gives is empty or one whole line of
// the file that holds a code.
#include <QString>

#include "fuzz_input.h"
#include "printer_replies.h"
#include "record_file.h"

using namespace krv::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static krv::fuzz::RecordFile file("printerState");
  const QString line = readStatusFile(file.write(data, size));
  if (!line.isEmpty()) {
    KRV_FUZZ_CHECK(line.contains(QLatin1String("CODE=")), "a status line holds a code");
    KRV_FUZZ_CHECK(!line.contains(QLatin1Char('\n')), "one line");
  }
  return 0;
}
