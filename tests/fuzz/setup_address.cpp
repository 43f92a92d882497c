// The three texts a user types into the address window (address, subnet
// mask, gateway) through the checks and the conversions to the printer's
// 12-byte record. Texts that pass the checks become a record that the
// address query accepts and that reads back as the same numbers.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "fuzz_input.h"
#include "address.h"

using krv::fuzz::Input;

namespace {

QString text(std::string_view field) { return QString::fromUtf8(field.data(), int(field.size())); }

// The dotted numbers of a text that passed checkIp.
QList<int> numbers(const QString& dotted) {
  QList<int> out;
  for (const QString& part : dotted.split(QLatin1Char('.'))) out << part.toInt();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const QString address = text(in.field());
  const QString mask = text(in.field());
  const QString gateway = text(in.field());

  const QString problem = krv::setup::settingsProblem(address, mask, gateway);
  const bool allPass = krv::setup::checkIp(address) && krv::setup::checkIp(mask) && krv::setup::checkIp(gateway);
  KRV_FUZZ_CHECK(problem.isEmpty() == allPass, "a status exactly when a text fails");

  // Conversions the window runs on what it has, whatever it is.
  krv::setup::StringToIpString(address, mask, gateway);
  const QByteArray bytes = krv::setup::HexStrToByteArray(address);
  KRV_FUZZ_CHECK(bytes.size() <= 12, "at most twelve bytes from hex text");
  for (const QChar c : address) {
    const int v = krv::setup::ConvertHexChar(c);
    KRV_FUZZ_CHECK(v >= -1 && v <= 15, "a hex digit's value or -1");
  }

  if (!allPass) return 0;
  for (const QString* t : {&address, &mask, &gateway}) {
    const QString canonical = krv::setup::canonicalAddress(*t);
    KRV_FUZZ_CHECK(krv::setup::checkIp(canonical), "the dotted-decimal form passes the check");
    KRV_FUZZ_CHECK(numbers(canonical) == numbers(*t), "the dotted-decimal form keeps the numbers");
    KRV_FUZZ_CHECK(krv::setup::canonicalAddress(canonical) == canonical, "the dotted-decimal form is stable");
  }
  for (const QString* t : {&address, &mask, &gateway})
    KRV_FUZZ_CHECK(krv::setup::StringToHenStr(*t).size() == 8, "two hex digits per part");
  const QByteArray record = krv::setup::textsToRecord(address, mask, gateway);
  KRV_FUZZ_CHECK(record.size() == 12, "a whole record");
  KRV_FUZZ_CHECK(krv::setup::HexToStr(record).size() == 35, "twelve hex pairs");
  const krv::setup::AddressTexts back = krv::setup::recordToTexts(record);
  KRV_FUZZ_CHECK(numbers(back.address) == numbers(address), "the address reads back");
  KRV_FUZZ_CHECK(numbers(back.mask) == numbers(mask), "the mask reads back");
  KRV_FUZZ_CHECK(numbers(back.gateway) == numbers(gateway), "the gateway reads back");
  return 0;
}
