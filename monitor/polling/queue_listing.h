// Which print queues of the printer CUPS holds, from the output of
// `lpstat -a`: the USB monitor presents the printer's replies only while the
// USB queue is installed.
#pragma once

#include <QString>

namespace krv::monitor {

inline constexpr int kQueueListingTimeoutMs = 30000;

// Case-insensitive occurrences in the queue listing: `usb` of "KRV610MX",
// `net` of "KRV610MX-net" (every one of which also counts in `usb`).
struct QueueCounts {
    int usb = 0;
    int net = 0;
};

QueueCounts countQueues(const QString &listing);

// The USB queue is installed when some queue name holds "KRV610MX" without
// being the network queue: only then are there more of the first than of
// the second.
bool usbQueueInstalled(const QueueCounts &counts);

// Runs `lpstat -a` (found on PATH, no shell; standard input and error on
// /dev/null) and returns its standard output up to the first zero byte. A command that cannot start gives an empty text;
// one still running after timeoutMs is killed and gives what it wrote.
QString runQueueListing(int timeoutMs = kQueueListingTimeoutMs);

}  // namespace krv::monitor
