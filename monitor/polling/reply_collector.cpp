/*
 * Joins the pieces a device delivers into one reply and hands it to a callback. Each take that
 * finds data restarts the gap timer, while the wait timer starts once, with the first piece, so a
 * steady trickle still comes to an end. Either timer, the size limit or a direct call leads to
 * finish.
 */
#include "reply_collector.h"

#include "printer_replies.h"

#include <QIODevice>
#include <QtDebug>

namespace krv::monitor {

ReplyCollector::ReplyCollector(QObject *parent, std::function<void(const QByteArray &)> complete)
    : QObject(parent), complete_(std::move(complete)) {
    for (QTimer *t : {&gap_, &wait_}) {
        t->setSingleShot(true);
        QObject::connect(t, &QTimer::timeout, this, [this]() { finish(); });
    }
    gap_.setInterval(kReplyGapMs);
    wait_.setInterval(kReplyWaitMs);
}

qint64 ReplyCollector::take(QIODevice *device) {
    qint64 taken = 0;
    while (device->bytesAvailable() > 0) {
        const qint64 room = kNetReplyLimit - reply_.size();
        const QByteArray piece = device->read(qMin(device->bytesAvailable(), qMax<qint64>(room, 0)));
        reply_.append(piece);
        taken += piece.size();
        if (reply_.size() >= kNetReplyLimit) {
            const qint64 rest = device->bytesAvailable();
            device->skip(rest);
            discarded_ += rest;
            taken += rest;
            break;
        }
    }
    if (taken > 0 && !started_) {
        started_ = true;
        wait_.start();
    }
    if (reply_.size() >= kNetReplyLimit) {
        finish();
    } else if (started_) {
        gap_.start();
    }
    return taken;
}

void ReplyCollector::finish() {
    gap_.stop();
    wait_.stop();
    if (!started_) {
        return;
    }
    if (discarded_ > 0) {
        qDebug("reply longer than %d bytes: %lld bytes discarded", kNetReplyLimit, discarded_);
    }
    // The state is reset before the callback runs, so a call back into take or finish from there
    // meets an empty collector.
    const QByteArray reply = reply_;
    reply_.clear();
    discarded_ = 0;
    started_ = false;
    complete_(reply);
}

}  // namespace krv::monitor
