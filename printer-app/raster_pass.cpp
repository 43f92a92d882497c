// krv610mx-raster-pass: the renderer of raster jobs in the printer
// application. The print job library starts a renderer for every job and
// streams its output to the printer; for PWG and Apple raster the application
// has already made the PCL XL pages itself, so this renderer passes its
// standard input (the pages, behind the renderer's usual PJL preamble) to its
// standard output unchanged. Its arguments (the Ghostscript ones) are not used.
#include <unistd.h>

#include <cerrno>

int main() {
  static char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(STDOUT_FILENO, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return 1;
      done += w;
    }
  }
}
