// The printer network-address window: reads and sets the printer's IPv4
// address, subnet mask and gateway over USB, and installs the network queue.
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>

#include <functional>

#include "address.h"
#include "usb_communicate.h"

class QThread;

namespace Ui {
class netIpSet;
}

class netIpSet : public QMainWindow
{
    Q_OBJECT

public:
    explicit netIpSet(QWidget *parent = nullptr);
    ~netIpSet() override;

    // What became of the setting command in setIp.
    enum class SetIpResult {
        Sent,        // the printer was opened and took all 19 bytes
        NotFound,    // no printer on USB, or it could not be opened
        SendFailed,  // opened, but the command did not go out
    };

    // One query exchange: the reply, or kSendError / kReadError.
    QByteArray writeAndReadPrinter(const QByteArray &command);
    // Sends the first 19 bytes of frame; true when the link took them all.
    bool onlyWriteToPrinter(const QByteArray &frame);
    // Fills the fields from an address record; clears them for an empty reply.
    void findIp(const QByteArray &reply);
    // Opens the link and sends the setting command for a 12-byte record.
    // Touches no widget: a button runs it off the GUI thread.
    SetIpResult setIp(const QByteArray &record);
    // USB mode (true) or network-queue mode (false).
    void enableChange(bool usbMode);

    // Installs the network queue for address, makes it the default, restarts
    // CUPS and records the address; true when the queue and the file are in place.
    // Shows the outcome in the status label.
    bool addPrinter(const QString &address);
    // addPrinter without the status: touches no widget.
    bool installQueue(const QString &address);
    // Replaces the content of netIpInfo with address; false when it could not be written.
    bool writeNetIptoFile(const QString &address);

    // How long lpadmin and the CUPS restart may take each (tests shorten it).
    void setCommandTimeout(int ms) { commandTimeoutMs = ms; }

    // Whether a button's work (USB exchange, outside commands) is still
    // running off the GUI thread. Meanwhile the window keeps answering, with
    // a blank status, its inputs disabled and a busy cursor; its outcome is
    // shown when it ends.
    bool stepRunning() const { return step != nullptr; }

    // Writes bytes to the USB printer device file; false when it cannot be opened.
    bool onlyWriteToPrinterFile(const QByteArray &bytes);
    // Waits ms milliseconds while processing events.
    static void Sleep(int ms);

    // The conversions and the check under their names in this window;
    // the rules themselves live in address.h.
    static bool checkIp(const QString &text) { return krv::setup::checkIp(text); }
    static QString HexToStr(const QByteArray &bytes) { return krv::setup::HexToStr(bytes); }
    static QString StringToHenStr(const QString &text) { return krv::setup::StringToHenStr(text); }
    static int ConvertHexChar(QChar c) { return krv::setup::ConvertHexChar(c); }
    static QByteArray HexStrToByteArray(const QString &text) { return krv::setup::HexStrToByteArray(text); }
    static QString ByteArrayToHexStr(const QByteArray &bytes) { return krv::setup::ByteArrayToHexStr(bytes); }
    static QByteArray StringToIpString(const QString &address, const QString &mask, const QString &gateway)
    {
        return krv::setup::StringToIpString(address, mask, gateway);
    }

protected:
    void changeEvent(QEvent *event) override;
    // Closing while a step runs waits for its end, then closes.
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_findPrinter_clicked();
    void on_addPrinter_clicked();
    void on_IDOK_clicked();
    void on_clearBtn_clicked();
    void on_IDCANCEL_clicked();

private:
    // initDevice, after releasing a link still open; 252 (not found) and 255
    // (kernel driver kept) are failures.
    bool openLink();
    // The query with its one retry; true and the record in reply on success.
    bool queryAddress(QByteArray *reply);
    // The Set printer IP sequence shared by IDOK and IDCANCEL: validation on
    // the GUI thread, the setting command and the queue installation as a
    // step; then(false) when either failed, then(true) otherwise (invalid
    // input included). Closing, a link still open is released at the end.
    void applySettings(bool closing, std::function<void(bool done)> then);
    // releaseDevice; a link that could not be released stays marked open.
    void releaseLink();
    // releaseLink, and a link it could not release closed all the same.
    void dropLink();
    // No printer: not-found status and network-queue mode.
    void printerNotFound();
    // Opens the link, queries the address and releases the link again.
    // Touches no widget.
    enum class Lookup { NoPrinter, NoAddress, Address };
    Lookup lookUpPrinter(QByteArray *reply);
    // What a lookup found, in the window: the mode, the fields and the
    // status. After Find printer a failed query also clears the fields.
    void showLookUp(Lookup found, const QByteArray &reply, bool onFind);
    // The installation's status (and its failure in the log).
    bool showInstalled(const QString &address, bool installed);
    void setStatus(const QString &text);

    // Runs work on a thread of its own as the window's one step, and done on
    // the GUI thread once it has ended. work must not touch a widget.
    void runStep(std::function<void()> work, std::function<void()> done);
    void endStep();

    usb_communicate usb;
    bool linkOpen;
    QByteArray checkIpCmd;
    Ui::netIpSet *ui;
    int commandTimeoutMs;
    QThread *step = nullptr;
    std::function<void()> stepDone;
    bool closeWhenDone = false;
};
