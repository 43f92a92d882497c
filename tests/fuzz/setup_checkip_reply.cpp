// What the printer answers to the address query ("CheckIP?"). A reply the
// window accepts fills the three fields with texts that pass its own checks,
// so a record read from the printer can be sent back unchanged.
#include <QByteArray>

#include "fuzz_input.h"
#include "address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray reply(reinterpret_cast<const char*>(data), int(size));
  krv::setup::ByteArrayToHexStr(reply);
  const krv::setup::AddressTexts texts = krv::setup::recordToTexts(reply);
  if (!krv::setup::isAddressReply(reply)) return 0;
  KRV_FUZZ_CHECK(krv::setup::checkIp(texts.address), "the address passes the window's check");
  KRV_FUZZ_CHECK(krv::setup::checkIp(texts.mask), "the mask passes the window's check");
  KRV_FUZZ_CHECK(krv::setup::checkIp(texts.gateway), "the gateway passes the window's check");
  KRV_FUZZ_CHECK(krv::setup::canonicalAddress(texts.address) == texts.address, "shown in dotted-decimal form");
  KRV_FUZZ_CHECK(krv::setup::textsToRecord(texts.address, texts.mask, texts.gateway) == reply,
                 "the record goes back unchanged");
  return 0;
}
