// Page data that a program makes itself (its own PCL XL encoder) and writes
// into a pipe or socket, as the job's page source: the stream alone, nothing
// in front of it, no child to wait for. The writer ends the data by closing
// its end; it learns of an early end from its failing writes.
#pragma once

#include <functional>

#include "print_job.h"

namespace krv::job {

// Fills len bytes from the non-blocking descriptor fd unless its data end
// first; *got is the count. Every wait goes through the channel, so that a
// cancel cuts it short. While waiting it also watches other (when it is not
// -1 at that moment) and calls onOther when that is readable.
PageSource::Read readFullFrom(PrinterChannel& channel, int fd, char* buf, std::size_t len, std::size_t* got,
                              const int& other, const std::function<void()>& onOther);

class PipePageSource final : public PageSource {
 public:
  // fd: the reading end; the source does not close it.
  PipePageSource(PrinterChannel& channel, int fd);
  bool start(const krv::filter::RenderChoice&, const JobInput&) override { return true; }
  Opening open() override { return Opening::Fine; }
  Read readFull(char* buf, std::size_t len, std::size_t* got) override;
  bool finish(bool) override { return true; }
  // A socket's reading end is shut, so that the writer's next write fails
  // at once instead of waiting for room.
  void stop() override;

 private:
  PrinterChannel& channel_;
  int fd_;
};

}  // namespace krv::job
