// Validation and conversions of the address window (see address.h).
#include "address.h"

#include <QDebug>
#include <QStringList>

#include "printer_commands.h"
#include "setup_texts.h"

namespace krv::setup {

namespace {

// A dotted part as the printer takes it: one to three decimal digits, at most 255.
bool isAddressPart(const QString &part)
{
    if (part.isEmpty() || part.size() > 3)
        return false;
    for (const QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return part.toInt() <= 255;
}

}  // namespace

bool checkIp(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (!isAddressPart(part))
            return false;
    }
    return true;
}

QString canonicalAddress(const QString &text)
{
    QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    for (QString &part : parts)
        part = QString::number(part.toInt(nullptr, 10));
    return parts.join(QLatin1Char('.'));
}

QString HexToStr(const QByteArray &bytes)
{
    static const char digits[] = "0123456789abcdef";
    QString text;
    text.reserve(bytes.size() * 3);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text += QLatin1Char(digits[value >> 4]);
        text += QLatin1Char(digits[value & 0x0f]);
        text += QLatin1Char(' ');
    }
    return text.trimmed();
}

QString StringToHenStr(const QString &text)
{
    QString hex;
    for (const QString &part : text.split(QLatin1Char('.'), Qt::KeepEmptyParts)) {
        QString digits = QString::number(part.toInt(nullptr, 10), 16);
        if (digits.size() % 2 != 0)
            digits.prepend(QLatin1Char('0'));
        hex += digits;
    }
    return hex;
}

int ConvertHexChar(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

QByteArray HexStrToByteArray(const QString &text)
{
    // At most the first 24 characters take part: twelve bytes of two digits.
    constexpr int kLastPosition = 23;
    // A character that is no hex digit counts as the digit 0, so every pair
    // still gives exactly one byte.
    auto digit = [](QChar c) { return qMax(ConvertHexChar(c), 0); };

    QByteArray bytes;
    int pos = 0;
    while (pos < text.size()) {
        if (text.at(pos) == QLatin1Char(' ')) {
            ++pos;
        } else {
            const int high = digit(text.at(pos));
            const int low = pos + 1 < text.size() ? digit(text.at(pos + 1)) : 0;
            bytes.append(static_cast<char>(high * 16 + low));
            pos += 2;
        }
        if (pos > kLastPosition)
            break;
    }
    return bytes;
}

QString ByteArrayToHexStr(const QByteArray &bytes)
{
    // The bytes up to the first NUL, as text, in pairs of characters.
    const QString text = QString::fromLatin1(bytes.constData(), qstrnlen(bytes.constData(), bytes.size()));
    QString paired;
    for (int i = 0; i < text.size(); i += 2)
        paired += text.mid(i, 2) + QLatin1Char(' ');
    return paired.trimmed();
}

QByteArray StringToIpString(const QString &address, const QString &mask,
                                      const QString &gateway)
{
    QByteArray joined;
    for (const QString &text : {address, mask, gateway}) {
        for (const QString &part : text.split(QLatin1Char('.'), Qt::KeepEmptyParts))
            joined += part.toUtf8();
    }
    return joined;
}

AddressTexts recordToTexts(const QByteArray &reply)
{
    AddressTexts texts;
    const QStringList parts = HexToStr(reply).split(QLatin1Char(' '));
    for (int i = 0; i < parts.size(); ++i) {
        const QString decimal = QString::number(parts.at(i).toInt(nullptr, 16)) + QLatin1Char('.');
        if (i < 4) {
            texts.address += decimal;
            qDebug().noquote() << "ip = " + texts.address;
        } else if (i < 8) {
            texts.mask += decimal;
            qDebug().noquote() << "mask = " + texts.mask;
        } else {
            texts.gateway += decimal;
            qDebug().noquote() << "port = " + texts.gateway;
        }
    }
    // Every field ends in the dot of its last part.
    texts.address.chop(1);
    texts.mask.chop(1);
    texts.gateway.chop(1);
    return texts;
}

QByteArray textsToRecord(const QString &address, const QString &mask,
                                   const QString &gateway)
{
    const QString hex = StringToHenStr(address) + StringToHenStr(mask) + StringToHenStr(gateway);
    qDebug() << hex;
    qDebug() << hex.left(1);
    return HexStrToByteArray(hex);
}

bool isAddressReply(const QByteArray &reply)
{
    return reply.size() == static_cast<int>(krv::cmd::kAddressRecordSize) &&
           !reply.contains(kReadError) && !reply.contains(kSendError);
}

QString settingsProblem(const QString &address, const QString &mask,
                                  const QString &gateway)
{
    struct Field {
        const QString &text;
        const char *emptyStatus;
        const char *invalidStatus;
    };
    const Field fields[] = {
        {address, text::kEnterAddress, text::kCheckAddress},
        {mask, text::kEnterMask, text::kCheckMask},
        {gateway, text::kEnterGateway, text::kCheckGateway},
    };
    for (const Field &field : fields) {
        if (field.text.isEmpty())
            return QString::fromUtf8(field.emptyStatus);
        if (!checkIp(field.text))
            return QString::fromUtf8(field.invalidStatus);
    }
    return QString();
}

}  // namespace krv::setup
