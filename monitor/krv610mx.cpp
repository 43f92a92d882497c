#include "krv610mx.h"

#include "desktop_notification.h"
#include "frame_keeper.h"
#include "printer_commands.h"
#include "status_catalogue.h"
#include "window_layout.h"

#include "ui_krv610mx.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#ifdef KRV_NET_BUILD
#include <QTcpSocket>
#endif

using namespace krv::monitor;

namespace {

#ifdef KRV_NET_BUILD
constexpr int kCheckIntervalMs = 3000;
constexpr int kFirstCloseIntervalMs = 13000;
const char kStartBalloon[] = "KRV610MX网络状态监控启动";
const char kStartTitle[] = "网络状态监视器启动";
const char kStartText[] = "网络状态监视器正在连接打印机，请稍后";
#else
constexpr int kCheckIntervalMs = 4000;
constexpr int kFirstCloseIntervalMs = 14000;
const char kStartBalloon[] = "KRV610MX状态监控启动";
const char kStartTitle[] = "状态监视器启动";
const char kStartText[] = "状态监视器正在连接打印机，请稍后";
#endif

// The tray wait keeps the event loop going in slices of this length.
constexpr int kTrayWaitSliceMs = 100;

}  // namespace

KRV610MX::KRV610MX(QWidget *parent, TrayCheck trayCheck)
    : QDialog(parent), tray(trayCheck), ui(new Ui_KRV610MX) {
    ui->setupUi(this);
    form.page = {ui->printer_state->geometry(), ui->printer_help->geometry(), ui->groupBox->geometry(), 0};
    form.tabHeight = ui->tabWidget->height();
    form.window = size();

    placeWindow();
    // Each call replaces the flags of the one before: stay-on-top remains.
    setWindowFlags(Qt::WindowStaysOnTopHint);
    setWindowFlags(Qt::WindowCloseButtonHint);
    setWindowFlags(Qt::WindowStaysOnTopHint);

    // Tray icons and balloon kinds live in two lists that are never shown.
    iconComboBox = new QComboBox(this);
    iconComboBox->setObjectName(QStringLiteral("iconComboBox"));
    iconComboBox->hide();
    iconComboBox->addItem(QIcon(QStringLiteral(":/images/heart.png")), tr("Ready"));
    iconComboBox->addItem(QIcon(QStringLiteral(":/images/heart.png")), tr("Ready"));
    iconComboBox->addItem(QIcon(QStringLiteral(":/images/trash.png")), tr("Stop"));
    iconComboBox->addItem(QIcon(QStringLiteral(":/images/bad.png")), tr("Error"));
    typeComboBox = new QComboBox(this);
    typeComboBox->setObjectName(QStringLiteral("typeComboBox"));
    typeComboBox->hide();
    typeComboBox->addItem(style()->standardIcon(QStyle::SP_MessageBoxInformation), tr("Information"),
                          int(QSystemTrayIcon::Information));
    typeComboBox->addItem(style()->standardIcon(QStyle::SP_MessageBoxWarning), tr("Warning"),
                          int(QSystemTrayIcon::Warning));
    typeComboBox->addItem(style()->standardIcon(QStyle::SP_MessageBoxCritical), tr("Critical"),
                          int(QSystemTrayIcon::Critical));
    iconComboBox->setCurrentIndex(1);
    typeComboBox->setCurrentIndex(0);

    createActions();
    createTrayIcon();

    connect(trayIcon, &QSystemTrayIcon::activated, this, &KRV610MX::iconActivated);
    setIcon(1);

    waitForSystemTray();

    trayIcon->show();
    show();

    checkTimer = new QTimer(this);
    checkTimer->setObjectName(QStringLiteral("checkTimer"));
    closeTimer = new QTimer(this);
    closeTimer->setObjectName(QStringLiteral("closeTimer"));
    closeTimer->setInterval(kFirstCloseIntervalMs);
    checkTimer->setInterval(kCheckIntervalMs);

    triggerBubbleOn(kNormal, QStringLiteral("通知"), QString::fromUtf8(kStartBalloon));
    showMessageOnWindow(kNormal, QString::fromUtf8(kStartTitle), QString::fromUtf8(kStartText));

    connect(closeTimer, &QTimer::timeout, this, &KRV610MX::windowClose);
    connect(checkTimer, &QTimer::timeout, this, &KRV610MX::printerStateCheck);
    checkTimer->start();
    closeTimer->start();

    readPrintJobInfo();

#ifdef KRV_NET_BUILD
    printerIp = readNetIpInfo();
    socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::connected, this, &KRV610MX::socketConnectedOK);
    connect(socket, &QTcpSocket::readyRead, this, &KRV610MX::readSocket);
    connect(socket, &QTcpSocket::disconnected, this, &KRV610MX::socketDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &KRV610MX::socketErrors);
#endif
}

KRV610MX::~KRV610MX() { delete ui; }

void KRV610MX::placeWindow() {
    // Near the bottom-right corner of the primary screen, at the form's size,
    // but never past the edges of the screen's available area: half the
    // window would hang off its right edge otherwise.
    move(windowPlacement(QGuiApplication::primaryScreen()->availableGeometry(), size()));
    setFixedSize(size());
    // The same for the frame, once a window manager has drawn one.
    new FrameKeeper(this);
}

void KRV610MX::fitStatusTexts() {
    const StatusPageLayout page =
        statusPageLayout(form.page, ui->printer_state->heightForWidth(form.page.title.width()),
                         ui->printer_help->heightForWidth(form.page.message.width()));
    ui->printer_state->setGeometry(page.title);
    ui->printer_help->setGeometry(page.message);
    ui->groupBox->setGeometry(page.group);
    ui->tabWidget->resize(ui->tabWidget->width(), form.tabHeight + page.extra);
    const QSize fitted(form.window.width(), form.window.height() + page.extra);
    if (fitted != size()) {
        // The frame's top-left corner and its size, borders and title bar included.
        const QMargins frame = FrameKeeper::frameOf(this);
        setFixedSize(fitted);
        move(keptInside(QGuiApplication::primaryScreen()->availableGeometry(), pos(),
                        fitted.grownBy(frame)));
    }
}

void KRV610MX::waitForSystemTray() {
    for (int wait = 0; wait < tray.waits && !trayAvailable(); ++wait) {
        QDeadlineTimer deadline(tray.waitMs);
        while (!deadline.hasExpired()) {
            QEventLoop slice;
            QTimer::singleShot(int(qMin<qint64>(kTrayWaitSliceMs, deadline.remainingTime())), &slice,
                               &QEventLoop::quit);
            slice.exec();
        }
    }
}

void KRV610MX::createActions() {
    minimizeAction = new QAction(QStringLiteral("最小化"), this);
    connect(minimizeAction, &QAction::triggered, this, &QWidget::hide);

    restoreAction = new QAction(QStringLiteral("显示窗体"), this);
    connect(restoreAction, &QAction::triggered, this, &QWidget::showNormal);

    quitAction = new QAction(QStringLiteral("退出"), this);
    connect(quitAction, &QAction::triggered, this, &KRV610MX::closeTrigger);
    connect(quitAction, &QAction::triggered, qApp, &QCoreApplication::quit);
}

void KRV610MX::createTrayIcon() {
    trayIconMenu = new QMenu(this);
    trayIconMenu->addAction(minimizeAction);
    trayIconMenu->addAction(restoreAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(quitAction);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setContextMenu(trayIconMenu);
}

void KRV610MX::setIcon(int index) {
    trayIcon->setIcon(iconComboBox->itemIcon(index));
    trayIcon->setToolTip(iconComboBox->itemText(index));
}

void KRV610MX::showMessage() {
    trayIcon->showMessage(balloonTitle, balloonMessage, balloonIcon(), balloonDurationMs(balloonType));
    if (!trayAvailable()) {
        // Nowhere to show a balloon: the desktop's notifications say it instead.
        sendDesktopNotification(balloonTitle, balloonMessage, balloonType, balloonDurationMs(balloonType));
    }
}

QSystemTrayIcon::MessageIcon KRV610MX::balloonIcon() const {
    // Each kind shows its own balloon icon: the list item whose data is the kind.
    const int index = typeComboBox->findData(balloonType);
    return index < 0 ? QSystemTrayIcon::NoIcon : QSystemTrayIcon::MessageIcon(typeComboBox->itemData(index).toInt());
}

void KRV610MX::triggerBubbleOn(int kind, const QString &title, const QString &message) {
    balloonMessage = message;
    balloonTitle = title;
    balloonType = kind;
    setIcon(kind);
    showMessage();
}

void KRV610MX::iconActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        // A hint, not a status: the stored balloon stays as it is.
        trayIcon->showMessage(QStringLiteral("提示"), QStringLiteral("请双击或右键打开主界面"), balloonIcon(), 5000);
        break;
    case QSystemTrayIcon::MiddleClick:
        showMessage();
        break;
    case QSystemTrayIcon::DoubleClick:
        windowHidden = 0;
        showWindow();
        break;
    default:
        // Right click: the toolkit opens the tray menu.
        break;
    }
}

void KRV610MX::windowClose() {
    if (windowHidden == 0) {
        if (trayAvailable()) {
            close();
        } else {
            // Without a tray nothing could bring a hidden window back, and
            // closing it would end the program: it goes to the task bar,
            // where the user can restore it and close it to quit.
            showMinimized();
        }
        windowHidden = 1;
    }
}

void KRV610MX::showWindow() {
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
}

void KRV610MX::closeEvent(QCloseEvent *event) {
    // The tray icon counts as visible after show() even where there is no
    // tray to show it in; only a real tray keeps the program reachable.
    if (trayAvailable()) {
        // Keep running in the tray; the last balloon tells the user where.
        triggerBubbleOn(balloonType, balloonTitle, balloonMessage);
        hide();
        windowHidden = 1;
        event->ignore();
    }
}

void KRV610MX::closeTrigger() {
#ifdef KRV_NET_BUILD
    if (socketOpen == 1) {
        socket->disconnectFromHost();
    }
#else
    if (usbOpen == 1) {
        usb.releaseDevice();
    }
#endif
}
