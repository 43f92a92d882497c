// Collects the program's developer log (Qt's debug output) for a test to
// look at, and still passes every line on to standard error. Qt Test installs
// its own handler when the run starts: create this one inside the run
// (initTestCase), not before it. Lines may come from any thread; tests read
// them while no other thread logs.
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>

class LogCapture
{
public:
    LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(previous_); }

    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    static bool contains(const QString &text)
    {
        for (const QString &line : lines()) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        static QMutex appending;
        QMutexLocker locked(&appending);
        lines().append(message);
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }

    QtMessageHandler previous_ = nullptr;
};
