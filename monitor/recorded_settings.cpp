/*
 * Reads "key:value;" lines into a settings struct and translates the option keywords in it into
 * the texts of the job panel. Parsing stores values raw, with their ";", and rows marked exact
 * count on that character when they compare lengths. The keyword tables are built from the option
 * definitions and sorted by rank on first use, then stay unchanged. A lookup walks its table from
 * the top and stops at the first row that fits.
 */
#include "recorded_settings.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "print_options.h"

namespace krv::monitor {
namespace {

// The panel's texts of one option: each choice's keyword and text, in the
// order the panel tries them (PanelText::rank). Choices without a text are
// left out, so their values show an empty text.
struct PanelRow {
    std::string_view keyword;
    options::PanelText panel;
};
using PanelRows = std::vector<PanelRow>;

void addRow(PanelRows &rows, std::string_view keyword, const options::PanelText &panel) {
    if (!panel.text.empty()) {
        rows.push_back({keyword, panel});
    }
}

// Rows of equal rank must keep the order of the option tables, because mapValue takes the first
// hit; an unstable sort could change which text wins.
PanelRows byRank(PanelRows rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PanelRow &a, const PanelRow &b) { return a.panel.rank < b.panel.rank; });
    return rows;
}

PanelRows choiceRows(const options::Option &option) {
    PanelRows rows;
    for (const options::Choice &c : option.choices) {
        addRow(rows, c.keyword, c.panel);
    }
    return rows;
}

const PanelRows &pageSizeRows() {
    // Built on the first call and shared by later ones; the language makes this initialisation
    // thread-safe. The custom size is sorted by rank with the others, so adding it last does not
    // make it the last one tried.
    static const PanelRows rows = [] {
        PanelRows r;
        for (const options::MediaSize &m : options::kMediaSizes) {
            addRow(r, m.keyword, m.panel);
        }
        addRow(r, options::kCustomKeyword, options::kCustomPanel);
        return byRank(r);
    }();
    return rows;
}

const PanelRows &mediaTypeRows() {
    static const PanelRows rows = [] {
        PanelRows r = choiceRows(options::kMediaType);
        addRow(r, options::kGlossyKeyword, options::kGlossyPanel);
        return byRank(r);
    }();
    return rows;
}

const PanelRows &inputSlotRows() {
    static const PanelRows rows = byRank(choiceRows(options::kInputSlot));
    return rows;
}

const PanelRows &duplexRows() {
    static const PanelRows rows = byRank(choiceRows(options::kDuplex));
    return rows;
}

QLatin1String latin1(std::string_view text) { return QLatin1String(text.data(), static_cast<int>(text.size())); }

// The first row whose keyword the value contains (and, for an exact row, that
// the value is one character longer than: the keyword and its ";").
QString mapValue(const PanelRows &rows, const QString &value) {
    for (const PanelRow &row : rows) {
        const bool lengthFits = !row.panel.exact || value.length() == static_cast<int>(row.keyword.size()) + 1;
        if (value.contains(latin1(row.keyword)) && lengthFits) {
            return QString::fromUtf8(row.panel.text.data(), static_cast<int>(row.panel.text.size()));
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
            // "papersize:A4;" splits into "papersize" and "A4;", and the second piece is stored;
            // text after a second colon is dropped. A later line with the same key replaces the
            // earlier value, even with the default when it has no colon.
            s.*k.value = pieces.size() > 1 ? pieces.at(1) : defaults.*k.value;
            break;
        }
    }
    return s;
}

QString resolutionText(const QString &value) {
    return value.contains(QLatin1String("2400")) ? QStringLiteral("HQ1200dpi") : value;
}

QString mediaTypeText(const QString &value) { return mapValue(mediaTypeRows(), value); }
QString pageSizeText(const QString &value) { return mapValue(pageSizeRows(), value); }
QString inputSlotText(const QString &value) { return mapValue(inputSlotRows(), value); }
QString duplexText(const QString &value) { return mapValue(duplexRows(), value); }

RecordedSettingsTexts describeRecordedSettings(const RecordedSettings &s) {
    // The order must follow the members of RecordedSettingsTexts: all five are strings, so swapped
    // entries would still compile and show under the wrong heading.
    return {resolutionText(s.resolution), pageSizeText(s.papersize), inputSlotText(s.inputslot),
            mediaTypeText(s.mediatype), duplexText(s.duplex)};
}

}  // namespace krv::monitor
