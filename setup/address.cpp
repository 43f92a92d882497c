// The address window's rules in Qt types (see address.h): each one is the
// address rules' own, on the UTF-8 (or, for hex text, one byte a character)
// form of its arguments.
#include "address.h"

#include <QDebug>

namespace krv::setup {

namespace {

std::string utf8(const QString &text) { return text.toStdString(); }
std::string bytesOf(const QByteArray &bytes) { return bytes.toStdString(); }
QString qText(const std::string &text) { return QString::fromStdString(text); }
QByteArray qBytes(const std::string &bytes) { return QByteArray(bytes.data(), static_cast<int>(bytes.size())); }

// Hex text one byte a character: a character beyond Latin-1 is no hex digit
// and no space, and stays one character.
std::string oneBytePerCharacter(const QString &text)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text)
        out += c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '\x7f';
    return out;
}

}  // namespace

bool checkIp(const QString &text) { return krv::address::checkIp(utf8(text)); }

QString canonicalAddress(const QString &text) { return qText(krv::address::canonicalAddress(utf8(text))); }

QString HexToStr(const QByteArray &bytes) { return qText(krv::address::hexPairs(bytesOf(bytes))); }

QString StringToHenStr(const QString &text) { return qText(krv::address::partsInHex(utf8(text))); }

int ConvertHexChar(QChar c)
{
    return c.unicode() < 0x80 ? krv::address::hexDigit(static_cast<char>(c.unicode())) : -1;
}

QByteArray HexStrToByteArray(const QString &text)
{
    return qBytes(krv::address::hexToBytes(oneBytePerCharacter(text)));
}

QString ByteArrayToHexStr(const QByteArray &bytes)
{
    return QString::fromLatin1(QByteArray::fromStdString(krv::address::pairedText(bytesOf(bytes))));
}

QByteArray StringToIpString(const QString &address, const QString &mask, const QString &gateway)
{
    return qBytes(krv::address::joinedParts(utf8(address), utf8(mask), utf8(gateway)));
}

AddressTexts recordToTexts(const QByteArray &reply)
{
    const krv::address::AddressTexts t = krv::address::recordToTexts(bytesOf(reply));
    AddressTexts texts{qText(t.address), qText(t.mask), qText(t.gateway)};
    qDebug().noquote() << "ip = " + texts.address;
    qDebug().noquote() << "mask = " + texts.mask;
    qDebug().noquote() << "port = " + texts.gateway;
    return texts;
}

QByteArray textsToRecord(const QString &address, const QString &mask, const QString &gateway)
{
    qDebug() << qText(krv::address::recordHex(utf8(address), utf8(mask), utf8(gateway)));
    return qBytes(krv::address::textsToRecord(utf8(address), utf8(mask), utf8(gateway)));
}

bool isAddressReply(const QByteArray &reply) { return krv::address::isAddressReply(bytesOf(reply)); }

QString settingsProblem(const QString &address, const QString &mask, const QString &gateway)
{
    const char *problem = krv::address::settingsProblem(utf8(address), utf8(mask), utf8(gateway));
    return problem != nullptr ? QString::fromUtf8(problem) : QString();
}

}  // namespace krv::setup
