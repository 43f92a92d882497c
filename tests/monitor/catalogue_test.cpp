// The status catalogue and the job settings mapping, called directly.
#include "job_settings.h"
#include "status_catalogue.h"
#include "window_layout.h"

#include <QtTest>

using namespace krv::monitor;

namespace {

struct Row {
    int code;
    int kind;
    const char *title;
    const char *message;
};

// Every single code of the catalogue with its kind, title and message.
const Row kCatalogue[] = {
        {10001, 1, "打印机准备就绪", "打印机准备就绪，等待打印任务"},
        {10007, 1, "取消打印作业", "打印作业被取消"},
        {10023, 1, "正在打印", "打印机正在打印"},
        {10205, 2, "请更换硒鼓", "硒鼓单元寿命将用尽，请更换硒鼓单元"},
        {10209, 2, "墨粉不足", "墨盒墨粉即将用完，请更换墨盒"},
        {10305, 2, "请更换硒鼓", "硒鼓单元寿命已经用尽，请立刻更换硒鼓单元"},
        {10316, 2, "定影部件达到规定的寿命", "定影单元打印页数达到规定的寿命\n请更换定影单元"},
        {12201, 3, "纸盒1未合上", "纸盒1处于打开状态，请将纸盒1关闭"},
        {12301, 3, "纸盒2未合上", "纸盒2处于打开状态，请将纸盒2关闭"},
        {12401, 3, "纸盒3未合上", "纸盒3处于打开状态，请将纸盒3关闭"},
        {30016, 3, "打印机内存已满", "打印机在展开打印数据时，内存不足"},
        {40000, 1, "打印机休眠", "长时间没有收到数据\n打印机进入省电休眠状态"},
        {40021, 3, "前盖未闭合", "请完全关闭前盖板\n打开前盖板后，重新关闭前盖板"},
        {40121, 3, "无法双面打印", "请完全关闭产品背面的盖板\n再次安装两侧的托盘"},
        {40309, 3, "墨粉用尽", "接收数据时墨粉用尽"},
        {40405, 3, "未安装硒鼓单元", "请打开盖板并安装硒鼓单元"},
        {40409, 3, "未安装墨粉单元", "请打开盖板并安装墨粉单元"},
        {44102, 3, "出纸口附近卡纸", "打印机出纸口附近发生卡纸"},
        {44113, 3, "多功能纸盒卡纸", "多功能纸盒送纸时出现卡纸"},
        {44114, 3, "纸盒1发生卡纸", "纸盒1附近发生送纸卡纸\n请取出纸盒1附近卡住的纸张"},
        {44115, 3, "打印机内部卡纸", "请取出产品内部卡住的纸\n请确认滚筒部件里是否安装纸盒"},
        {44116, 3, "双面纸盒卡纸", "双面打印纸盒发生卡纸\n请取出双面翻转纸盒中卡住的纸张"},
        {44444, 3, "打印机通信失败", "无法和打印机通信，请检查USB线连接"},
        {50076, 3, "定影器异常", "打印机定影器状态异常\n建议重新启动打印机"},
        {60000, 3, "安全打印内存满", "存储安全打印内存满\n将打印机存储的安全打印内容处理之后重试"},
        {60003, 3, "打印机正在散热", "打印机内部温度过高\n建议等待打印机错误消除后重试"},
        {60005, 3, "需要清洗硒鼓", "硒鼓状态异常\n建议清洗打印机硒鼓"},
        {60021, 3, "定影器盖未关闭", "定影器盖打开状态\n建议重新开合定影器盖"},
        {60023, 3, "双面打印错误", "强制排出双面打印\n提供的纸张太短或太长\n无法向打印机进行双面送纸"},
        {60030, 3, "打印机错误", "打印机处于不可打印状态\n"},
        {60129, 3, "纸张类型错误", "向打印机送纸的纸盒中纸张类型错误\n请修改对应的纸张类型"},
        {60142, 3, "纸张尺寸错误", "向打印机送纸的纸盒中纸张尺寸错误\n请修改对应的纸张尺寸"},
        {60144, 3, "新墨粉盒错误", "检测出新安装的墨粉盒不合格\n建议更换合格的墨粉盒"},
        {60179, 3, "选择纸盒发生故障", "打印机检测出可能超过支持的数量\n请更改纸盒数量或修改取纸纸盒"},
        {60182, 3, "打印机电源异常", "打印机输入电源的电压波形异常\n通过打印机电源OFF/ON后该清除该错误"},
        {60185, 3, "定影器异常", "打印机检测出定影器异常\n定影器异常导致待机15分钟\n电源OFF/ON后该提示会持续十五分钟，之后再启动"},
        {62002, 2, "激光单元寿命达到更换状态", "打印机激光单元寿命达到更换状态\n请更换打印激光单元"},
        {62109, 2, "纸盒1需要更换", "打印机纸盒1部件的打印页数到达规定寿命，\n请更换纸盒1单元"},
        {62110, 2, "纸盒2需要更换", "打印机纸盒2部件的打印页数到达规定寿命，\n请更换纸盒2单元"},
        {62111, 2, "纸盒3需要更换", "打印机纸盒3部件的打印页数到达规定寿命，\n请更换纸盒3单元"},
        {62116, 2, "多功能进纸板需要更换", "打印机多功能进纸板打印页数到达规定寿命，\n请更换多功能进纸板单元"},
        {62123, 2, "纸盒2纸张少", "打印机纸盒2剩余纸张较少\n打印机纸盒2剩余纸张较少，请向纸盒2中添加纸张"},
        {62124, 2, "纸盒3纸张少", "打印机纸盒3剩余纸张较少\n打印机纸盒3剩余纸张较少，请向纸盒3中添加纸张"},
        {65003, 3, "纸盒1取纸失败", "请在纸盒1中放入纸张\n问题仍然无法解决，运输滚轮可能有污渍，\n请清扫取纸滚轮"},
        {65004, 3, "纸盒2发生卡纸", "纸盒2附近发生送纸卡纸\n请取出纸盒2附近卡住的纸张"},
        {65005, 3, "纸盒2取纸失败", "请在纸盒2中放入纸张\n问题仍然无法解决，运输滚轮可能有污渍，\n请清扫取纸滚轮"},
        {65008, 3, "纸盒3发生卡纸", "纸盒3附近发生送纸卡纸\n请取出纸盒3附近卡住的纸张"},
        {65009, 3, "纸盒3取纸失败", "请在纸盒3中放入纸张\n问题仍然无法解决，运输滚轮可能有污渍，\n请清扫取纸滚轮"},
        {99999, 3, "安全打印密码错误", "电脑端设置安全打印密码错误，\n请在电脑端打印队列删除打印任务，并重新打印"},
};

// Sub-codes that are warnings in the 112xx, 113xx and 114xx families.
const QSet<int> kWarningSubCodes = {2, 4, 5, 13, 15, 17, 19, 24, 25, 27, 31, 32, 34, 35, 36, 68, 80, 85, 86};

struct Family {
    int first;
    const char *title;
    // the message's pieces around the page-size text P: a P b P c
    const char *a;
    const char *b;
    const char *c;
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

QString u(const char *s) { return QString::fromUtf8(s); }

}  // namespace

class CatalogueTest : public QObject {
    Q_OBJECT

private slots:
    void everyListedCodeHasItsKindTitleAndMessage_data();
    void everyListedCodeHasItsKindTitleAndMessage();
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

void CatalogueTest::everyListedCodeHasItsKindTitleAndMessage_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    for (const Row &r : kCatalogue) {
        QTest::addRow("%d", r.code) << r.code << r.kind << u(r.title) << u(r.message);
    }
}

void CatalogueTest::everyListedCodeHasItsKindTitleAndMessage() {
    QFETCH(int, code);
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, message);
    const bool usbOnly = code == 44444 || code == 99999;
    // Single codes ignore the page size.
    for (const QString &paper : {QString(), QStringLiteral("A4")}) {
        const auto entry = lookupStatus(code, paper, Build::Usb);
        QVERIFY(entry);
        QCOMPARE(entry->kind, kind);
        QCOMPARE(entry->title, title);
        QCOMPARE(entry->message, message);
        QCOMPARE(entry->onlyWhileHidden, usbOnly);
        const auto net = lookupStatus(code, paper, Build::Network);
        QCOMPARE(bool(net), !usbOnly);
        if (net) {
            QCOMPARE(net->kind, kind);
            QCOMPARE(net->title, title);
            QCOMPARE(net->message, message);
        }
    }
}

void CatalogueTest::paperOutFamiliesTakeKindFromSubCodeAndInsertThePageSize() {
    for (const Family &f : kFamilies) {
        for (int sub = 0; sub < 100; ++sub) {
            const int code = f.first + sub;
            for (const QString &paper : {QStringLiteral("A4"), QString(), QStringLiteral("16K(184x260mm)")}) {
                for (Build build : {Build::Usb, Build::Network}) {
                    const auto entry = lookupStatus(code, paper, build);
                    QVERIFY2(entry, qPrintable(QString::number(code)));
                    const int kind = f.warnings && kWarningSubCodes.contains(sub) ? 2 : 3;
                    QVERIFY2(entry->kind == kind, qPrintable(QString::number(code)));
                    QCOMPARE(entry->title, u(f.title));
                    QCOMPARE(entry->message, u(f.a) + paper + u(f.b) + paper + u(f.c));
                    QVERIFY(!entry->onlyWhileHidden);
                }
            }
        }
    }
    // The examples as a user reads them.
    QCOMPARE(lookupStatus(11202, QStringLiteral("A4"), Build::Usb)->message, u("纸盒1无A4纸\n请在纸盒1中放入标准A4纸"));
    QCOMPARE(lookupStatus(11202, QStringLiteral("A4"), Build::Usb)->kind, 2);
    QCOMPARE(lookupStatus(11203, QStringLiteral("A4"), Build::Usb)->kind, 3);
    QCOMPARE(lookupStatus(41202, QStringLiteral("A4"), Build::Usb)->kind, 3);
    QCOMPARE(lookupStatus(41950, QString(), Build::Usb)->message, u("纸盒无纸\n请在纸盒中放入标准纸"));
}

void CatalogueTest::codesOutsideTheCatalogueGiveNothing_data() {
    QTest::addColumn<int>("code");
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
    QTest::newRow("after CR LF") << QByteArray("\nCODE=40021") << 40021;
    QTest::newRow("white space") << QByteArray("CODE= 10001 \t") << 10001;
    QTest::newRow("second equals ends it") << QByteArray("CODE=40000=DISPLAY") << 40000;
    QTest::newRow("text before") << QByteArray("@PJL USTATUS DEVICE CODE=10001") << 10001;
    QTest::newRow("not a number") << QByteArray("CODE=READY") << 0;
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
        QCOMPARE(bool(lookOfKind(c.kind, Build::Network)), c.kind != 4);
    }
    for (int kind : {0, 5, -1}) {
        QVERIFY(!lookOfKind(kind, Build::Usb));
        QVERIFY(!lookOfKind(kind, Build::Network));
    }
}

void CatalogueTest::balloonsStayUpByKind() {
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
    QTest::newRow("network window") << QRect(0, 0, 1920, 1040) << QSize(373, 262) << QPoint(1547, 778);
    QTest::newRow("panel at the top") << QRect(0, 32, 1920, 1048) << QSize(371, 263) << QPoint(1549, 817);
    QTest::newRow("second screen right of the first") << QRect(1920, 0, 1280, 984) << QSize(371, 263)
                                                      << QPoint(1920, 721);
    QTest::newRow("a rule that fits is kept") << QRect(0, 0, 400, 5000) << QSize(20, 80) << QPoint(380, 4920);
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
    const JobSettings s = parseJobSettings(lines);
    QCOMPARE(s.resolution, QString("600dpi;"));
    QCOMPARE(s.papersize, QString("A4;"));
    QCOMPARE(s.inputslot, QString("TRAY1;"));
    QCOMPARE(s.mediatype, QString("PLAIN;"));
    QCOMPARE(s.duplex, QString("DuplexNoTumble;"));
    const JobSettingsTexts t = describeJobSettings(s);
    QCOMPARE(t.resolution, QString("600dpi;"));
    QCOMPARE(t.pagesize, QString("A4"));
    QCOMPARE(t.inputslot, u("纸盒1"));
    QCOMPARE(t.mediatype, u("普通纸"));
    QCOMPARE(t.duplex, u("长边翻转"));
}

void CatalogueTest::lineWithKeyButNoColonGivesTheDefault() {
    const JobSettings s = parseJobSettings({"resolution:1200dpi;", "papersize:Letter;", "papersize",
                                           "inputslot:TRAY2;mediatype", "duplex;"});
    QCOMPARE(s.resolution, QString("1200dpi;"));
    QCOMPARE(s.papersize, QString("A4"));  // the bare key replaced Letter with the default
    // A line belongs to the first key it contains, in key order.
    QCOMPARE(s.inputslot, QString("TRAY2;mediatype"));
    QCOMPARE(s.mediatype, QString("PLAIN"));
    QCOMPARE(s.duplex, QString("None"));
}

void CatalogueTest::missingLinesKeepDefaultsAndLaterLinesWin() {
    // Half written: the filter was cut off in the third line.
    JobSettings s = parseJobSettings({"resolution:2400dpi;", "papersize:A5;", "inputsl"});
    QCOMPARE(s.resolution, QString("2400dpi;"));
    QCOMPARE(s.papersize, QString("A5;"));
    QCOMPARE(s.inputslot, QString("Auto"));
    QCOMPARE(s.mediatype, QString("PLAIN"));
    QCOMPARE(s.duplex, QString("None"));
    const JobSettingsTexts t = describeJobSettings(s);
    QCOMPARE(t.resolution, QString("HQ1200dpi"));
    QCOMPARE(t.pagesize, QString("A5"));

    s = parseJobSettings({"duplex:None;", "something else", "duplex:DuplexTumble;", "mediatype:a:b:c"});
    QCOMPARE(s.duplex, QString("DuplexTumble;"));
    QCOMPARE(s.mediatype, QString("a"));
}

void CatalogueTest::defaultsShowAsTheirTexts() {
    // No file: "Auto" does not contain "AUTO", so the paper source is empty.
    const JobSettingsTexts t = describeJobSettings(JobSettings());
    QCOMPARE(t.resolution, QString("600dpi"));
    QCOMPARE(t.pagesize, QString("A4"));
    QCOMPARE(t.inputslot, QString());
    QCOMPARE(t.mediatype, u("普通纸"));
    QCOMPARE(t.duplex, u("无"));
}

void CatalogueTest::mappingTablesTryRowsInOrder_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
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
    QString shown;
    if (table == "resolution") shown = resolutionText(value);
    if (table == "mediatype") shown = mediaTypeText(value);
    if (table == "papersize") shown = pageSizeText(value);
    if (table == "inputslot") shown = inputSlotText(value);
    if (table == "duplex") shown = duplexText(value);
    QCOMPARE(shown, text);
}

QTEST_GUILESS_MAIN(CatalogueTest)
#include "catalogue_test.moc"
