/*
 * Drives the address window: the button slots check input on the GUI thread, runStep hands USB and
 * command work to a thread, and endStep returns to the GUI thread to run the callback that updates
 * the widgets. The step and the GUI thread share usb and linkOpen without a lock; this holds
 * because the inputs are disabled while the one step runs and endStep waits for the thread before
 * its results are read. linkOpen tells whether the USB interface may still be held; lookUpPrinter
 * and setIp each open the link, talk and release it.
 */
#include "netipset.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QThread>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "krv_paths.h"
#include "printer_commands.h"
#include "queue_install.h"
#include "setup_texts.h"
#include "ui_netipset.h"

namespace text = krv::setup::text;

namespace {

QByteArray bytesOf(std::string_view command)
{
    // The explicit size keeps NUL bytes inside a command; a conversion from a plain C string would
    // stop at the first one.
    return QByteArray(command.data(), static_cast<int>(command.size()));
}

// Room for one reply.
constexpr unsigned int kReplyBufferSize = 512;

}  // namespace

netIpSet::netIpSet(QWidget *parent)
    : QMainWindow(parent),
      linkOpen(false),
      checkIpCmd(bytesOf(krv::cmd::kAddressQuery)),
      ui(new Ui::netIpSet),
      commandTimeoutMs(krv::setup::kCommandTimeoutMs)
{
    ui->setupUi(this);

    QPalette palette = ui->informationAdmin->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(Qt::red, Qt::SolidPattern));
    ui->informationAdmin->setPalette(palette);

    // Before the window is shown: nothing to keep answering yet.
    QByteArray reply;
    // This lookup runs directly on the GUI thread, so the constructor returns only after the USB
    // exchange has ended.
    const Lookup found = lookUpPrinter(&reply);
    showLookUp(found, reply, false);
}

netIpSet::~netIpSet()
{
    // A step still running ends within its bounds; what it writes is kept.
    if (step) {
        // The wait also has to come before linkOpen is read below, since the step may still change
        // it. stepDone is not called on this path.
        step->wait();
        delete step;
    }
    if (linkOpen)
        dropLink();
    delete ui;
}

void netIpSet::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

void netIpSet::closeEvent(QCloseEvent *event)
{
    // The printer or CUPS may be half-way through what was asked: the window
    // goes once the step has ended and shown its outcome.
    if (step) {
        closeWhenDone = true;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void netIpSet::runStep(std::function<void()> work, std::function<void()> done)
{
    stepDone = std::move(done);
    // No earlier outcome stands for this one, and nothing typed meanwhile
    // could reach what is being sent.
    setStatus(QString());
    ui->centralWidget->setEnabled(false);
    setCursor(Qt::BusyCursor);
    step = QThread::create(std::move(work));
    // The signal comes from the worker thread while this window lives in the GUI thread, so Qt
    // queues the call and endStep may touch widgets.
    connect(step, &QThread::finished, this, &netIpSet::endStep);
    step->start();
}

void netIpSet::endStep()
{
    // finished is emitted shortly before the thread is really over; deleting a QThread that still
    // runs would abort the program.
    step->wait();
    delete step;
    step = nullptr;
    ui->centralWidget->setEnabled(true);
    unsetCursor();
    // Moved out first, so that a callback which starts another step can store its own stepDone
    // without destroying the one being run.
    const std::function<void()> done = std::move(stepDone);
    stepDone = nullptr;
    done();
    // The callback may already have called close(). With WA_DeleteOnClose Qt only schedules the
    // deletion, so the members can still be read here.
    if (closeWhenDone) {
        closeWhenDone = false;
        close();
    }
}

bool netIpSet::openLink()
{
    // A link whose release failed still holds the interface, against every
    // later claim on the printer. Release it first, as the USB monitor does,
    // or close it all the same.
    if (linkOpen)
        dropLink();
    const int result = usb.initDevice();
    // Every other result counts as an open link. linkOpen is not set here; lookUpPrinter and setIp
    // set it from the returned value.
    return result != UsbNoPrinter && result != UsbNotReleased;
}

void netIpSet::releaseLink()
{
    if (usb.releaseDevice() == UsbOk)
        linkOpen = false;
    else
        qDebug() << "release device error";
}

void netIpSet::dropLink()
{
    // Afterwards linkOpen is false in either case: the release cleared it, or the device is closed
    // below.
    releaseLink();
    if (linkOpen) {
        usb.dropDevice();
        linkOpen = false;
        qDebug() << "device closed without release";
    }
}

void netIpSet::setStatus(const QString &status)
{
    ui->informationAdmin->setText(status);
}

QByteArray netIpSet::writeAndReadPrinter(const QByteArray &command)
{
    qDebug() << "write and read pinrter";
    unsigned char buffer[kReplyBufferSize];
    std::memset(buffer, 0, sizeof buffer);

    // Whatever the printer still had to say belongs to no question of ours.
    usb.ReadCmd(buffer, sizeof buffer);

    // SendCmd takes a pointer to writable bytes; data() on this copy detaches it, so the caller's
    // command stays unchanged.
    QByteArray out = command;
    if (usb.SendCmd(reinterpret_cast<unsigned char *>(out.data()), static_cast<unsigned int>(out.size())) != UsbOk)
        return QByteArray(krv::setup::kSendError);

    const int received = usb.ReadCmd(buffer, sizeof buffer);
    if (received == UsbReadFailed || received < 0)
        return QByteArray(krv::setup::kReadError);
    return QByteArray(reinterpret_cast<const char *>(buffer), received);
}

bool netIpSet::queryAddress(QByteArray *reply)
{
    // The lambda runs once, or twice when the first answer is no address record; the error texts
    // of writeAndReadPrinter take that same path.
    const std::optional<std::string> answer = krv::address::queryAddress([this] {
        const QByteArray a = writeAndReadPrinter(checkIpCmd);
        qDebug() << a;
        return a.toStdString();
    });
    if (!answer)
        return false;
    *reply = QByteArray::fromStdString(*answer);
    return true;
}

bool netIpSet::onlyWriteToPrinter(const QByteArray &frame)
{
    unsigned char buffer[krv::cmd::kAddressSetSize];
    // The full command size goes out whatever the length of frame: a shorter one is filled up with
    // zeros, a longer one is cut.
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, frame.constData(), qMin<size_t>(frame.size(), sizeof buffer));
    return usb.SendCmd(buffer, sizeof buffer) == UsbOk;
}

void netIpSet::findIp(const QByteArray &reply)
{
    if (reply.isEmpty()) {
        ui->ipEdit->clear();
        ui->Ip_label->clear();
        ui->maskEdit->clear();
        ui->Mask_label->clear();
        ui->portEdit->clear();
        ui->Port_label->clear();
        ui->netIp->clear();
        setStatus(QString::fromUtf8(text::kQueryFailed));
        return;
    }
    const krv::setup::AddressTexts texts = krv::setup::recordToTexts(reply);
    ui->ipEdit->setText(texts.address);
    ui->Ip_label->setText(texts.address);
    ui->maskEdit->setText(texts.mask);
    ui->Mask_label->setText(texts.mask);
    ui->portEdit->setText(texts.gateway);
    ui->Port_label->setText(texts.gateway);
    // The network-queue field gets the address too, so Add printer can use it without retyping.
    ui->netIp->setText(texts.address);
    setStatus(QString::fromUtf8(text::kQuerySucceeded));
}

void netIpSet::printerNotFound()
{
    linkOpen = false;
    setStatus(QString::fromUtf8(text::kNotFound));
    enableChange(false);
}

netIpSet::Lookup netIpSet::lookUpPrinter(QByteArray *reply)
{
    if (!openLink()) {
        linkOpen = false;
        return Lookup::NoPrinter;
    }
    linkOpen = true;
    qDebug() << "check ip";
    const Lookup found = queryAddress(reply) ? Lookup::Address : Lookup::NoAddress;
    // Released whether or not the query succeeded. A failed release does not change the result;
    // linkOpen then stays true and the next openLink drops the link.
    releaseLink();
    return found;
}

void netIpSet::showLookUp(Lookup found, const QByteArray &reply, bool onFind)
{
    if (found == Lookup::NoPrinter) {
        printerNotFound();
        return;
    }
    enableChange(true);
    setStatus(QString::fromUtf8(text::kUsbConnected));
    if (found == Lookup::Address) {
        findIp(reply);
        return;
    }
    // This text stays after the lookup at construction. After Find printer, findIp with an empty
    // reply clears the fields and replaces it with the query-failed status.
    setStatus(QString::fromUtf8(text::kClickFind));
    if (onFind)
        findIp(QByteArray());
}

netIpSet::SetIpResult netIpSet::setIp(const QByteArray &record)
{
    if (linkOpen)
        releaseLink();
    if (!usb.checkUSBDevice()) {
        qDebug() << "device disattach";
        linkOpen = false;
        return SetIpResult::NotFound;
    }
    qDebug() << "device attached";
    if (!openLink()) {
        linkOpen = false;
        return SetIpResult::NotFound;
    }
    linkOpen = true;

    // Sent means only that the link took the command; no answer from the printer is read. The
    // release comes before the result is looked at, so a failed send frees the interface as well.
    const bool sent = onlyWriteToPrinter(QByteArray::fromStdString(krv::address::addressSetCommand(record.toStdString())));
    releaseLink();
    if (!sent) {
        qDebug() << "SetIP command not sent";
        return SetIpResult::SendFailed;
    }
    return SetIpResult::Sent;
}

void netIpSet::enableChange(bool usbMode)
{
    ui->IDOK->setEnabled(usbMode);
    ui->clearBtn->setEnabled(usbMode);
    ui->ipEdit->setEnabled(usbMode);
    ui->maskEdit->setEnabled(usbMode);
    ui->portEdit->setEnabled(usbMode);
    // Only switched on, never off: network-queue mode leaves the button as it was, so a search can
    // still lead back to USB mode.
    if (usbMode)
        ui->findPrinter->setEnabled(true);
    ui->addPrinter->setEnabled(!usbMode);
    ui->netIp->setEnabled(!usbMode);
    ui->groupBox_2->setVisible(usbMode);
    ui->groupBox_3->setVisible(!usbMode);
}

void netIpSet::on_findPrinter_clicked()
{
    qDebug() << "on_findPrinter_clicked";
    // Shared pointers, because both lambdas outlive this function: the step writes the values, and
    // the callback reads them once the thread has ended.
    auto found = std::make_shared<Lookup>(Lookup::NoPrinter);
    auto reply = std::make_shared<QByteArray>();
    runStep(
        [this, found, reply] {
            if (linkOpen)
                releaseLink();
            *found = lookUpPrinter(reply.get());
        },
        [this, found, reply] { showLookUp(*found, *reply, true); });
}

void netIpSet::applySettings(bool closing, std::function<void(bool done)> then)
{
    qDebug() << "IDOK";
    qDebug() << ui->ipEdit->text();
    const QString problem =
        krv::setup::settingsProblem(ui->ipEdit->text(), ui->maskEdit->text(), ui->portEdit->text());
    if (!problem.isEmpty()) {
        // Shows the problem and reports true, so that invalid input does not keep a closing window
        // open.
        const auto refuse = [this, problem, then] {
            setStatus(problem);
            then(true);
        };
        // Releasing is USB work and so runs as a step. The refusal has to follow it, since runStep
        // blanks the status.
        if (closing && linkOpen)
            runStep([this] { releaseLink(); }, refuse);
        else
            refuse();
        return;
    }
    // From here on each field only in its dotted-decimal form.
    const QString address = krv::setup::canonicalAddress(ui->ipEdit->text());
    const QString mask = krv::setup::canonicalAddress(ui->maskEdit->text());
    const QString gateway = krv::setup::canonicalAddress(ui->portEdit->text());
    ui->ipEdit->setText(address);
    ui->maskEdit->setText(mask);
    ui->portEdit->setText(gateway);
    ui->netIp->setText(address);
    const QByteArray record = krv::setup::textsToRecord(address, mask, gateway);
    struct Outcome {
        SetIpResult sent = SetIpResult::NotFound;
        bool installed = false;
    };
    auto outcome = std::make_shared<Outcome>();
    runStep(
        [this, record, address, closing, outcome] {
            outcome->sent = setIp(record);
            // The queue is installed whatever became of the setting command.
            outcome->installed = installQueue(address);
            // setIp has already tried to release the link; it is still open here only if that
            // failed, and this is a second try.
            if (closing && linkOpen)
                releaseLink();
        },
        [this, address, outcome, then] {
            if (outcome->sent == SetIpResult::NotFound)
                printerNotFound();
            showInstalled(address, outcome->installed);
            // Set after showInstalled, so the failed command is what the status ends up showing,
            // even when the queue was installed.
            if (outcome->sent == SetIpResult::SendFailed) {
                setStatus(QString::fromUtf8(text::kSetFailed));
                then(false);
                return;
            }
            then(outcome->installed);
        });
}

void netIpSet::on_IDOK_clicked()
{
    // The window stays open whatever the outcome, so the result is ignored; the status label
    // already shows it.
    applySettings(false, [](bool) {});
}

// Only the three inputs are emptied. The labels beside them keep the last values read from the
// printer, and netIp keeps its address.
void netIpSet::on_clearBtn_clicked()
{
    ui->ipEdit->clear();
    ui->maskEdit->clear();
    ui->portEdit->clear();
}

void netIpSet::on_IDCANCEL_clicked()
{
    applySettings(true, [this](bool done) {
        // A failure the user has to act on stays on screen.
        if (done)
            close();
    });
}

void netIpSet::on_addPrinter_clicked()
{
    const QString typed = ui->netIp->text();
    if (typed.isEmpty()) {
        setStatus(QString::fromUtf8(text::kEnterAddress));
        return;
    }
    if (!checkIp(typed)) {
        setStatus(QString::fromUtf8(text::kCheckAddress));
        return;
    }
    const QString address = krv::setup::canonicalAddress(typed);
    ui->netIp->setText(address);
    auto installed = std::make_shared<bool>(false);
    // No USB is involved here: the queue is installed for the typed address without contacting the
    // printer over the link.
    runStep([this, address, installed] { *installed = installQueue(address); },
            [this, address, installed] {
                // A failed installation stays on screen with its status.
                if (showInstalled(address, *installed))
                    close();
            });
}

bool netIpSet::addPrinter(const QString &address)
{
    // Runs on the caller's thread and blocks it: two lpadmin calls and the restart have 30 seconds
    // each by default, so 90 seconds or more in the worst case.
    return showInstalled(address, installQueue(address));
}

bool netIpSet::showInstalled(const QString &address, bool installed)
{
    setStatus(QString::fromUtf8(installed ? text::kQueueAdded : text::kQueueFailed));
    if (!installed)
        qDebug().noquote() << "adding the network printer for" << address << "failed";
    return installed;
}

bool netIpSet::installQueue(const QString &address)
{
    using krv::setup::Command;
    using krv::setup::CommandResult;

    bool installed = true;
    // A failed command does not stop the loop; the later steps are still tried, and the failure is
    // kept in installed.
    for (const Command &command : krv::setup::lpadminCommands(address)) {
        const CommandResult result = krv::setup::runCommand(command, commandTimeoutMs);
        if (!result.succeeded()) {
            installed = false;
            qDebug().noquote() << "lpadmin" << command.arguments.join(QLatin1Char(' '))
                               << "failed:" << result.describe();
        }
    }

    const bool initScript = QFileInfo::exists(QString::fromUtf8(krv::paths::kCupsInitScript));
    const Command restart = krv::setup::cupsRestartCommand(initScript);
    const CommandResult restarted = krv::setup::runCommand(restart, commandTimeoutMs);
    // A failed restart is only logged and does not make the installation count as failed.
    if (!restarted.succeeded())
        qDebug().noquote() << "CUPS restart" << restart.program << restart.arguments.join(QLatin1Char(' '))
                           << "failed:" << restarted.describe();

    // The address is recorded even when lpadmin failed, but a failed write alone is enough to
    // return false.
    if (!writeNetIptoFile(address))
        installed = false;
    return installed;
}

bool netIpSet::writeNetIptoFile(const QString &address)
{
    if (!krv::setup::writeTextNoFollow(QString::fromUtf8(krv::paths::kNetIpInfo), address)) {
        qDebug() << "open file failed";
        return false;
    }
    return true;
}

bool netIpSet::onlyWriteToPrinterFile(const QByteArray &bytes)
{
    // A missing device file means no printer: never create one.
    QFile device(QString::fromUtf8(krv::paths::kUsbLpDevice));
    if (!device.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::ExistingOnly)) {
        setStatus(QString::fromUtf8(text::kDeviceFileError));
        return false;
    }
    setStatus(QString::fromUtf8(text::kDeviceFileOpen));
    device.write(bytes);
    return true;
}

void netIpSet::Sleep(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Events are handled in rounds of up to 100 ms, so the wait can overrun ms. Slots can run
    // during it, and callers must expect state to change.
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}
