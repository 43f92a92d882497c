// Readable GoogleTest failure output for Qt strings and byte arrays.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

// Failed GoogleTest comparisons show text in quotes and bytes as hex pairs; argument-dependent
// lookup finds these global overloads, so include this header wherever such values are compared.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << "[" << bytes.toHex(' ').toStdString() << "]";
}

inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << "{";
    for (const QString &item : list)
        *os << " \"" << item.toStdString() << '"';
    *os << " }";
}
