// The monitor window on the offscreen platform: its form, tray icon and menu,
// the presentation of status codes and the job settings panel. Built once per
// monitor (KRV_NET_BUILD for status-monitor-net).
//
// The offscreen platform has no system tray. One window serves most cases;
// it is told a tray is there (its tray wait is cut short), as on a desktop
// with one. The cases without a tray build windows of their own.
#include "krv610mx.h"
#include "krv_paths.h"
#include "status_catalogue.h"
#include "window_layout.h"
#include "ui_krv610mx.h"
#include "widgets_test_main.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>

#include <sys/stat.h>

#ifdef KRV_NET_BUILD
constexpr bool kNet = true;
const char *const kPrinterInfo = krv::paths::kNetPrinterInfo;
#else
constexpr bool kNet = false;
const char *const kPrinterInfo = krv::paths::kUsbPrinterInfo;
#endif

namespace {
// Stand-ins for the desktop's tray: a probe that counts how often the window
// asks, and finds a tray from the given ask on (0: never).
int trayAsks = 0;
int trayFromAsk = 0;
bool probeTray() { return ++trayAsks == trayFromAsk || (trayFromAsk > 0 && trayAsks > trayFromAsk); }
bool aTray() { return true; }
constexpr int kShortTrayWaitMs = 50;

QString u(const char *s) { return QString::fromUtf8(s); }

QImage imageOf(const QPixmap &pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_RGB32); }
QImage resourceImage(const char *path) { return QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_RGB32); }
QImage iconImage(const QIcon &icon, int size) {
    return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
QImage fileImage(const QString &path) { return QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied); }
}  // namespace

class KRV610MXTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void formHasItsObjectsAndTexts();
    void windowSitsNearTheBottomRightAtFixedSizeAndStaysOnTop();
    void hiddenListsHoldTrayIconsAndBalloonKinds();
    void trayMenuHoldsMinimizeRestoreAndQuit();
    void startUpShowsTheConnectingStateAndArmsTheTimers();
    void startUpWaitsForTheTrayAtMostThreeTimes_data();
    void startUpWaitsForTheTrayAtMostThreeTimes();

    void eachKindHasItsPictureColourBalloonWindowAndTimer_data();
    void eachKindHasItsPictureColourBalloonWindowAndTimer();
    void unknownKindOnlyClearsThePictureAndSetsTheTexts();
    void everyMessageIsReadableAndTheWindowGrowsInHeightOnly();
    void multiLineReplyPresentsEveryStatusLine();
    void replyWithoutStatusLinePresentsNothing();
    void codesOutsideTheCataloguePresentNothing();
    void paperOutMessageCarriesTheJobsPageSize();
    void repeatedCodesAreSuppressedInTheUsbBuildOnly();
    void filterFailureCodesShowOnlyWhileHidden();
    void printingCodeRefreshesTheJobPanel();

    void panelShowsTheFileAsTheFilterWritesIt();
    void panelShowsDefaultsWithoutAFile();
    void panelUsesWhatAHalfWrittenFileHas();
    void aFifoAtARecordFileHoldsNothingUp();

    void trayActivationReasons();
    void closeTimerTickHidesOnceAndShowsTheLastBalloon();
    void closeButtonHidesWhileATrayIsThere();
    void closeButtonEndsTheProgramWithoutATray();
    void timerTickWithoutATrayMinimizesAndAWarningRestores();

private:
    void present(int kind) { w->showMessageOnWindow(kind, QStringLiteral("T%1").arg(kind), QStringLiteral("M%1").arg(kind)); }
    void writePrinterInfo(const QByteArray &content);
    void removePrinterInfo() { QFile::remove(QString::fromLocal8Bit(kPrinterInfo)); }
    QColor titleColour(QPalette::ColorGroup group) const {
        return label("printer_state")->palette().color(group, QPalette::WindowText);
    }

    QLabel *label(const char *name) const { return w->findChild<QLabel *>(QString::fromLatin1(name)); }
    QTimer *timer(const char *name) const { return w->findChild<QTimer *>(QString::fromLatin1(name)); }
    QSystemTrayIcon *tray() const { return w->findChild<QSystemTrayIcon *>(); }
    QAction *menuAction(int index) const { return tray()->contextMenu()->actions().at(index); }
    MonitorState &state() { return w->state(); }
    // The job settings panel: resolution, page size, source, type, duplex.
    QStringList panel() const {
        QStringList texts;
        for (const char *name :
             {"printer_resolution", "printer_pagesize", "printer_inputslot", "printer_mediatype", "printer_duplex"}) {
            texts << label(name)->text();
        }
        return texts;
    }
    // A window of the case's own, with no start-up wait and no polling; the
    // shared one is hidden meanwhile.
    std::unique_ptr<KRV610MX> ownWindow(bool (*available)() = &QSystemTrayIcon::isSystemTrayAvailable) {
        w->hide();
        TrayCheck tray;
        tray.waits = 0;
        tray.available = available;
        auto window = std::make_unique<KRV610MX>(nullptr, tray);
        window->findChild<QTimer *>(QStringLiteral("checkTimer"))->stop();
        return window;
    }

    std::unique_ptr<KRV610MX> w;
    QByteArray savedPrinterInfo;
    bool hadPrinterInfo = false;
    bool checkTimerWasActive = false;
};

void KRV610MXTest::initTestCase() {
    // Keep whatever the filter tests left in printerInfo, and put it back.
    QFile info(QString::fromLocal8Bit(kPrinterInfo));
    hadPrinterInfo = info.open(QIODevice::ReadOnly);
    if (hadPrinterInfo) {
        savedPrinterInfo = info.readAll();
    }
    QDir().mkpath(QFileInfo(info).absolutePath());
    writePrinterInfo("resolution:1200dpi;\npapersize:Letter;\ninputslot:MPTRAY;\nmediatype:BOND;\nduplex:None;\n");

    TrayCheck withTray;
    withTray.available = aTray;
    w = std::make_unique<KRV610MX>(nullptr, withTray);
    // The polling cycle is not under test here: keep it from talking to a
    // printer while the cases spin the event loop.
    checkTimerWasActive = timer("checkTimer")->isActive();
    timer("checkTimer")->stop();
}

void KRV610MXTest::cleanupTestCase() {
    w.reset();
    if (hadPrinterInfo) {
        writePrinterInfo(savedPrinterInfo);
    } else {
        removePrinterInfo();
    }
}

void KRV610MXTest::init() {
    // Each case starts from a shown window and a normal state.
    tray()->show();
    w->show();
    state().windowHidden = 0;
#ifndef KRV_NET_BUILD
    state().lastStatusCode = 0;
#endif
    state().paperSizeText = QStringLiteral("A4");
}

void KRV610MXTest::writePrinterInfo(const QByteArray &content) {
    QFile f(QString::fromLocal8Bit(kPrinterInfo));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

void KRV610MXTest::formHasItsObjectsAndTexts() {
    // The form as built, before the window writes into it: what a user sees
    // of it (titles, texts, what stands where), not the form file's numbers;
    // that every text fits is the readability test's.
    QDialog dialog;
    Ui_KRV610MX form;
    form.setupUi(&dialog);
    Ui_KRV610MX *ui = &form;
    QCOMPARE(dialog.objectName(), QString("KRV610MX"));
    QCOMPARE(dialog.windowTitle(), kNet ? u("KRV610MX网络状态监控") : u("KRV610MX USB状态监控"));
    QCOMPARE(iconImage(dialog.windowIcon(), 48), fileImage(":/oemSetup.ico"));
    QCOMPARE(w->windowTitle(), dialog.windowTitle());
    QCOMPARE(w->size(), dialog.size());

    struct Expect {
        QWidget *widget;
        const char *name;
        QWidget *parent;
        const char *text;
    };
    const Expect expected[] = {
        {ui->tabWidget, "tabWidget", &dialog, nullptr},
        {ui->printer_help, "printer_help", ui->tab, "print"},
        {ui->groupBox, "groupBox", ui->tab, nullptr},
        {ui->label, "label", ui->groupBox, "打印质量："},
        {ui->label_2, "label_2", ui->groupBox, "纸张尺寸："},
        {ui->label_3, "label_3", ui->groupBox, "纸张来源："},
        {ui->label_4, "label_4", ui->groupBox, "纸张类型："},
        {ui->label_5, "label_5", ui->groupBox, "双面打印："},
        {ui->printer_resolution, "printer_resolution", ui->groupBox, "printer_resolution"},
        {ui->printer_pagesize, "printer_pagesize", ui->groupBox, "printer_pagesize"},
        {ui->printer_inputslot, "printer_inputslot", ui->groupBox, "printer_inputslot"},
        {ui->printer_mediatype, "printer_mediatype", ui->groupBox, "printer_mediatype"},
        {ui->printer_duplex, "printer_duplex", ui->groupBox, "printer_duplex"},
        {ui->printer_state, "printer_state", ui->tab, "printer_state"},
        {ui->printer_img, "printer_img", ui->tab, ""},
        {ui->printer_img_2, "printer_img_2", ui->tab_2, ""},
        {ui->printer_state_2, "printer_state_2", ui->tab_2, "碳粉剩余量"},
        {ui->label_k, "label_k", ui->tab_2, "黑色墨盒碳粉量：0%"},
        {ui->progressBar, "progressBar", ui->tab_2, nullptr},
    };
    for (const Expect &e : expected) {
        QCOMPARE(e.widget->objectName(), QString(e.name));
        QCOMPARE(e.widget->parentWidget() == e.parent, true);
        if (e.text) {
            QCOMPARE(qobject_cast<QLabel *>(e.widget)->text(), u(e.text));
        }
    }
    // The panel's captions stand left of their values.
    for (QLabel *caption : {ui->label, ui->label_2, ui->label_3, ui->label_4, ui->label_5})
        QVERIFY2(caption->geometry().right() < ui->printer_resolution->geometry().left(), qPrintable(caption->text()));
    // Form order: the network form creates the bar before the toner label.
    const QObjectList tab2 = ui->tab_2->children();
    QCOMPARE(tab2.indexOf(ui->progressBar) < tab2.indexOf(ui->label_k), kNet);

    QCOMPARE(ui->tabWidget->currentIndex(), 0);
    QCOMPARE(ui->tabWidget->tabText(0), u("当前状态"));
    QCOMPARE(ui->tabWidget->tabText(1), u("碳粉量"));
    QCOMPARE(ui->tabWidget->widget(0), ui->tab);
    QCOMPARE(ui->groupBox->title(), u("打印信息"));

    // The state titles stand out from the help text.
    QVERIFY(!ui->printer_help->font().bold());
    for (QLabel *title : {ui->printer_state, ui->printer_state_2}) {
        QVERIFY(title->font().bold());
        QVERIFY(title->font().pointSize() > ui->printer_help->font().pointSize());
    }
    for (QLabel *img : {ui->printer_img, ui->printer_img_2})
        QCOMPARE(img->styleSheet(), QString("image: url(:/W3_b256.bmp);"));
    // The toner bar shows a percentage, empty at first.
    QCOMPARE(ui->progressBar->value(), 0);
    QCOMPARE(ui->progressBar->minimum(), 0);
    QCOMPARE(ui->progressBar->maximum(), 100);
}

void KRV610MXTest::windowSitsNearTheBottomRightAtFixedSizeAndStaysOnTop() {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const int width = kNet ? 373 : 371;
    const int height = kNet ? 262 : 263;
    // Placed by the rule at the form's size; a frame drawn around it (the
    // offscreen platform draws 2 px on every side, as a window manager would)
    // is then kept inside as well.
    const QRect frame = w->frameGeometry();
    QCOMPARE(frame.topLeft(), krv::monitor::keptInside(available, krv::monitor::windowPlacement(available, QSize(width, height)),
                                                       frame.size()));
    QVERIFY(available.contains(frame));
    QCOMPARE(w->minimumSize(), QSize(width, height));
    QCOMPARE(w->maximumSize(), QSize(width, height));
    QVERIFY(w->isWindow());
    // Stay-on-top replaced the dialog's own flags: a plain window that stays on top.
    QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(w->windowType(), Qt::Window);
}

void KRV610MXTest::hiddenListsHoldTrayIconsAndBalloonKinds() {
    QComboBox *icons = w->findChild<QComboBox *>("iconComboBox");
    QCOMPARE(icons->count(), 4);
    const char *texts[] = {"Ready", "Ready", "Stop", "Error"};
    const char *files[] = {":/images/heart.png", ":/images/heart.png", ":/images/trash.png", ":/images/bad.png"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(icons->itemText(i), QString(texts[i]));
        const QImage file = fileImage(files[i]);
        QCOMPARE(iconImage(icons->itemIcon(i), file.width()), file);
    }
    QCOMPARE(QImage(":/images/heart.png").size(), QSize(32, 32));
    QCOMPARE(QImage(":/images/trash.png").size(), QSize(31, 31));
    QCOMPARE(QImage(":/images/bad.png").size(), QSize(22, 22));
    QCOMPARE(QImage(":/images/k100.png").isNull(), kNet);  // carried by the USB monitor only
    QCOMPARE(icons->currentIndex(), 1);

    QComboBox *types = w->findChild<QComboBox *>("typeComboBox");
    QCOMPARE(types->count(), 3);
    const char *kinds[] = {"Information", "Warning", "Critical"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(types->itemText(i), QString(kinds[i]));
        QCOMPARE(types->itemData(i).toInt(), i + 1);
        QVERIFY(!types->itemIcon(i).isNull());
    }
    QCOMPARE(types->currentIndex(), 0);
    QVERIFY(!icons->isVisible());
    QVERIFY(!types->isVisible());
}

void KRV610MXTest::trayMenuHoldsMinimizeRestoreAndQuit() {
    QCOMPARE(tray()->contextMenu(), tray()->contextMenu());
    QCOMPARE(tray()->contextMenu()->parent(), w.get());
    QCOMPARE(tray()->parent(), w.get());
    const QList<QAction *> actions = tray()->contextMenu()->actions();
    QCOMPARE(actions.size(), 4);
    QCOMPARE(actions[0], menuAction(0));
    QCOMPARE(actions[1], menuAction(1));
    QVERIFY(actions[2]->isSeparator());
    QCOMPARE(actions[3], menuAction(3));
    QCOMPARE(menuAction(0)->text(), u("最小化"));
    QCOMPARE(menuAction(1)->text(), u("显示窗体"));
    QCOMPARE(menuAction(3)->text(), u("退出"));

    // Minimize and restore only hide and show; windowHidden stays as it was.
    menuAction(0)->trigger();
    QVERIFY(!w->isVisible());
    QCOMPARE(state().windowHidden, 0);
    state().windowHidden = 1;
    menuAction(1)->trigger();
    QVERIFY(w->isVisible());
    QCOMPARE(state().windowHidden, 1);
}

void KRV610MXTest::startUpShowsTheConnectingStateAndArmsTheTimers() {
    QCOMPARE(label("printer_state")->text(), kNet ? u("网络状态监视器启动") : u("状态监视器启动"));
    QCOMPARE(label("printer_help")->text(), kNet ? u("网络状态监视器正在连接打印机，请稍后") : u("状态监视器正在连接打印机，请稍后"));
    QCOMPARE(timer("checkTimer")->interval(), kNet ? 3000 : 4000);
    QVERIFY(checkTimerWasActive);
    // The start-up state re-armed closeTimer: the window hides 4 s after start.
    QCOMPARE(timer("closeTimer")->interval(), 4000);
    QVERIFY(timer("closeTimer")->isActive());
    QCOMPARE(timer("checkTimer")->parent(), w.get());
    QCOMPARE(timer("closeTimer")->parent(), w.get());
    QCOMPARE(tray()->toolTip(), QString("Ready"));
    // The panel was filled from printerInfo once.
    QCOMPARE(panel(), (QStringList{QString("1200dpi;"), QString("Letter"), u("多功能纸盒"), u("证券纸"), u("无")}));
    QCOMPARE(state().cmdStatusOn, QByteArray("\x1b%-12345X@PJL USTATUS DEVICE=ON\r\n"));
    QCOMPARE(state().cartridgeInfo, QByteArray("\x1b%-12345X@PJL SET NOTIFYBRMAINTENANCE=ON\r\n"));
}

void KRV610MXTest::eachKindHasItsPictureColourBalloonWindowAndTimer_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("balloonType");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("trayIcon");
    QTest::addColumn<int>("balloonIcon");
    QTest::addColumn<bool>("startHidden");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("windowHidden");
    // kind, picture, title colour, balloon (type, tool tip, tray icon, icon), start hidden -> visible, timer, windowHidden
    QTest::newRow("1 normal, shown") << 1 << ":/W3_b256.bmp" << QColor(Qt::black) << 1 << "Ready" << ":/images/heart.png"
                                     << int(QSystemTrayIcon::Information) << false << true << 4000 << 0;
    QTest::newRow("1 normal, hidden stays hidden") << 1 << ":/W3_b256.bmp" << QColor(Qt::black) << 1 << "Ready"
                                                   << ":/images/heart.png" << int(QSystemTrayIcon::Information) << true
                                                   << false << 4000 << 0;
    QTest::newRow("2 warning") << 2 << ":/W3_y256.bmp" << QColor(128, 128, 0) << 2 << "Stop" << ":/images/trash.png"
                               << int(QSystemTrayIcon::Warning) << true << true << 14000 << 0;
    QTest::newRow("3 error") << 3 << ":/W3_r256.bmp" << QColor(255, 0, 0) << 3 << "Error" << ":/images/bad.png"
                             << int(QSystemTrayIcon::Critical) << true << true << 600000 << 0;
    if (!kNet) {
        // No balloon: the one before (a warning) stays; windowHidden untouched.
        QTest::newRow("4 normal, kept hidden") << 4 << ":/W3_b256.bmp" << QColor(Qt::black) << 2 << "Stop"
                                               << ":/images/trash.png" << int(QSystemTrayIcon::Warning) << false << false
                                               << 4000 << 0;
    }
}

void KRV610MXTest::eachKindHasItsPictureColourBalloonWindowAndTimer() {
    QFETCH(int, kind);
    QFETCH(QString, picture);
    QFETCH(QColor, colour);
    QFETCH(int, balloonType);
    QFETCH(QString, toolTip);
    QFETCH(QString, trayIcon);
    QFETCH(int, balloonIcon);
    QFETCH(bool, startHidden);
    QFETCH(bool, visible);
    QFETCH(int, interval);
    QFETCH(int, windowHidden);

    w->showMessageOnWindow(2, "before", "before");  // a known balloon and colour first
    timer("closeTimer")->stop();
    if (startHidden) {
        w->hide();
        state().windowHidden = 1;
    }
    if (kind == 4) {
        state().windowHidden = 0;
    }
    present(kind);

    QCOMPARE(imageOf(label("printer_img")->pixmap(Qt::ReturnByValue)), resourceImage(qPrintable(picture)));
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QCOMPARE(titleColour(group), colour);
    }
    QCOMPARE(label("printer_state")->text(), QStringLiteral("T%1").arg(kind));
    QCOMPARE(label("printer_help")->text(), QStringLiteral("M%1").arg(kind));
    QCOMPARE(state().balloonType, balloonType);
    QCOMPARE(state().balloonTitle, kind == 4 ? QString("before") : QStringLiteral("T%1").arg(kind));
    QCOMPARE(state().balloonMessage, kind == 4 ? QString("before") : QStringLiteral("M%1").arg(kind));
    QCOMPARE(int(w->balloonIcon()), balloonIcon);
    QCOMPARE(tray()->toolTip(), toolTip);
    const QImage trayImage = fileImage(trayIcon);
    QCOMPARE(iconImage(tray()->icon(), trayImage.width()), trayImage);
    QCOMPARE(w->isVisible(), visible);
    QCOMPARE(timer("closeTimer")->interval(), interval);
    QVERIFY(timer("closeTimer")->isActive());
    QCOMPARE(state().windowHidden, windowHidden);
}

void KRV610MXTest::unknownKindOnlyClearsThePictureAndSetsTheTexts() {
    w->showMessageOnWindow(3, "error", "error");
    timer("closeTimer")->setInterval(1234);
    timer("closeTimer")->stop();
    state().windowHidden = 1;
    for (int kind : kNet ? QVector<int>{0, 4, 7} : QVector<int>{0, 7}) {
        present(kind);
        QVERIFY(label("printer_img")->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(label("printer_state")->text(), QStringLiteral("T%1").arg(kind));
        QCOMPARE(label("printer_help")->text(), QStringLiteral("M%1").arg(kind));
        QCOMPARE(titleColour(QPalette::Active), QColor(Qt::red));
        QCOMPARE(state().balloonTitle, QString("error"));
        QCOMPARE(state().balloonType, 3);
        QVERIFY(w->isVisible());
        QVERIFY(!timer("closeTimer")->isActive());
        QCOMPARE(timer("closeTimer")->interval(), 1234);
        QCOMPARE(state().windowHidden, 1);
    }
}

void KRV610MXTest::everyMessageIsReadableAndTheWindowGrowsInHeightOnly() {
    // Every text of the catalogue, with the longest page-size text in the
    // paper-out messages, and the link states of the cycles.
    state().paperSizeText = QStringLiteral("16K(195x270mm)");
    struct Text {
        int code;
        krv::monitor::StatusEntry entry;
    };
    QVector<Text> texts;
    QSet<QString> seen;
    for (int code = 10000; code < 100000; ++code) {
        const auto entry = krv::monitor::lookupStatus(code, state().paperSizeText, krv::monitor::kThisBuild);
        if (entry && !seen.contains(entry->title + entry->message)) {
            seen.insert(entry->title + entry->message);
            texts.append({code, *entry});
        }
    }
    for (const char *message : {"USB连接错误！\n请检查打印机和电脑的USB连接状态", "打印队列非空，但USB连接错误！\n请检查打印机和电脑的USB连接状态",
                                "网络连接错误！\n请检查打印机和电脑的网线连接状态"}) {
        texts.append({0, {3, u("警告"), u(message), false}});
    }
    QVERIFY(texts.size() >= 55);

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize formSize = w->size();
    QLabel *title = label("printer_state");
    QLabel *help = label("printer_help");
    QWidget *group = w->findChild<QWidget *>(QStringLiteral("groupBox"));
    QWidget *tabs = w->findChild<QWidget *>(QStringLiteral("tabWidget"));
    const QString shots = qEnvironmentVariable("KRV_SCREENSHOTS");
    // The form's own spacing, kept as the labels grow (the forms overlap a
    // pixel or two there).
    present(1);
    const int gap = group->geometry().top() - help->geometry().bottom();
    const int titleGap = help->geometry().top() - title->geometry().bottom();
    QVector<QPair<int, Text>> grown;
    for (const Text &t : texts) {
        w->showMessageOnWindow(t.entry.kind, t.entry.title, t.entry.message);
        const QString what = QStringLiteral("code %1: %2").arg(t.code).arg(t.entry.title);
        // The text's own extent at the label's width, with its font.
        for (QLabel *l : {title, help}) {
            const QRect needed = QFontMetrics(l->font()).boundingRect(QRect(0, 0, l->width(), 10000),
                                                                      Qt::TextWordWrap, l->text());
            QVERIFY2(needed.height() <= l->height() && needed.width() <= l->width(), qPrintable(what));
        }
        QVERIFY2(group->geometry().top() - help->geometry().bottom() == gap, qPrintable(what));
        QVERIFY2(help->geometry().top() - title->geometry().bottom() == titleGap, qPrintable(what));
        QVERIFY2(group->geometry().bottom() < tabs->height(), qPrintable(what));
        QCOMPARE(w->width(), formSize.width());
        QCOMPARE(w->height() - (tabs->geometry().bottom() + 1), formSize.height() - 251);
        QVERIFY2(available.contains(QRect(w->pos(), w->size())), qPrintable(what));
        if (w->height() > formSize.height()) {
            grown.append({w->height(), t});
        }
    }
    // The three-line messages need more than the form's height.
    QVERIFY(std::any_of(grown.begin(), grown.end(), [](const auto &g) { return g.second.code == 60185; }));
    qInfo("%d of %d texts make the window taller", int(grown.size()), int(texts.size()));

    // Pictures of the tallest ones.
    std::sort(grown.begin(), grown.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        for (int i = 0; i < qMin(3, int(grown.size())); ++i) {
            const Text &t = grown[i].second;
            w->showMessageOnWindow(t.entry.kind, t.entry.title, t.entry.message);
            const QString path = QStringLiteral("%1/status-monitor-%2-window-%3.png").arg(shots, kNet ? "net" : "usb").arg(t.code);
            QVERIFY2(w->grab().save(path), qPrintable(path));
        }
    }

    // A short text again: the form's own size.
    present(1);
    QCOMPARE(w->size(), formSize);
    QCOMPARE(group->geometry().top(), 80);
}

void KRV610MXTest::multiLineReplyPresentsEveryStatusLine() {
    // Three lines ending in CR LF; only the second carries a code.
    w->hide();
    w->execReturnMsg("@PJL USTATUS DEVICE\r\nCODE=40021\r\nDISPLAY=\"COVER OPEN\"\r\n");
    QVERIFY(w->isVisible());
    QCOMPARE(imageOf(label("printer_img")->pixmap(Qt::ReturnByValue)), resourceImage(":/W3_r256.bmp"));
    QCOMPARE(label("printer_state")->text(), u("前盖未闭合"));
    QCOMPARE(titleColour(QPalette::Inactive), QColor(Qt::red));
    QCOMPARE(label("printer_help")->text(), u("请完全关闭前盖板\n打开前盖板后，重新关闭前盖板"));
    QCOMPARE(timer("closeTimer")->interval(), 600000);

    // Several codes: each is presented in turn, the last one stays.
    w->execReturnMsg("CODE=10209\r\nCODE=10001\r\n");
    QCOMPARE(label("printer_state")->text(), u("打印机准备就绪"));
    QCOMPARE(state().balloonMessage, u("打印机准备就绪，等待打印任务"));
    QCOMPARE(timer("closeTimer")->interval(), 4000);
}

void KRV610MXTest::replyWithoutStatusLinePresentsNothing() {
    present(1);
    for (const QByteArray &reply : {QByteArray(), QByteArray("\r\n"), QByteArray("@PJL INFO STATUS\r\nCODE 10001\r\n"),
                                    QByteArray("code=40021\r")}) {
        w->execReturnMsg(reply);
        QCOMPARE(label("printer_state")->text(), QString("T1"));
    }
}

void KRV610MXTest::codesOutsideTheCataloguePresentNothing() {
    present(1);
    for (int code : {10003, 0, 12345}) {
        w->justStatusCodeShow(code);
        QCOMPARE(label("printer_state")->text(), QString("T1"));
    }
    w->showMessageState("CODE=READY");
    QCOMPARE(label("printer_state")->text(), QString("T1"));
}

void KRV610MXTest::paperOutMessageCarriesTheJobsPageSize() {
    w->justStatusCodeShow(11202);
    QCOMPARE(label("printer_state")->text(), u("纸盒1无纸"));
    QCOMPARE(label("printer_help")->text(), u("纸盒1无A4纸\n请在纸盒1中放入标准A4纸"));
    QCOMPARE(titleColour(QPalette::Disabled), QColor(128, 128, 0));
    QCOMPARE(state().balloonType, 2);
    w->justStatusCodeShow(11203);
    QCOMPARE(label("printer_help")->text(), u("纸盒1无A4纸\n请在纸盒1中放入标准A4纸"));
    QCOMPARE(state().balloonType, 3);
    state().paperSizeText.clear();
    w->justStatusCodeShow(41950);
    QCOMPARE(label("printer_state")->text(), u("纸盒无纸"));
    QCOMPARE(label("printer_help")->text(), u("纸盒无纸\n请在纸盒中放入标准纸"));
}

void KRV610MXTest::repeatedCodesAreSuppressedInTheUsbBuildOnly() {
    // 10023, 10023, 10001, 10023: a repeated code is marked by a label that a
    // presentation would overwrite.
    const struct {
        int code;
        bool presented;
    } sequence[] = {{10023, true}, {10023, kNet}, {10001, true}, {10023, true}};
    for (const auto &step : sequence) {
        label("printer_state")->setText("untouched");
        w->justStatusCodeShow(step.code);
        QCOMPARE(label("printer_state")->text() != QString("untouched"), step.presented);
    }
#ifndef KRV_NET_BUILD
    // Codes outside the catalogue are recorded too.
    w->justStatusCodeShow(12345);
    QCOMPARE(state().lastStatusCode, 12345);
    label("printer_state")->setText("untouched");
    w->justStatusCodeShow(10023);
    QCOMPARE(label("printer_state")->text(), u("正在打印"));
#endif
}

void KRV610MXTest::filterFailureCodesShowOnlyWhileHidden() {
    for (int code : {44444, 99999}) {
        present(1);
        w->justStatusCodeShow(code);  // window shown: nothing
        QCOMPARE(label("printer_state")->text(), QString("T1"));
        w->hide();
        state().windowHidden = 1;
        w->justStatusCodeShow(code);  // still nothing: the code was recorded while shown
        QCOMPARE(label("printer_state")->text(), QString("T1"));
#ifndef KRV_NET_BUILD
        state().lastStatusCode = 0;  // the cycle opened the device
        w->justStatusCodeShow(code);
        QCOMPARE(label("printer_state")->text(), code == 44444 ? u("打印机通信失败") : u("安全打印密码错误"));
        QVERIFY(w->isVisible());
        QCOMPARE(state().windowHidden, 0);
        QCOMPARE(state().balloonType, 3);
        // the same code again, at the next cycles: nothing
        w->hide();
        state().windowHidden = 1;
        label("printer_state")->setText("untouched");
        w->justStatusCodeShow(code);
        QCOMPARE(label("printer_state")->text(), QString("untouched"));
        QVERIFY(!w->isVisible());
#endif
        w->show();
    }
    QCOMPARE(label("printer_help")->text(),
             kNet ? QString("M1") : u("电脑端设置安全打印密码错误，\n请在电脑端打印队列删除打印任务，并重新打印"));
}

void KRV610MXTest::printingCodeRefreshesTheJobPanel() {
    writePrinterInfo("resolution:600dpi;\npapersize:A5L;\ninputslot:TRAY3;\nmediatype:ENVTHIN;\nduplex:DuplexTumble;\n");
    w->justStatusCodeShow(10023);
    QCOMPARE(label("printer_state")->text(), u("正在打印"));
    QCOMPARE(label("printer_pagesize")->text(), u("A5长边"));
    QCOMPARE(label("printer_inputslot")->text(), u("纸盒3"));
    QCOMPARE(label("printer_mediatype")->text(), u("薄信封"));
    QCOMPARE(label("printer_duplex")->text(), u("短边翻转"));
    QCOMPARE(state().paperSizeText, u("A5长边"));
    // Other codes leave the panel alone.
    writePrinterInfo("papersize:Letter;\n");
    w->justStatusCodeShow(10001);
    QCOMPARE(label("printer_pagesize")->text(), u("A5长边"));
}

void KRV610MXTest::panelShowsTheFileAsTheFilterWritesIt() {
    writePrinterInfo("resolution:600dpi;\npapersize:A4;\ninputslot:TRAY1;\nmediatype:PLAIN;\nduplex:DuplexNoTumble;\n");
    w->readPrintJobInfo();
    QCOMPARE(panel(), (QStringList{QString("600dpi;"), QString("A4"), u("纸盒1"), u("普通纸"), u("长边翻转")}));
    QCOMPARE(state().paperSizeText, QString("A4"));

    writePrinterInfo("resolution:2400dpi;\npapersize:MexicoLegal;\ninputslot:AUTO;\nmediatype:THICKERPAPER2;\nduplex:None;\n");
    w->readPrintJobInfo();
    QCOMPARE(panel(), (QStringList{QString("HQ1200dpi"), u("墨西哥Legal"), u("自动选择"), u("特厚纸"), u("无")}));
}

void KRV610MXTest::panelShowsDefaultsWithoutAFile() {
    removePrinterInfo();
    state().paperSizeText = "stale";
    w->readPrintJobInfo();
    QCOMPARE(panel(), (QStringList{QString("600dpi"), QString("A4"), QString(), u("普通纸"), u("无")}));
    QCOMPARE(state().paperSizeText, QString("A4"));
}

void KRV610MXTest::panelUsesWhatAHalfWrittenFileHas() {
    // The filter was interrupted inside the third line; CR LF line ends too.
    writePrinterInfo("resolution:1200dpi;\r\npapersize:B5;\r\ninputs");
    w->readPrintJobInfo();
    QCOMPARE(panel(), (QStringList{QString("1200dpi;"), u("B5(JIS)"), QString(), u("普通纸"), u("无")}));
    // Truncated just after a key: that key's default.
    writePrinterInfo("resolution:1200dpi;\npapersize:B5;\ninputslot:TRAY2;\nmediatype");
    w->readPrintJobInfo();
    QCOMPARE(label("printer_inputslot")->text(), u("纸盒2"));
    QCOMPARE(label("printer_mediatype")->text(), u("普通纸"));
    // Empty: the filter has just truncated it.
    writePrinterInfo("");
    w->readPrintJobInfo();
    QCOMPARE(label("printer_pagesize")->text(), QString("A4"));
}

void KRV610MXTest::aFifoAtARecordFileHoldsNothingUp() {
    // Nobody writes to these FIFOs: reading one would wait for ever. The
    // network build reads its address file at construction as well.
    QStringList fifos{QString::fromLocal8Bit(kPrinterInfo)};
#ifdef KRV_NET_BUILD
    fifos << QString::fromLocal8Bit(krv::paths::kNetIpInfo);
#endif
    QList<QPair<QString, std::optional<QByteArray>>> saved;
    for (const QString &fifo : fifos) {
        QFile f(fifo);
        saved.append({fifo, f.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(f.readAll()) : std::nullopt});
        f.close();
        QFile::remove(fifo);
        QDir().mkpath(QFileInfo(fifo).absolutePath());
        QCOMPARE(mkfifo(qPrintable(fifo), 0600), 0);
    }
    {
        const auto own = ownWindow(aTray);
        KRV610MX &window = *own;
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("printer_pagesize"))->text(), QString("A4"));
        window.readPrintJobInfo();
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("printer_duplex"))->text(), u("无"));
    }
    for (const auto &file : saved) {
        QFile::remove(file.first);
        QFile f(file.first);
        if (file.second) {
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(*file.second);
        }
    }
}

void KRV610MXTest::trayActivationReasons() {
    w->showMessageOnWindow(2, "warn", "paper low");
    // Single click: a hint balloon; the stored balloon stays.
    emit tray()->activated(QSystemTrayIcon::Trigger);
    QCOMPARE(state().balloonTitle, QString("warn"));
    QCOMPARE(state().balloonMessage, QString("paper low"));
    QCOMPARE(state().balloonType, 2);
    // Middle click shows the stored balloon again; nothing else changes.
    emit tray()->activated(QSystemTrayIcon::MiddleClick);
    QCOMPARE(state().balloonMessage, QString("paper low"));
    QCOMPARE(tray()->toolTip(), QString("Stop"));
    // Right click (and no known reason): nothing.
    w->hide();
    state().windowHidden = 1;
    emit tray()->activated(QSystemTrayIcon::Context);
    emit tray()->activated(QSystemTrayIcon::Unknown);
    QVERIFY(!w->isVisible());
    QCOMPARE(state().windowHidden, 1);
    // Double click brings the window back and re-arms the automatic hiding.
    emit tray()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(w->isVisible());
    QCOMPARE(state().windowHidden, 0);
    QMetaObject::invokeMethod(w.get(), "windowClose");
    QVERIFY(!w->isVisible());
}

void KRV610MXTest::closeTimerTickHidesOnceAndShowsTheLastBalloon() {
    w->showMessageOnWindow(1, "ready", "ready text");
    // The real timer: it fires 4 s after the latest message.
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 6000);
    QCOMPARE(state().windowHidden, 1);
    QCOMPARE(state().balloonTitle, QString("ready"));
    QCOMPARE(state().balloonMessage, QString("ready text"));
    QCOMPARE(state().balloonType, 1);
    QVERIFY(timer("closeTimer")->isActive());  // keeps running
    // While windowHidden is 1 a tick does nothing, even to a window restored by hand.
    menuAction(1)->trigger();
    QMetaObject::invokeMethod(w.get(), "windowClose");
    QVERIFY(w->isVisible());
}

void KRV610MXTest::closeButtonHidesWhileATrayIsThere() {
    w->showMessageOnWindow(3, "err", "err text");
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    QVERIFY(!w->close());  // the event is ignored
    QVERIFY(!w->isVisible());
    QCOMPARE(state().windowHidden, 1);
    QCOMPARE(state().balloonMessage, QString("err text"));
    QCOMPARE(tray()->toolTip(), QString("Error"));
    QCOMPARE(lastClosed.count(), 0);
}

void KRV610MXTest::closeButtonEndsTheProgramWithoutATray() {
    // The platform's own answer: no tray here. The tray icon still counts as
    // visible, which once kept such a window running unseen.
    const auto own = ownWindow();
    KRV610MX &window = *own;
    QVERIFY(window.findChild<QSystemTrayIcon *>()->isVisible());
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // Inside the application's own loop, as in the program: closing the only
    // window ends the loop.
    bool accepted = false;
    QTimer::singleShot(0, &window, [&] { accepted = window.close(); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    QCOMPARE(qApp->exec(), 0);
    QVERIFY(accepted);
    QVERIFY(!window.isVisible());
    QCOMPARE(lastClosed.count(), 1);
}

void KRV610MXTest::timerTickWithoutATrayMinimizesAndAWarningRestores() {
    // Hidden without a tray, nothing could bring the window back: the
    // automatic hiding minimizes it instead, and the program keeps running.
    const auto own = ownWindow();
    KRV610MX &window = *own;
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    QMetaObject::invokeMethod(&window, "windowClose");
    QVERIFY(window.isMinimized());
    QCOMPARE(window.state().windowHidden, 1);
    QCOMPARE(lastClosed.count(), 0);
    window.showMessageOnWindow(2, "warn", "paper low");
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
    QCOMPARE(window.state().windowHidden, 0);
}

void KRV610MXTest::startUpWaitsForTheTrayAtMostThreeTimes_data() {
    QTest::addColumn<int>("trayFrom");
    QTest::addColumn<int>("asks");
    QTest::addColumn<int>("waits");
    // Asks before the window shows, and once for each of the two start-up
    // balloons (a balloon without a tray also goes out as a notification).
    QTest::newRow("tray at once") << 1 << 1 + 2 << 0;
    QTest::newRow("tray after one wait") << 2 << 2 + 2 << 1;
    QTest::newRow("tray after two waits") << 3 << 3 + 2 << 2;
    QTest::newRow("no tray: goes on after the third wait") << 0 << 3 + 2 << 3;
}

void KRV610MXTest::startUpWaitsForTheTrayAtMostThreeTimes() {
    QFETCH(int, trayFrom);
    QFETCH(int, asks);
    QFETCH(int, waits);
    // As shipped: three looks, 4 s apart.
    QCOMPARE(TrayCheck().waits, 3);
    QCOMPARE(TrayCheck().waitMs, 4000);
    QVERIFY(TrayCheck().available == &QSystemTrayIcon::isSystemTrayAvailable);

    w->hide();
    trayAsks = 0;
    trayFromAsk = trayFrom;
    TrayCheck probe;
    probe.waitMs = kShortTrayWaitMs;
    probe.available = probeTray;
    QElapsedTimer clock;
    clock.start();
    KRV610MX window(nullptr, probe);
    const qint64 took = clock.elapsed();
    window.findChild<QTimer *>(QStringLiteral("checkTimer"))->stop();
    QCOMPARE(trayAsks, asks);
    QVERIFY2(took >= waits * kShortTrayWaitMs, qPrintable(QString::number(took)));
    // Shown either way, tray icon and window.
    QVERIFY(window.isVisible());
    QVERIFY(window.findChild<QSystemTrayIcon *>()->isVisible());
}

KRV_WIDGETS_TEST_MAIN(KRV610MXTest)
#include "window_test.moc"
