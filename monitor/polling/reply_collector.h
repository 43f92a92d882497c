// status-monitor-net's reply, put together from the pieces a connection
// delivers: the printer may answer in several writes, and a status line or
// the toner field may be split between them. The reply is complete when the
// printer closes the connection, stays quiet for a short gap, or the wait
// for it runs out; what comes beyond kNetReplyLimit is discarded.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

class QIODevice;

namespace krv::monitor {

inline constexpr int kReplyGapMs = 200;
inline constexpr int kReplyWaitMs = 1000;

class ReplyCollector : public QObject {
public:
    // `complete` gets each reply once it is whole.
    ReplyCollector(QObject *parent, std::function<void(const QByteArray &)> complete);

    // Takes what `device` has to read. Returns the number of bytes taken,
    // discarded ones included. A reply that reaches the limit is complete.
    qint64 take(QIODevice *device);
    // Whether a reply has begun and is not yet complete.
    bool collecting() const { return started_; }
    // Hands on the reply now (the connection closed, or a new cycle begins).
    void finish();

private:
    std::function<void(const QByteArray &)> complete_;
    QByteArray reply_;
    qint64 discarded_ = 0;
    bool started_ = false;
    QTimer gap_;
    QTimer wait_;
};

}  // namespace krv::monitor
