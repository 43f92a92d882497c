// The job panel's texts against the option tables: every choice with a panel
// text shows it when printerInfo records its keyword, the others show none,
// and where a value holds two keywords the panel's order decides.
#include "recorded_settings.h"
#include "print_options.h"

#include <QSet>
#include <QtTest>

#include <string_view>

using namespace krv::monitor;
namespace options = krv::options;

namespace {

// A keyword as printerInfo records it: with the ";" that ends its line.
QString recorded(std::string_view keyword) {
    return QString::fromLatin1(keyword.data(), static_cast<int>(keyword.size())) + QLatin1Char(';');
}

QString text(const options::PanelText &panel) {
    return QString::fromUtf8(panel.text.data(), static_cast<int>(panel.text.size()));
}

// Texts shown for one option's recorded values.
using Lookup = QString (*)(const QString &);

// Two choices with texts never share a rank, so the order is the panel's own.
void checkChoices(const options::Option &option, Lookup lookup, QSet<int> &ranks) {
    for (const options::Choice &c : option.choices) {
        QCOMPARE(lookup(recorded(c.keyword)), text(c.panel));
        if (!c.panel.text.empty()) {
            QVERIFY2(!ranks.contains(c.panel.rank), c.keyword.data());
            ranks.insert(c.panel.rank);
        }
    }
}

}  // namespace

class PanelTextsTest : public QObject {
    Q_OBJECT

private slots:
    void everySizeShowsItsText() {
        QSet<int> ranks = {options::kCustomPanel.rank};
        for (const options::MediaSize &m : options::kMediaSizes) {
            QCOMPARE(pageSizeText(recorded(m.keyword)), text(m.panel));
            if (!m.panel.text.empty()) {
                QVERIFY2(!ranks.contains(m.panel.rank), m.keyword.data());
                ranks.insert(m.panel.rank);
            }
        }
        QCOMPARE(pageSizeText(recorded(options::kCustomKeyword)), text(options::kCustomPanel));
    }

    void everyChoiceShowsItsText() {
        QSet<int> typeRanks = {options::kGlossyPanel.rank};
        checkChoices(options::kMediaType, mediaTypeText, typeRanks);
        QCOMPARE(mediaTypeText(recorded(options::kGlossyKeyword)), text(options::kGlossyPanel));
        QSet<int> slotRanks;
        checkChoices(options::kInputSlot, inputSlotText, slotRanks);
        QSet<int> duplexRanks;
        checkChoices(options::kDuplex, duplexText, duplexRanks);
    }

    void valuesWithTwoKeywordsShowTheFirstInThePanelsOrder_data() {
        QTest::addColumn<int>("table");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Letter before A4") << 0 << "A4Letter;" << "Letter";
        QTest::newRow("Executive before A4") << 0 << "A4Executive;" << "Executive";
        QTest::newRow("A6 before Env10") << 0 << "Env10A6;" << "A6";
        QTest::newRow("Env10 before EnvMonarch") << 0 << "EnvMonarchEnv10;" << "Com-10";
        QTest::newRow("LETTERHEAD before COLOR") << 1 << "COLORLETTERHEAD;" << QString::fromUtf8("信头纸");
        QTest::newRow("Glossy before LETTERHEAD") << 1 << "LETTERHEADGlossy;" << QString::fromUtf8("光面纸");
        QTest::newRow("MPTRAY before AUTO") << 2 << "AUTOMPTRAY;" << QString::fromUtf8("多功能纸盒");
        QTest::newRow("DuplexTumble before DuplexNoTumble") << 3 << "DuplexNoTumbleDuplexTumble;"
                                                            << QString::fromUtf8("短边翻转");
    }

    void valuesWithTwoKeywordsShowTheFirstInThePanelsOrder() {
        QFETCH(int, table);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        const Lookup lookups[] = {pageSizeText, mediaTypeText, inputSlotText, duplexText};
        QCOMPARE(lookups[table](value), shown);
    }
};

QTEST_GUILESS_MAIN(PanelTextsTest)
#include "panel_texts_test.moc"
