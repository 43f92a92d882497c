// The monitor window: a small dialog with the printer's state, the latest
// job's settings and the toner level, and a tray icon with a menu and balloons.
//
// One class serves both monitors. status-monitor-usb talks to the printer over
// USB; status-monitor-net (built with KRV_NET_BUILD) connects to its port 9100
// on every cycle instead.
//
// The window's flags and counters live in MonitorState (monitor_state.h).
// The class's members are spread over a few files:
//   krv610mx.cpp         construction, tray icon and menu, balloons, hiding, quitting
//   krv610mx_status.cpp  presenting status codes (execReturnMsg and friends)
//   krv610mx_panel.cpp   the job settings panel (readPrintJobInfo)
//   the polling sources  printerStateCheck and the printer link of each build
#pragma once

#include "monitor_state.h"
#include "window_layout.h"

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QSystemTrayIcon>

#ifdef KRV_NET_BUILD
#include <QAbstractSocket>
#else
#include "usb_communicate.h"
#endif

class QAction;
class QCloseEvent;
class QComboBox;
class QMenu;
class QTcpSocket;
class QTimer;
class Ui_KRV610MX;
#ifdef KRV_NET_BUILD
namespace krv::monitor {
class ReplyCollector;
}
#endif

// How the window waits for the desktop's system tray at start-up: the tray
// may come up after the monitor (both start with the session), so it looks
// `waits` times, `waitMs` apart, then goes on regardless.
struct TrayCheck {
    int waits = 3;
    int waitMs = 4000;
    bool (*available)() = &QSystemTrayIcon::isSystemTrayAvailable;
};

class KRV610MX : public QDialog, private MonitorState {
    Q_OBJECT

public:
    explicit KRV610MX(QWidget *parent = nullptr, TrayCheck tray = TrayCheck());
    ~KRV610MX() override;

    MonitorState &state() { return *this; }
    const MonitorState &state() const { return *this; }

    // Status presentation (krv610mx_status.cpp).
    void execReturnMsg(const QByteArray &reply);
    void showMessageState(const QByteArray &line);
    void justStatusCodeShow(int code);
    void showMessageOnWindow(int kind, const QString &title, const QString &message);

    // Job settings panel (krv610mx_panel.cpp).
    void readPrintJobInfo();

    // The balloon icon of the last balloon's kind.
    QSystemTrayIcon::MessageIcon balloonIcon() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void setIcon(int index);
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void showMessage();
    void closeTrigger();
#ifdef KRV_NET_BUILD
    void readSocket();
    void socketConnectedOK();
    void socketDisconnected();
    void socketErrors(QAbstractSocket::SocketError socketError);
#endif
    void windowClose();
    void printerStateCheck();

private:
    void createActions();
    void createTrayIcon();
    void waitForSystemTray();
    bool trayAvailable() const { return tray.available(); }
    void placeWindow();
    void fitStatusTexts();
    void showWindow();
    void triggerBubbleOn(int kind, const QString &title, const QString &message);

    // The printer not reachable: warns once, resets the toner view (polling sources).
    void showLinkLost(const QString &warning, const QString &tonerText);

    // The printer link, one set per build (polling sources).
#ifdef KRV_NET_BUILD
    QString readNetIpInfo();
    void readcartridgeState(const QByteArray &reply);
#else
    void checkPrintingProcess();
    bool checkPrinterLink();
    // The steps of printerStateCheck.
    void releaseLeftOpen();
    void presentFiltersState();
    void startConversation();
    void presentReplies(bool timedOut);
    QString readPrinterState();
    void readcartridgeState();
#endif

    TrayCheck tray;
    // The form's own geometry, which fitStatusTexts grows from.
    struct {
        krv::monitor::StatusPageLayout page;
        int tabHeight = 0;
        QSize window;
    } form;
    QComboBox *iconComboBox = nullptr;
    QComboBox *typeComboBox = nullptr;
    QMenu *trayIconMenu = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QTimer *checkTimer = nullptr;
    QTimer *closeTimer = nullptr;
#ifdef KRV_NET_BUILD
    QTcpSocket *socket = nullptr;
    krv::monitor::ReplyCollector *replyCollector = nullptr;  // child; made by the first cycle
#else
    usb_communicate usb;
#endif
    QAction *minimizeAction = nullptr;
    QAction *restoreAction = nullptr;
    QAction *quitAction = nullptr;
    Ui_KRV610MX *ui = nullptr;
};
