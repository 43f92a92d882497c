#include "recorded_settings.h"

namespace krv::monitor {
namespace {

// One row of a mapping table: a value containing keyword (and, where length is
// not 0, exactly that many characters long) is shown as text. Values keep
// their ";", so an exact keyword is asked for as its length plus one.
struct MapRow {
    const char *keyword;
    int length;
    const char *text;
};

// Rows in the order they are tried: where one keyword contains another the
// lengths tell them apart.
constexpr MapRow kMediaType[] = {
    {"PLAIN", 0, "普通纸"},       {"THIN", 5, "薄纸"},          {"THICK", 6, "厚纸"},
    {"THICKERPAPER2", 14, "特厚纸"}, {"BOND", 0, "证券纸"},        {"ENV", 4, "信封"},
    {"ENVTHICK", 9, "厚信封"},     {"ENVTHIN", 8, "薄信封"},      {"RECYCLED", 0, "再生纸"},
    {"LABLE", 0, "标签纸"},        {"Glossy", 0, "光面纸"},       {"LETTERHEAD", 0, "信头纸"},
    {"COLOR", 0, "彩色纸"},
};

constexpr MapRow kPageSize[] = {
    {"MexicoLegal", 12, "墨西哥Legal"},
    {"Letter", 0, "Letter"},
    {"Legal", 6, "Legal"},
    {"IndiaLegal", 11, "印度Legal"},
    {"Executive", 0, "Executive"},
    {"A4", 0, "A4"},
    {"A5", 3, "A5"},
    {"A6", 0, "A6"},
    {"Folio", 6, "Folio"},
    {"A5L", 4, "A5长边"},
    {"Env10", 0, "Com-10"},
    {"EnvMonarch", 0, "Monarch"},
    {"EnvDL", 0, "DL"},
    {"EnvC5", 0, "C5"},
    {"ISOB5", 6, "B5(ISO)"},
    {"B5", 3, "B5(JIS)"},
    {"195x270mm", 0, "16K(195x270mm)"},
    {"184x260mm", 0, "16K(184x260mm)"},
    {"197x273mm", 0, "16K(197x273mm)"},
    {"Custom", 0, "用户自定义"},
};

constexpr MapRow kInputSlot[] = {
    {"MPTRAY", 0, "多功能纸盒"}, {"TRAY1", 0, "纸盒1"}, {"TRAY2", 0, "纸盒2"},
    {"TRAY3", 0, "纸盒3"},       {"AUTO", 0, "自动选择"},
};

constexpr MapRow kDuplex[] = {
    {"None", 0, "无"},
    {"DuplexTumble", 0, "短边翻转"},
    {"DuplexNoTumble", 0, "长边翻转"},
};

template <std::size_t N>
QString mapValue(const MapRow (&rows)[N], const QString &value) {
    for (const MapRow &row : rows) {
        if (value.contains(QLatin1String(row.keyword)) && (row.length == 0 || value.length() == row.length)) {
            return QString::fromUtf8(row.text);
        }
    }
    return QString();
}

}  // namespace

RecordedSettings parseRecordedSettings(const QStringList &lines) {
    const RecordedSettings defaults;
    RecordedSettings s;
    // Tried in this order; the first key a line contains is the line's key.
    const struct {
        const char *key;
        QString RecordedSettings::*value;
    } keys[] = {
        {"resolution", &RecordedSettings::resolution}, {"papersize", &RecordedSettings::papersize},
        {"inputslot", &RecordedSettings::inputslot},   {"mediatype", &RecordedSettings::mediatype},
        {"duplex", &RecordedSettings::duplex},
    };
    for (const QString &line : lines) {
        for (const auto &k : keys) {
            if (!line.contains(QLatin1String(k.key))) {
                continue;
            }
            const QStringList pieces = line.split(QLatin1Char(':'));
            s.*k.value = pieces.size() > 1 ? pieces.at(1) : defaults.*k.value;
            break;
        }
    }
    return s;
}

QString resolutionText(const QString &value) {
    return value.contains(QLatin1String("2400")) ? QStringLiteral("HQ1200dpi") : value;
}

QString mediaTypeText(const QString &value) { return mapValue(kMediaType, value); }
QString pageSizeText(const QString &value) { return mapValue(kPageSize, value); }
QString inputSlotText(const QString &value) { return mapValue(kInputSlot, value); }
QString duplexText(const QString &value) { return mapValue(kDuplex, value); }

RecordedSettingsTexts describeRecordedSettings(const RecordedSettings &s) {
    return {resolutionText(s.resolution), pageSizeText(s.papersize), inputSlotText(s.inputslot),
            mediaTypeText(s.mediatype), duplexText(s.duplex)};
}

}  // namespace krv::monitor
