/*
 * Turns the text that the printer and the filter leave into values the monitors can show: status
 * lines, a toner level, an address and a number of ready messages. Replies come as byte buffers,
 * cut at the first zero byte and then split into pieces, while files go through readRecordFile to
 * a line parser. Nothing is kept between calls; the one count that lives longer, readyCount,
 * belongs to the caller.
 */
#include "printer_replies.h"

#include "printer_commands.h"
#include "record_file.h"

#include <QTextStream>

#include <cstring>

namespace krv::monitor {
namespace {

const QLatin1String kCodeMarker(krv::cmd::kCodeMarker.data(), int(krv::cmd::kCodeMarker.size()));
const QLatin1String kTonerMarker(krv::cmd::kTonerItemMarker.data(), int(krv::cmd::kTonerItemMarker.size()));

constexpr int kReadyAfterSteps = 3;

// What `parse` makes of a text file; an empty text when it cannot be opened.
QString readTextFile(const QString &path, QString (*parse)(QTextStream &)) {
    const std::optional<QByteArray> content = readRecordFile(path);
    if (!content) {
        qDebug("open file failed");
        return {};
    }
    QTextStream in(*content);
    return parse(in);
}

}  // namespace

QByteArray replyOfBuffer(const unsigned char *buffer, int capacity) {
    const void *zero = std::memchr(buffer, 0, static_cast<size_t>(capacity));
    const int length = zero ? int(static_cast<const unsigned char *>(zero) - buffer) : capacity;
    return QByteArray(reinterpret_cast<const char *>(buffer), length);
}

QList<QByteArray> statusLines(const QByteArray &reply) {
    QList<QByteArray> lines;
    QByteArray last;
    int found = 0;
    for (const QByteArray &piece : reply.split('\r')) {
        if (piece.contains(krv::cmd::kCodeMarker.data())) {
            // The first seven marked pieces are appended at once; from the eighth on, each one
            // replaces last. A reply with ten marked pieces therefore gives pieces 1 to 7 and then
            // piece 10.
            if (++found < kMaxStatusLinesPerReply) {
                lines.append(piece);
            } else {
                last = piece;
            }
        }
    }
    // Below the limit last was never set, and appending it would add an empty line.
    if (found >= kMaxStatusLinesPerReply) {
        lines.append(last);
    }
    if (found > kMaxStatusLinesPerReply) {
        qDebug("status lines: %d of %d presented", kMaxStatusLinesPerReply, found);
    }
    return lines;
}

QString firstStatusLine(QTextStream &in) {
    QString line;
    while (in.readLineInto(&line)) {
        qDebug("read line = %s", qUtf8Printable(line));
        if (line.contains(kCodeMarker)) {
            return line;
        }
    }
    return {};
}

QString readStatusFile(const QString &path) { return readTextFile(path, firstStatusLine); }

int levelOfTonerField(const QString &field) {
    // Section -1 is the text after the last comma, or the whole field when it has none:
    // "81,01,04,5F" leaves "5F", which is read as 95.
    const QString digits = field.section(QLatin1Char(','), -1).trimmed();
    auto isHexDigit = [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    };
    // toInt with base 16 would also accept a sign or a "0x" prefix, so the form is checked first;
    // after that the conversion cannot fail.
    if (digits.size() != 2 || !isHexDigit(digits[0]) || !isHexDigit(digits[1])) {
        return 0;
    }
    return digits.toInt(nullptr, 16);
}

QList<TonerPiece> tonerPieces(const QString &reply) {
    QList<TonerPiece> pieces;
    for (const QString &text : reply.split(QLatin1Char('"'))) {
        TonerPiece piece{text, std::nullopt};
        if (text.contains(kTonerMarker)) {
            piece.level = levelOfTonerField(text);
        }
        pieces.append(piece);
    }
    return pieces;
}

std::optional<int> lastTonerLevel(const QList<TonerPiece> &pieces) {
    // A level of 0 counts as set too, so the search from the end stops at the last toner field
    // even when its digits were unreadable.
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) {
        if (it->level) {
            return it->level;
        }
    }
    return std::nullopt;
}

bool isKnownTonerLevel(int level) { return level != 0 && level <= 100; }

bool tonerReadBroughtNothing(int n) { return n <= 1 || n == UsbReadFailed; }

QString addressOfLines(QTextStream &in) {
    QString last;
    QString line;
    while (in.readLineInto(&line)) {
        last = line;
        if (last.split(QLatin1Char('.'), Qt::KeepEmptyParts).size() == 4) {
            break;
        }
    }
    return last;
}

QString readAddressFile(const QString &path) { return readTextFile(path, addressOfLines); }

int noReplyFallback(const QString &balloonMessage, int &readyCount, NoReplyStep step) {
    // A cancelled state, and on the first USB read a printing one, falls back
    // only at the fourth no-reply step in a row.
    auto countStep = [&readyCount]() {
        if (readyCount == kReadyAfterSteps) {
            readyCount = 0;
            return 1;
        }
        ++readyCount;
        return 0;
    };
    if (balloonMessage.contains(QStringLiteral("正在打印"))) {
        switch (step) {
        case NoReplyStep::UsbFirstRead:
            // One message is due at every first read, and a second one when the count runs full:
            // starting from readyCount 0, four such steps give 1, 1, 1 and 2.
            return 1 + countStep();
        case NoReplyStep::UsbSecondRead:
            return 1;
        case NoReplyStep::Network:
            return 0;
        }
    }
    if (balloonMessage.contains(QStringLiteral("取消"))) {
        return countStep();
    }
    if (balloonMessage.contains(QStringLiteral("初始化"))) {
        return 1;
    }
    return 0;
}

}  // namespace krv::monitor
