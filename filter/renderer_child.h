// The renderer child: one routine owns the Ghostscript process and both of
// its pipes. Its page data (standard output) is read in whole chunks; what it
// writes on standard error (messages, and PostScript print output through
// -sstdout=%stderr) is read at the same time, without holding up the page
// stream, and reported line by line as debug lines, never as lines of its own.
// Each renderer has a temporary folder of its own (mode 0700, inside the
// job's TMPDIR), its only one, removed with its contents when it ends: a
// document cannot reach another job's files there.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "print_job.h"

namespace krv::job {

class RendererChild {
 public:
  explicit RendererChild(PrinterChannel& channel) : channel_(channel) {}
  ~RendererChild();
  RendererChild(const RendererChild&) = delete;
  RendererChild& operator=(const RendererChild&) = delete;

  // Starts path with args (args[0] first), documentFd as its standard input,
  // in a temporary folder of its own. False after reporting why.
  bool start(const std::string& path, const std::vector<std::string>& args, int documentFd);

  enum class Read { Data, End, Cancelled };
  // Fills len bytes of page data unless the output ends first; *got is the
  // count. Reports the renderer's error lines meanwhile.
  Read readFull(char* buf, std::size_t len, std::size_t* got);

  // After the end of its output: the rest of its messages, then its exit.
  // Returns the wait status, or -1 when waiting failed (errno set).
  int finish();

  // Cancellation: SIGTERM, at most two seconds, then SIGKILL; always reaped.
  void stop();

  bool running() const { return pid_ > 0; }

  // Whether the renderer reported an error: its error went out already,
  // or a PDF error report held back till now goes out here.
  bool reportError();

 private:
  void pumpErrors(bool toEnd);
  void errorBytes(const char* data, std::size_t n);
  void errorLine(std::string_view line);
  void closePipes();
  bool makeTempDir();
  void removeTempDir();

  PrinterChannel& channel_;
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string tempDir_;  // its temporary folder while it exists
  std::string partial_;
  bool userErrorSent_ = false;
  std::string heldPdfError_;  // the first PDF error report, as the user's error
};

}  // namespace krv::job
