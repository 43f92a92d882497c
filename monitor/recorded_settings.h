// The settings of the latest job as the filter records them in printerInfo
// ("key:value;" lines), and the Chinese texts the job panel shows for them.
#pragma once

#include <QString>
#include <QStringList>

namespace krv::monitor {

// Option keywords as read, each keeping the ";" that ends its line.
struct RecordedSettings {
    QString resolution = QStringLiteral("600dpi");
    QString papersize = QStringLiteral("A4");
    QString inputslot = QStringLiteral("Auto");
    QString mediatype = QStringLiteral("PLAIN");
    QString duplex = QStringLiteral("None");
};

// The values of the file's lines, in file order; keys the lines lack keep
// their defaults. A line holding a key but no colon gives that key's default.
RecordedSettings parseRecordedSettings(const QStringList &lines);

// Display texts; a value no row matches gives an empty text (resolution:
// the value itself).
QString resolutionText(const QString &value);
QString mediaTypeText(const QString &value);
QString pageSizeText(const QString &value);
QString inputSlotText(const QString &value);
QString duplexText(const QString &value);

struct RecordedSettingsTexts {
    QString resolution;
    QString pagesize;
    QString inputslot;
    QString mediatype;
    QString duplex;
};

RecordedSettingsTexts describeRecordedSettings(const RecordedSettings &settings);

}  // namespace krv::monitor
