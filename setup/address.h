// The address window's rules in its own types: the Qt face of the address
// rules (address_rules.h), which hold the checks and conversions. Qt Core
// only: nothing here touches a window, the USB link or a file.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include "address_rules.h"

namespace krv::setup {

// Results of one query exchange that are no reply from the printer.
using krv::address::kReadError;
using krv::address::kSendError;

// One dotted field: four parts of one to three decimal digits, each at most 255.
bool checkIp(const QString &text);

// The dotted-decimal form of a text that passed checkIp: each part's value
// without leading zeros ("010.1.1.08" gives 10.1.1.8), as the printer takes
// it. Shown, sent, recorded and put into the queue's URI in this form only,
// since CUPS and Qt read a leading 0 as octal and "08" not as a number.
QString canonicalAddress(const QString &text);

// Each byte as two lowercase hex digits, bytes separated by one space.
QString HexToStr(const QByteArray &bytes);
// Each dotted part's value in lowercase hex, an odd length padded with "0".
QString StringToHenStr(const QString &text);
// The value of a hex digit, -1 for any other character.
int ConvertHexChar(QChar c);
// Pairs of hex digits (spaces skipped) as bytes, from the first 24 characters.
QByteArray HexStrToByteArray(const QString &text);
// The bytes up to the first NUL as text, in pairs of characters.
QString ByteArrayToHexStr(const QByteArray &bytes);
// The UTF-8 bytes of every dotted part of the three texts, without dots.
QByteArray StringToIpString(const QString &address, const QString &mask, const QString &gateway);

// The three dotted texts of an address record (HexToStr, then each part in
// decimal, four parts to a field, the rest to the gateway).
struct AddressTexts {
    QString address;
    QString mask;
    QString gateway;
};
AddressTexts recordToTexts(const QByteArray &reply);
// The 12-byte record for three texts that passed checkIp.
QByteArray textsToRecord(const QString &address, const QString &mask, const QString &gateway);
// A reply that the address query accepts: 12 bytes, no error text.
bool isAddressReply(const QByteArray &reply);
// The status for the first of the three new-settings texts that is empty or
// invalid (address, mask, gateway in this order); empty when all pass.
QString settingsProblem(const QString &address, const QString &mask, const QString &gateway);

}  // namespace krv::setup
