// The monitor window: a small dialog with the printer's state, the latest
// job's settings and the toner level, and a tray icon with a menu and balloons.
//
// One class serves both monitors. status-monitor-usb talks to the printer over
// USB; status-monitor-net (built with KRV_NET_BUILD) connects to its port 9100
// on every cycle instead.
//
// The class's members are spread over a few files:
//   krv610mx.cpp         construction, tray icon and menu, balloons, hiding, quitting
//   krv610mx_status.cpp  presenting status codes (execReturnMsg and friends)
//   krv610mx_panel.cpp   the job settings panel (readPrintJobInfo)
//   the polling sources  printerStateCheck and the printer link of each build
#pragma once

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

class KRV610MX : public QDialog {
    Q_OBJECT

public:
    explicit KRV610MX(QWidget *parent = nullptr);
    ~KRV610MX() override;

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
    QSystemTrayIcon::MessageIcon balloonIcon() const;
    void triggerBubbleOn(int kind, const QString &title, const QString &message);

    // Status presentation.
    void execReturnMsg(const QByteArray &reply);
    void showMessageState(const QByteArray &line);
    void justStatusCodeShow(int code);
    void showMessageOnWindow(int kind, const QString &title, const QString &message);

    // Job settings panel.
    void readPrintJobInfo();

    // The printer not reachable: warns once, resets the toner view (polling sources).
    void showLinkLost(const QString &warning, const QString &tonerText);

    // The printer link, one set per build (polling sources).
#ifdef KRV_NET_BUILD
    QString readNetIpInfo();
    void readcartridgeState(const QByteArray &reply);
#else
    void checkPrintingProcess();
    bool checkPrinterLink();
    QString readPrinterState();
    void readcartridgeState();
#endif

    QComboBox *iconComboBox = nullptr;
    QComboBox *typeComboBox = nullptr;
    QMenu *trayIconMenu = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
#ifdef KRV_NET_BUILD
    int connectCount = 0;
    int readyCount = 0;
#endif
    QTimer *checkTimer = nullptr;
    QTimer *closeTimer = nullptr;
#ifdef KRV_NET_BUILD
    QTcpSocket *socket = nullptr;
    krv::monitor::ReplyCollector *replyCollector = nullptr;  // child; made by the first cycle
#else
    usb_communicate usb;
    bool filterRunning = false;
    int readyCount = 0;
#endif
    int statusReportingOn = 0;
    int windowHidden = 0;
#ifndef KRV_NET_BUILD
    int usbOpen = 0;
#endif
    int linkErrorShown = 0;
#ifdef KRV_NET_BUILD
    int socketOpen = 0;
    int socketConnected = 0;
#else
    int lastStatusCode = 0;
#endif
    int balloonType = 1;
    QString balloonTitle;
    QString balloonMessage;
    QByteArray cmdStatusOn;
    QByteArray cartridgeInfo;
    int tonerKnown = 0;
#ifdef KRV_NET_BUILD
    int cartridgeValue = 0;
    QString printerIp;
#endif
    QAction *minimizeAction = nullptr;
    QAction *restoreAction = nullptr;
    QAction *quitAction = nullptr;
    QString paperSizeText;
    Ui_KRV610MX *ui = nullptr;

    friend class KRV610MXTest;
};
