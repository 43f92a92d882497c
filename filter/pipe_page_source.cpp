#include "pipe_page_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace krv::job {

PipePageSource::PipePageSource(PrinterChannel& channel, int fd) : channel_(channel), fd_(fd) {
  // Every wait for data goes through the channel, so that a cancel cuts it short.
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

PageSource::Read readFullFrom(PrinterChannel& channel, int fd, char* buf, std::size_t len, std::size_t* got,
                              const int& other, const std::function<void()>& onOther) {
  *got = 0;
  while (*got < len) {
    const ssize_t n = read(fd, buf + *got, len - *got);
    if (n > 0) {
      *got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) break;
    // A cancel noted in an earlier wait (one whose caller went on, such as
    // the back channel's look without waiting) does not cut this wait short
    // again: without this check a writer that waits for more of the
    // document would keep the cancelled job forever.
    if (channel.cancelled()) return PageSource::Read::Cancelled;
    pollfd fds[2] = {{fd, POLLIN, 0}, {other, POLLIN, 0}};
    const int count = other >= 0 ? 2 : 1;
    if (channel.wait(fds, count, -1) < 0 && channel.cancelled()) return PageSource::Read::Cancelled;
    if (count == 2 && fds[1].revents != 0) onOther();
  }
  return *got > 0 ? PageSource::Read::Data : PageSource::Read::End;
}

PageSource::Read PipePageSource::readFull(char* buf, std::size_t len, std::size_t* got) {
  static const int kNone = -1;
  return readFullFrom(channel_, fd_, buf, len, got, kNone, [] {});
}

void PipePageSource::stop() { shutdown(fd_, SHUT_RD); }

}  // namespace krv::job
