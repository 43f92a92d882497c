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

PageSource::Read PipePageSource::readFull(char* buf, std::size_t len, std::size_t* got) {
  *got = 0;
  while (*got < len) {
    const ssize_t n = read(fd_, buf + *got, len - *got);
    if (n > 0) {
      *got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) break;
    if (channel_.cancelled()) return Read::Cancelled;
    pollfd p{fd_, POLLIN, 0};
    if (channel_.wait(&p, 1, -1) < 0 && channel_.cancelled()) return Read::Cancelled;
  }
  return *got > 0 ? Read::Data : Read::End;
}

void PipePageSource::stop() { shutdown(fd_, SHUT_RD); }

}  // namespace krv::job
