// The maintenance report's toner level. A level the monitor takes as known
// is a percentage from 1 to 100; the level is that of the last toner field.
#include <QString>

#include "fuzz_input.h"
#include "printer_replies.h"

using namespace krv::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
  const QList<TonerPiece> pieces = tonerPieces(reply);
  KRV_FUZZ_CHECK(pieces.size() == reply.count(QLatin1Char('"')) + 1, "one piece between quotes");
  const std::optional<int> level = lastTonerLevel(pieces);
  KRV_FUZZ_CHECK(level.has_value() == reply.contains(QLatin1String("81,01,04")), "a level from a toner field");
  if (level && isKnownTonerLevel(*level)) KRV_FUZZ_CHECK(*level >= 1 && *level <= 100, "known level is a percentage");
  return 0;
}
