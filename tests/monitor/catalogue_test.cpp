// The status catalogue and the job settings mapping, called directly.
#include "printer_states.h"
#include "recorded_settings.h"
#include "status_catalogue.h"
#include "window_layout.h"

#include <QtTest>

using namespace krv::monitor;

namespace {

// One expected catalogue entry. The texts are UTF-8 literals that u() decodes when the data rows
// are built; kind takes the values 1 to 3 in these rows.
struct Row {
    int code;
    int kind;
    const char *title;
    const char *message;
};

// A few codes of the catalogue as the user reads them: each kind, a message
// of three lines, one that ends in a line feed, one of the filter's own codes.
const Row kSomeRows[] = {
        {10001, 1, "打印机准备就绪", "打印机准备就绪，等待打印任务"},
        {10023, 1, "正在打印", "打印机正在打印"},
        {10209, 2, "墨粉不足", "墨盒墨粉即将用完，请更换墨盒"},
        {40021, 3, "前盖未闭合", "请完全关闭前盖板\n打开前盖板后，重新关闭前盖板"},
        {60030, 3, "打印机错误", "打印机处于不可打印状态\n"},
        {60185, 3, "定影器异常", "打印机检测出定影器异常\n定影器异常导致待机15分钟\n电源OFF/ON后该提示会持续十五分钟，之后再启动"},
        {62116, 2, "多功能进纸板需要更换", "打印机多功能进纸板打印页数到达规定寿命，\n请更换多功能进纸板单元"},
        {99999, 3, "安全打印密码错误", "电脑端设置安全打印密码错误，\n请在电脑端打印队列删除打印任务，并重新打印"},
};

// The paper-out families: their codes take the page size into the message.
bool inPaperOutFamily(int code) {
    // Integer division drops the sub-code, so a family is a block of one hundred codes: 11200 to
    // 11299 give 112, while 11199 gives 111 and falls outside. These eight numbers must stay in
    // step with the first codes in kFamilies, because the single-code test skips exactly what this
    // accepts.
    const int family = code / 100;
    return family == 112 || family == 113 || family == 114 || family == 410 || family == 412 || family == 413 ||
           family == 414 || family == 419;
}

// How many sub-codes are warnings in each of the 112xx, 113xx and 114xx families.
constexpr int kWarningSubCodeCount = 19;

// Paper-out codes with their kind, as rows: warnings and the errors around them.
const struct {
    int code;
    // The family loop takes its reference kind from the catalogue, so these fixed values are what
    // say which sub-codes are warnings. The last three rows use sub-codes 02, 86 and 13, which are
    // warnings in the tray families but errors in the 41xxx ones.
    int kind;
} kPaperOutKinds[] = {
    {11200, 3}, {11201, 3}, {11202, 2}, {11203, 3}, {11204, 2}, {11205, 2}, {11206, 3}, {11312, 3}, {11313, 2},
    {11314, 3}, {11315, 2}, {11417, 2}, {11419, 2}, {11420, 3}, {11224, 2}, {11225, 2}, {11326, 3}, {11427, 2},
    {11231, 2}, {11332, 2}, {11433, 3}, {11234, 2}, {11336, 2}, {11437, 3}, {11267, 3}, {11368, 2}, {11469, 3},
    {11280, 2}, {11384, 3}, {11485, 2}, {11286, 2}, {11387, 3}, {11499, 3}, {41202, 3}, {41086, 3}, {41913, 3},
};

// One paper-out family, tested over its hundred codes from first to first + 99. The message is
// kept in pieces so that the test can join it around several page-size texts, the empty one
// included.
struct Family {
    int first;
    const char *title;
    // the message's pieces around the page-size text P: a P b P c
    const char *a;
    const char *b;
    const char *c;
    // False means that the whole family is errors, even at sub-codes that are warnings in 112xx,
    // 113xx and 114xx.
    bool warnings;
};

const Family kFamilies[] = {
    {11200, "纸盒1无纸", "纸盒1无", "纸\n请在纸盒1中放入标准", "纸", true},
    {11300, "纸盒2无纸", "纸盒2无", "纸\n请在纸盒2中放入标准", "纸", true},
    {11400, "纸盒3无纸", "纸盒3无", "纸\n请在纸盒3中放入标准", "纸", true},
    {41000, "多功能纸盒无纸", "多功能纸盒无", "纸\n请在多功能纸盒中放入标准", "纸", false},
    {41200, "纸盒1无纸", "纸盒1无", "纸\n请在纸盒1中放入标准", "纸", false},
    {41300, "纸盒2无纸", "纸盒2无", "纸\n请在纸盒2中放入标准", "纸", false},
    {41400, "纸盒3无纸", "纸盒3无", "纸\n请在纸盒3中放入标准", "纸", false},
    {41900, "纸盒无纸", "纸盒无", "纸\n请在纸盒中放入标准", "纸", false},
};

// The expected texts hold Chinese characters, several bytes each in UTF-8, so a Latin-1 conversion
// would break them into single bytes and fail the comparisons.
QString u(const char *s) { return QString::fromUtf8(s); }

}  // namespace

// Qt Test runs the private slots as tests in the order of their declaration. A slot whose name
// ends in _data is not a test: it runs first and supplies the rows for the slot with the same name
// before the suffix. The tests share no state, so each can run alone.
class CatalogueTest : public QObject {
    Q_OBJECT

private slots:
    void someCodesHaveTheirKindTitleAndMessage_data();
    void someCodesHaveTheirKindTitleAndMessage();
    void singleCodesShareOneCatalogueAcrossBuilds();
    void paperOutFamiliesTakeKindFromSubCodeAndInsertThePageSize();
    void codesOutsideTheCatalogueGiveNothing_data();
    void codesOutsideTheCatalogueGiveNothing();
    void theUsbFiltersOwnCodesExistOnlyInTheUsbBuild();
    void statusCodeIsTheNumberAfterTheFirstEquals_data();
    void statusCodeIsTheNumberAfterTheFirstEquals();
    void kindsChooseLookBalloonWindowAndDelay();
    void balloonsStayUpByKind();
    void windowPlacementStaysInsideTheAvailableArea_data();
    void windowPlacementStaysInsideTheAvailableArea();

    void filterWrittenFileGivesItsValues();
    void lineWithKeyButNoColonGivesTheDefault();
    void missingLinesKeepDefaultsAndLaterLinesWin();
    void defaultsShowAsTheirTexts();
    void mappingTablesTryRowsInOrder_data();
    void mappingTablesTryRowsInOrder();
};

void CatalogueTest::someCodesHaveTheirKindTitleAndMessage_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    for (const Row &r : kSomeRows) {
        // The code serves as the row's tag, so a failure names it. The values must follow in the
        // order and with the types of the columns above, which QFETCH relies on.
        QTest::addRow("%d", r.code) << r.code << r.kind << u(r.title) << u(r.message);
    }
}

void CatalogueTest::someCodesHaveTheirKindTitleAndMessage() {
    QFETCH(int, code);
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, message);
    // The USB build is needed here because the rows include 99999, which the network build does
    // not have.
    const auto entry = lookupStatus(code, QStringLiteral("A4"), Build::Usb);
    // QVERIFY leaves the test function when it fails, so the comparisons below never read an empty
    // result.
    QVERIFY(entry);
    QCOMPARE(entry->kind, kind);
    QCOMPARE(entry->title, title);
    QCOMPARE(entry->message, message);
}

void CatalogueTest::singleCodesShareOneCatalogueAcrossBuilds() {
    // Every code outside the paper-out families, in both builds.
    QSet<int> usbCodes;
    // Codes of kind 1, gathered during the walk so that the list of normal states can be compared
    // as a whole at the end.
    QSet<int> normalCodes;
    // The upper bound takes in 99999, the highest of the expected codes. A new code above 100000
    // would need a larger bound here and in the second loop below.
    for (int code = 0; code <= 100000; ++code) {
        if (inPaperOutFamily(code)) {
            continue;
        }
        const auto usb = lookupStatus(code, QStringLiteral("A4"), Build::Usb);
        const auto net = lookupStatus(code, QStringLiteral("A4"), Build::Network);
        const QString at = QString::number(code);
        // A code unknown to the USB build must be unknown to the network build too, so the network
        // catalogue can have no entries of its own.
        if (!usb) {
            QVERIFY2(!net, qPrintable(at));
            continue;
        }
        usbCodes.insert(code);
        if (usb->kind == 1) {
            normalCodes.insert(code);
        }
        // The page size only matters to the paper-out families.
        const auto plain = lookupStatus(code, QString(), Build::Usb);
        // Looking the code up again with an empty page size must give the same texts; a difference
        // would mean that a page size had slipped into an ordinary message.
        QVERIFY2(plain && plain->title == usb->title && plain->message == usb->message, qPrintable(at));
        // A one-line title over a message of at most three lines.
        QVERIFY2(!usb->title.isEmpty() && !usb->title.contains(QLatin1Char('\n')), qPrintable(at));
        // Two line feeds separate three lines. A line feed at the end counts as well, so the
        // message of 60030, one line and a closing line feed, uses one of the two.
        QVERIFY2(!usb->message.isEmpty() && usb->message.count(QLatin1Char('\n')) <= 2, qPrintable(at));
        QVERIFY2(usb->title.trimmed() == usb->title && !usb->message.startsWith(QLatin1Char(' ')), qPrintable(at));
        // The filter's own failure codes are the USB build's only, shown
        // only while the window is hidden; all the others are the same in
        // the network build.
        const bool filterCode = code == 44444 || code == 99999;
        QCOMPARE(usb->onlyWhileHidden, filterCode);
        // Together with the check on absent codes above, this makes the network catalogue the USB
        // one less 44444 and 99999.
        QCOMPARE(bool(net), !filterCode);
        if (net) {
            QVERIFY2(net->kind == usb->kind && net->title == usb->title && net->message == usb->message, qPrintable(at));
        }
    }
    // The codes are those the printer's state table knows, and the filter's
    // own two (each code's kind against its state: tests/filter_unit).
    QSet<int> stateCodes = {44444, 99999};
    // The expected set is built from the state table, not from the catalogue. A code added to only
    // one of the two therefore fails the comparison below, whichever side it is missing from.
    for (int code = 0; code <= 100000; ++code) {
        if (!inPaperOutFamily(code) && krv::states::stateOfCode(code).effect != krv::states::Effect::None) {
            stateCodes.insert(code);
        }
    }
    QCOMPARE(usbCodes, stateCodes);
    // The inner parentheses are needed: without them the preprocessor would take the commas in the
    // braces as separators between macro arguments.
    QCOMPARE(normalCodes, (QSet<int>{10001, 10007, 10023, 40000}));
}

void CatalogueTest::paperOutFamiliesTakeKindFromSubCodeAndInsertThePageSize() {
    for (const Family &f : kFamilies) {
        // Counted afresh for each family, once per sub-code and outside the paper and build loops,
        // so that the six lookups below do not multiply it.
        int warnings = 0;
        for (int sub = 0; sub < 100; ++sub) {
            // For the 112xx family the reference kind comes from the family under test itself. The
            // loop thus shows that the families agree, while the count and kPaperOutKinds settle
            // what they agree on.
            const int code = f.first + sub;
            // The kind follows the sub-code alone: the same in the three
            // tray families that have warnings, an error wherever there are none.
            const int kind = lookupStatus(11200 + sub, QStringLiteral("A4"), Build::Usb)->kind;
            QVERIFY2(kind == 2 || kind == 3, qPrintable(QString::number(code)));
            warnings += f.warnings && kind == 2;
            // Three page sizes: an ordinary one, none at all, and one with digits and brackets
            // that must appear in the message unchanged.
            for (const QString &paper : {QStringLiteral("A4"), QString(), QStringLiteral("16K(184x260mm)")}) {
                for (Build build : {Build::Usb, Build::Network}) {
                    const auto entry = lookupStatus(code, paper, build);
                    QVERIFY2(entry, qPrintable(QString::number(code)));
                    QVERIFY2(entry->kind == (f.warnings ? kind : 3), qPrintable(QString::number(code)));
                    QCOMPARE(entry->title, u(f.title));
                    // The page size goes in twice. For 11202 and A4 the pieces give 纸盒1无 + A4 + 纸,
                    // a line feed, 请在纸盒1中放入标准 + A4 + 纸.
                    QCOMPARE(entry->message, u(f.a) + paper + u(f.b) + paper + u(f.c));
                    QVERIFY(!entry->onlyWhileHidden);
                }
            }
        }
        // A total of 19 fails when a sub-code changes sides, even one without a row in
        // kPaperOutKinds.
        QCOMPARE(warnings, f.warnings ? kWarningSubCodeCount : 0);
    }
    for (const auto &row : kPaperOutKinds) {
        for (Build build : {Build::Usb, Build::Network})
            QVERIFY2(lookupStatus(row.code, QStringLiteral("A4"), build)->kind == row.kind,
                     qPrintable(QString::number(row.code)));
    }
    // The examples as a user reads them.
    QCOMPARE(lookupStatus(11202, QStringLiteral("A4"), Build::Usb)->message, u("纸盒1无A4纸\n请在纸盒1中放入标准A4纸"));
    QCOMPARE(lookupStatus(11202, QStringLiteral("A4"), Build::Usb)->kind, 2);
    QCOMPARE(lookupStatus(11203, QStringLiteral("A4"), Build::Usb)->kind, 3);
    QCOMPARE(lookupStatus(41202, QStringLiteral("A4"), Build::Usb)->kind, 3);
    // With no page size the pieces close up without a gap or a placeholder, and sub-code 50 still
    // belongs to the 419xx family.
    QCOMPARE(lookupStatus(41950, QString(), Build::Usb)->message, u("纸盒无纸\n请在纸盒中放入标准纸"));
}

void CatalogueTest::codesOutsideTheCatalogueGiveNothing_data() {
    QTest::addColumn<int>("code");
    // Most of these sit at an edge: 11199 and 11500 enclose the tray families, 40999 and 41100
    // enclose 410xx, 41199 and 41500 enclose 412xx to 414xx, and 41899 and 42000 enclose 419xx.
    // The 0 matters because statusCodeOfLine gives it for a line without a readable number, so
    // such a line must find no entry.
    for (int code : {0, -1, 1, 10003, 12345, 11199, 11500, 40999, 41100, 41199, 41500, 41899, 42000, 10000, 99998,
                     100010}) {
        QTest::addRow("%d", code) << code;
    }
}

void CatalogueTest::codesOutsideTheCatalogueGiveNothing() {
    QFETCH(int, code);
    QVERIFY(!lookupStatus(code, QStringLiteral("A4"), Build::Usb));
    QVERIFY(!lookupStatus(code, QStringLiteral("A4"), Build::Network));
}

void CatalogueTest::theUsbFiltersOwnCodesExistOnlyInTheUsbBuild() {
    for (int code : {44444, 99999}) {
        QVERIFY(lookupStatus(code, QString(), Build::Usb)->onlyWhileHidden);
        QVERIFY(!lookupStatus(code, QString(), Build::Network));
    }
}

void CatalogueTest::statusCodeIsTheNumberAfterTheFirstEquals_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("code");
    QTest::newRow("filter line") << QByteArray("CODE=10023") << 10023;
    // Replies are split at carriage returns, so the line feed of a CR LF pair stays at the front
    // of the next line and must not disturb the number.
    QTest::newRow("after CR LF") << QByteArray("\nCODE=40021") << 40021;
    QTest::newRow("white space") << QByteArray("CODE= 10001 \t") << 10001;
    // The number is the text between the first and the second equals sign, here 40000; what
    // follows the second one is ignored.
    QTest::newRow("second equals ends it") << QByteArray("CODE=40000=DISPLAY") << 40000;
    QTest::newRow("text before") << QByteArray("@PJL USTATUS DEVICE CODE=10001") << 10001;
    QTest::newRow("not a number") << QByteArray("CODE=READY") << 0;
    // White space around the number is accepted, but the rest must be a number as a whole. Reading
    // only the leading digits would give 10001 here instead of 0.
    QTest::newRow("number and text") << QByteArray("CODE=10001 DISPLAY") << 0;
    QTest::newRow("hexadecimal") << QByteArray("CODE=0x10") << 0;
    QTest::newRow("nothing after") << QByteArray("CODE=") << 0;
    QTest::newRow("no equals") << QByteArray("CODE") << 0;
}

void CatalogueTest::statusCodeIsTheNumberAfterTheFirstEquals() {
    QFETCH(QByteArray, line);
    QFETCH(int, code);
    QCOMPARE(statusCodeOfLine(line), code);
}

void CatalogueTest::kindsChooseLookBalloonWindowAndDelay() {
    // One row per kind with everything the window derives from it. Kind 4 differs from the others:
    // it hides the window, shows no balloon and leaves clearsHidden false.
    struct {
        int kind;
        const char *picture;
        QColor colour;
        bool balloon;
        WindowAction window;
        int delay;
        bool clears;
    } const cases[] = {
        {1, ":/W3_b256", QColor(0, 0, 0), true, WindowAction::Unchanged, 4000, true},
        {2, ":/W3_y256", QColor(128, 128, 0), true, WindowAction::Show, 14000, true},
        {3, ":/W3_r256", QColor(255, 0, 0), true, WindowAction::Show, 600000, true},
        {4, ":/W3_b256", QColor(0, 0, 0), false, WindowAction::Hide, 4000, false},
    };
    for (const auto &c : cases) {
        const auto look = lookOfKind(c.kind, Build::Usb);
        QVERIFY(look);
        QCOMPARE(look->picture, QString::fromLatin1(c.picture));
        QCOMPARE(look->titleColour, c.colour);
        QCOMPARE(look->balloon, c.balloon);
        QVERIFY(look->window == c.window);
        QCOMPARE(look->closeDelayMs, c.delay);
        QCOMPARE(look->clearsHidden, c.clears);
        // The network build knows kinds 1 to 3 only, so asking it for kind 4 must give nothing.
        QCOMPARE(bool(lookOfKind(c.kind, Build::Network)), c.kind != 4);
    }
    for (int kind : {0, 5, -1}) {
        QVERIFY(!lookOfKind(kind, Build::Usb));
        QVERIFY(!lookOfKind(kind, Build::Network));
    }
}

void CatalogueTest::balloonsStayUpByKind() {
    // Durations are in milliseconds: 1 for a normal state, one minute for a warning and two for an
    // error. Kind 4 is left out because it has no balloon.
    QCOMPARE(balloonDurationMs(1), 1);
    QCOMPARE(balloonDurationMs(2), 60000);
    QCOMPARE(balloonDurationMs(3), 120000);
}

void CatalogueTest::windowPlacementStaysInsideTheAvailableArea_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("placed");
    // The bottom-right rule alone would put the USB window at (1725, 869),
    // 176 pixels past the right edge and 92 past the bottom.
    QTest::newRow("1920 x 1040") << QRect(0, 0, 1920, 1040) << QSize(371, 263) << QPoint(1549, 777);
    // The far limit is the area's start plus its width less the window's: 1920 - 373 = 1547 and
    // 1040 - 262 = 778. QRect::right() and bottom() are one less than start plus size, so a limit
    // built on them would be one pixel off.
    QTest::newRow("network window") << QRect(0, 0, 1920, 1040) << QSize(373, 262) << QPoint(1547, 778);
    // The area's own offset counts: 32 + 1048 - 263 = 817.
    QTest::newRow("panel at the top") << QRect(0, 32, 1920, 1048) << QSize(371, 263) << QPoint(1549, 817);
    // The horizontal result is the area's left edge, not the right-hand limit 3200 - 371 = 2829,
    // so the window must not land on the first screen. Vertically the limit applies: 984 - 263 =
    // 721.
    QTest::newRow("second screen right of the first") << QRect(1920, 0, 1280, 984) << QSize(371, 263)
                                                      << QPoint(1920, 721);
    QTest::newRow("a rule that fits is kept") << QRect(0, 0, 400, 5000) << QSize(20, 80) << QPoint(380, 4920);
    // The far limits are negative here, 320 - 371 = -51 and 200 - 263 = -63. The near edge must
    // win, which keeps the window's top left corner visible.
    QTest::newRow("screen smaller than the window") << QRect(0, 0, 320, 200) << QSize(371, 263) << QPoint(0, 0);
}

void CatalogueTest::windowPlacementStaysInsideTheAvailableArea() {
    QFETCH(QRect, available);
    QFETCH(QSize, size);
    QFETCH(QPoint, placed);
    QCOMPARE(windowPlacement(available, size), placed);
}

void CatalogueTest::filterWrittenFileGivesItsValues() {
    // printerInfo exactly as the filter writes it, one "key:value;" a line.
    const QStringList lines = QString("resolution:600dpi;\npapersize:A4;\ninputslot:TRAY1;\nmediatype:PLAIN;\n"
                                      "duplex:DuplexNoTumble;")
                                  .split('\n');
    const RecordedSettings s = parseRecordedSettings(lines);
    // The parser keeps the closing semicolon as part of the value, and the mapping functions are
    // written to receive it that way.
    QCOMPARE(s.resolution, QString("600dpi;"));
    QCOMPARE(s.papersize, QString("A4;"));
    QCOMPARE(s.inputslot, QString("TRAY1;"));
    QCOMPARE(s.mediatype, QString("PLAIN;"));
    QCOMPARE(s.duplex, QString("DuplexNoTumble;"));
    const RecordedSettingsTexts t = describeRecordedSettings(s);
    // A resolution without a text of its own passes through as read, semicolon included, whereas
    // the page size below comes from a table and has none.
    QCOMPARE(t.resolution, QString("600dpi;"));
    QCOMPARE(t.pagesize, QString("A4"));
    QCOMPARE(t.inputslot, u("纸盒1"));
    QCOMPARE(t.mediatype, u("普通纸"));
    QCOMPARE(t.duplex, u("长边翻转"));
}

void CatalogueTest::lineWithKeyButNoColonGivesTheDefault() {
    // The fourth line contains two keys and the last one has a semicolon but no colon, so both
    // test how a line is matched to a key and when the default applies.
    const RecordedSettings s = parseRecordedSettings({"resolution:1200dpi;", "papersize:Letter;", "papersize",
                                           "inputslot:TRAY2;mediatype", "duplex;"});
    QCOMPARE(s.resolution, QString("1200dpi;"));
    QCOMPARE(s.papersize, QString("A4"));  // the bare key replaced Letter with the default
    // A line belongs to the first key it contains, in key order.
    QCOMPARE(s.inputslot, QString("TRAY2;mediatype"));
    // The only line that mentions mediatype was taken by inputslot, so the media type was never
    // set.
    QCOMPARE(s.mediatype, QString("PLAIN"));
    QCOMPARE(s.duplex, QString("None"));
}

void CatalogueTest::missingLinesKeepDefaultsAndLaterLinesWin() {
    // Half written: the filter was cut off in the third line.
    RecordedSettings s = parseRecordedSettings({"resolution:2400dpi;", "papersize:A5;", "inputsl"});
    QCOMPARE(s.resolution, QString("2400dpi;"));
    QCOMPARE(s.papersize, QString("A5;"));
    // The cut-off "inputsl" does not contain the whole key, so it is skipped like a foreign line
    // and the default stays.
    QCOMPARE(s.inputslot, QString("Auto"));
    QCOMPARE(s.mediatype, QString("PLAIN"));
    QCOMPARE(s.duplex, QString("None"));
    const RecordedSettingsTexts t = describeRecordedSettings(s);
    QCOMPARE(t.resolution, QString("HQ1200dpi"));
    QCOMPARE(t.pagesize, QString("A5"));

    s = parseRecordedSettings({"duplex:None;", "something else", "duplex:DuplexTumble;", "mediatype:a:b:c"});
    QCOMPARE(s.duplex, QString("DuplexTumble;"));
    // The value is the piece between the first and the second colon; "b" and "c" are dropped.
    QCOMPARE(s.mediatype, QString("a"));
}

void CatalogueTest::defaultsShowAsTheirTexts() {
    // No file: "Auto" does not contain "AUTO", so the paper source is empty.
    const RecordedSettingsTexts t = describeRecordedSettings(RecordedSettings());
    QCOMPARE(t.resolution, QString("600dpi"));
    QCOMPARE(t.pagesize, QString("A4"));
    QCOMPARE(t.inputslot, QString());
    // The default PLAIN has no semicolon and is still recognised, unlike THIN without one in the
    // mapping rows below.
    QCOMPARE(t.mediatype, u("普通纸"));
    QCOMPARE(t.duplex, u("无"));
}

void CatalogueTest::mappingTablesTryRowsInOrder_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    // Several values contain a shorter one: MPTRAY1 holds TRAY1, ENVTHICK holds THICK, ISOB5 holds
    // B5 and MexicoLegal holds Legal. These rows fail if the shorter match wins, so keep them when
    // the tables are reordered. An empty text means that no table row fits.
    const struct {
        const char *table;
        const char *value;
        const char *text;
    } rows[] = {
        {"resolution", "600dpi;", "600dpi;"},
        {"resolution", "1200dpi;", "1200dpi;"},
        {"resolution", "2400x600dpi;", "HQ1200dpi"},
        {"mediatype", "PLAIN;", "普通纸"},
        {"mediatype", "THIN;", "薄纸"},
        {"mediatype", "THICK;", "厚纸"},
        {"mediatype", "THICKERPAPER2;", "特厚纸"},
        {"mediatype", "BOND;", "证券纸"},
        {"mediatype", "ENV;", "信封"},
        {"mediatype", "ENVTHICK;", "厚信封"},
        {"mediatype", "ENVTHIN;", "薄信封"},
        {"mediatype", "RECYCLED;", "再生纸"},
        {"mediatype", "LABLE;", "标签纸"},
        {"mediatype", "Glossy;", "光面纸"},
        {"mediatype", "LETTERHEAD;", "信头纸"},
        {"mediatype", "COLOR;", "彩色纸"},
        {"mediatype", "THIN", ""},  // without the ";" the length does not fit
        {"mediatype", "Transparency;", ""},
        {"papersize", "MexicoLegal;", "墨西哥Legal"},
        {"papersize", "Letter;", "Letter"},
        {"papersize", "Legal;", "Legal"},
        {"papersize", "IndiaLegal;", "印度Legal"},
        {"papersize", "Executive;", "Executive"},
        {"papersize", "A4;", "A4"},
        {"papersize", "A5;", "A5"},
        {"papersize", "A6;", "A6"},
        {"papersize", "Folio;", "Folio"},
        {"papersize", "A5L;", "A5长边"},
        {"papersize", "Env10;", "Com-10"},
        {"papersize", "EnvMonarch;", "Monarch"},
        {"papersize", "EnvDL;", "DL"},
        {"papersize", "EnvC5;", "C5"},
        {"papersize", "ISOB5;", "B5(ISO)"},
        {"papersize", "B5;", "B5(JIS)"},
        {"papersize", "195x270mm;", "16K(195x270mm)"},
        {"papersize", "184x260mm;", "16K(184x260mm)"},
        {"papersize", "197x273mm;", "16K(197x273mm)"},
        {"papersize", "Custom.210x297mm;", "用户自定义"},
        {"papersize", "A4.Transverse;", "A4"},
        {"papersize", "A3;", ""},
        {"inputslot", "MPTRAY1;", "多功能纸盒"},
        {"inputslot", "TRAY1;", "纸盒1"},
        {"inputslot", "TRAY2;", "纸盒2"},
        {"inputslot", "TRAY3;", "纸盒3"},
        {"inputslot", "AUTO;", "自动选择"},
        {"inputslot", "Auto;", ""},
        {"duplex", "None;", "无"},
        {"duplex", "DuplexTumble;", "短边翻转"},
        {"duplex", "DuplexNoTumble;", "长边翻转"},
        {"duplex", "Simplex;", ""},
    };
    for (const auto &r : rows) {
        QTest::addRow("%s %s", r.table, r.value) << QString(r.table) << QString(r.value) << u(r.text);
    }
}

void CatalogueTest::mappingTablesTryRowsInOrder() {
    QFETCH(QString, table);
    QFETCH(QString, value);
    QFETCH(QString, text);
    // The table column must be one of the five names below. With another name no function is
    // called and shown stays empty, which would still equal the expected text of a row whose text
    // is empty.
    QString shown;
    if (table == "resolution") shown = resolutionText(value);
    if (table == "mediatype") shown = mediaTypeText(value);
    if (table == "papersize") shown = pageSizeText(value);
    if (table == "inputslot") shown = inputSlotText(value);
    if (table == "duplex") shown = duplexText(value);
    QCOMPARE(shown, text);
}

// Makes a main() with a QCoreApplication, so the tests run without a display. The moc output is
// included after it because the class is defined in this source file and its definition must come
// first.
QTEST_GUILESS_MAIN(CatalogueTest)
#include "catalogue_test.moc"
