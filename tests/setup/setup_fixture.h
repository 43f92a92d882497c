// What every setup-tool test process puts in place before it creates a
// window: the CUPS restart and the scheduler can never be the machine's own.
//
// - the test build's `service` stand-in under the test root (step 3b of the
//   installation runs it) recording into this fixture's folder; it takes
//   $KRV_TEST_RESTART_SLEEP seconds, then waits (at most 30 s) until the file
//   $KRV_TEST_RESTART_HOLD exists when that is set, and exits with
//   $KRV_TEST_RESTART_EXIT;
// - a recording CUPS init script under the test root, on request (tests that
//   install it hold the krv_net_queue lock, as every installation writes
//   netIpInfo anyway);
// - CUPS_SERVER pointing at a socket nobody listens on unless the test runs
//   under a private scheduler already.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include "krv_paths.h"

class SetupFixture
{
public:
    SetupFixture() : dir_(QStringLiteral("/tmp/krvs-XXXXXX"))
    {
        if (!dir_.isValid())
            return;
        if (!QFileInfo(QString::fromUtf8(krv::paths::kService)).isExecutable())
            return;
        qputenv("KRV_TEST_SERVICE_LOG", serviceLog().toLocal8Bit());
        if (qEnvironmentVariableIsEmpty("CUPS_SERVER"))
            qputenv("CUPS_SERVER", dir_.filePath(QStringLiteral("no-scheduler.sock")).toLocal8Bit());
        ok_ = QDir().mkpath(QFileInfo(QString::fromUtf8(krv::paths::kCupsInitScript)).path()) &&
              QDir().mkpath(QFileInfo(QString::fromUtf8(krv::paths::kNetIpInfo)).path());
    }

    // The init script is shared by every test under the test root; only the
    // fixture that put it there takes it away.
    ~SetupFixture()
    {
        if (ownsInitScript_)
            removeInitScript();
    }

    bool ok() const { return ok_; }
    QString path(const QString &name) const { return dir_.filePath(name); }

    QString serviceLog() const { return path(QStringLiteral("service.log")); }
    QString initScriptLog() const { return path(QStringLiteral("init.log")); }

    // A recording /etc/init.d/cups under the test root.
    bool installInitScript()
    {
        ownsInitScript_ = true;
        return writeScript(QString::fromUtf8(krv::paths::kCupsInitScript), recorder(initScriptLog()));
    }
    void removeInitScript() { QFile::remove(QString::fromUtf8(krv::paths::kCupsInitScript)); }

    // Forgets what the recorders saw so far.
    void clearLogs() const
    {
        QFile::remove(serviceLog());
        QFile::remove(initScriptLog());
    }

    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool writeScript(const QString &path, const QByteArray &body)
    {
        QFile::remove(path);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
            return false;
        file.close();
        return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                   QFileDevice::ExeOther);
    }

private:
    // The test root's `service` stand-in, recording into log: one line per
    // call, the arguments separated by single spaces.
    static QByteArray recorder(const QString &log)
    {
        return "#!/bin/sh\nKRV_TEST_SERVICE_LOG='" + log.toLocal8Bit() + "' exec '" +
               QByteArray(krv::paths::kService) + "' \"$@\"\n";
    }

    QTemporaryDir dir_;
    bool ok_ = false;
    bool ownsInitScript_ = false;
};
