// The netIpInfo file as the network monitor reads the printer's address
// from it. The address is one line of the file (or empty for an empty file).
#include <QString>

#include "fuzz_input.h"
#include "printer_replies.h"
#include "record_file.h"

using namespace krv::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static krv::fuzz::RecordFile file("netIpInfo");
  const QString address = readAddressFile(file.write(data, size));
  KRV_FUZZ_CHECK(!address.contains(QLatin1Char('\n')), "one line");
  if (size == 0) KRV_FUZZ_CHECK(address.isEmpty(), "an empty file gives no address");
  return 0;
}
