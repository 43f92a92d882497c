// What the printer and the print filter tell the monitors, taken apart:
// status lines, the toner level of the maintenance report, the filter's
// printerState file and the printer address file. Also the "ready" fallback
// that a cycle runs when the printer says nothing.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "usb_communicate.h"

class QTextStream;

namespace krv::monitor {

// Every USB read goes into a buffer of this size, cleared first.
inline constexpr int kReplyBufferSize = 8192;
// What one network cycle takes of a reply; the rest is discarded.
inline constexpr int kNetReplyLimit = 64 * 1024;
// The status lines of one reply that are presented: each costs a redraw of
// the window, and a printer that floods would freeze it.
inline constexpr int kMaxStatusLinesPerReply = 8;

// The reply held in a read buffer: its bytes up to the first zero byte, never
// beyond the buffer's capacity.
QByteArray replyOfBuffer(const unsigned char *buffer, int capacity);

// The pieces of a reply, split at every carriage return, that carry a status
// code ("CODE="), in order. A piece keeps everything else (a leading line
// feed, say). Of more than kMaxStatusLinesPerReply such pieces, the first
// ones and the last are kept (the last is what stays on the window); how
// many were left out is logged.
QList<QByteArray> statusLines(const QByteArray &reply);

// The first line containing "CODE=", whole, or an empty text. Each line read
// is logged as "read line = " and the line.
QString firstStatusLine(QTextStream &in);

// readPrinterState: the first status line of the filter's status file, or an
// empty text when the file cannot be opened ("open file failed") or has none.
QString readStatusFile(const QString &path);

// The toner level of a maintenance report. The reply is split at double
// quotes; a piece holding "81,01,04" is a toner field and ends, after its
// last comma, in the level as a hexadecimal number of percent.
struct TonerPiece {
    QString text;
    std::optional<int> level;  // set for a toner field
};

QList<TonerPiece> tonerPieces(const QString &reply);

// The level of the last toner field; nothing when there is none.
std::optional<int> lastTonerLevel(const QList<TonerPiece> &pieces);

// The level a toner field gives: the two hexadecimal digits after its last
// comma (white space around them ignored); 0, a level never taken as known,
// for anything else (a sign, "0x", one digit or three).
int levelOfTonerField(const QString &field);

// A level the printer can really have: the query stops once one is read.
// An empty cartridge reads 0 and anything above 100 is not a percentage, so
// both are asked again.
bool isKnownTonerLevel(int level);

// The USB toner query reads again while a read brought no answer: at most
// 1 byte, or the link's failure value. Bounded, and never after a read that
// waited out the link's 1000 ms timeout on the GUI thread.
inline constexpr int kTonerReadRepeats = 3;
bool tonerReadBroughtNothing(int n);

// The printer address out of the address file's lines: lines are read until
// one splits at "." into exactly four parts (empty parts count); the result is
// the last line read, so a file without such a line gives its last line and
// an empty file an empty text.
QString addressOfLines(QTextStream &in);

// readNetIpInfo: the address from the address file, or an empty text when it
// cannot be opened ("open file failed").
QString readAddressFile(const QString &path);

// The "ready" fallback when the printer answered nothing. The last balloon
// tells what the printer was doing; a printing, cancelled or initialising
// state that the printer no longer reports is taken as over.
enum class NoReplyStep {
    UsbFirstRead,   // first read of the USB cycle
    UsbSecondRead,  // second read: a printing state does not count on
    Network,        // readSocket: a printing state waits for the printer
};

// How many times the ready message is to be shown (0, 1 or 2); readyCount
// counts the no-reply steps before a cancelled (or, on the first USB read,
// printing) state falls back, and goes back to 0 when it does.
int noReplyFallback(const QString &balloonMessage, int &readyCount, NoReplyStep step);

}  // namespace krv::monitor
