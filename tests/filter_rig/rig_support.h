// Helpers of the filter rig tests: a sample document, Ghostscript run
// directly, temporary folders and small process runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace krv::test {

// A DSC PostScript document of `pages` pages: text, a gray image and a
// filled shape on each, the page count in its header.
inline std::string samplePostScript(int pages, const std::string& extraHeader = std::string()) {
  std::string ps =
      "%!PS-Adobe-3.0\n"
      "%%Creator: krv filter rig\n"
      "%%Title: sample\n"
      "%%Pages: " + std::to_string(pages) + "\n" + extraHeader +
      "%%EndComments\n"
      "%%BeginProlog\n"
      "/ramp 1024 string def 0 1 1023 { ramp exch dup 5 mul 255 and put } for\n"
      "/samplepage { /n exch def\n"
      "  /Helvetica findfont 20 scalefont setfont\n"
      "  72 720 moveto (Sample page ) show n 4 string cvs show\n"
      "  /Times-Roman findfont 11 scalefont setfont\n"
      "  72 690 moveto (The quick brown fox jumps over the lazy dog. 0123456789) show\n"
      "  gsave 72 420 translate 180 180 scale 32 32 8 [32 0 0 32 0 0] { ramp } image grestore\n"
      "  0.4 setgray 300 420 moveto 520 600 lineto 400 380 lineto closepath fill\n"
      "  0 setgray 2 setlinewidth 72 100 moveto 540 140 lineto stroke\n"
      "} def\n"
      "%%EndProlog\n";
  for (int i = 1; i <= pages; ++i) {
    ps += "%%Page: " + std::to_string(i) + " " + std::to_string(i) + "\n" + std::to_string(i) +
          " samplepage showpage\n";
  }
  ps += "%%Trailer\n%%EOF\n";
  return ps;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/krvtest.XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs argv with `input` on stdin; returns its exit code (-1 if it died of a
// signal) and its stdout. stderr goes to *err when given, else to ours.
inline std::pair<int, std::string> runCapture(const std::vector<std::string>& argv, const std::string& input = {},
                                              std::string* err = nullptr) {
  int in[2], out[2], er[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(er, O_CLOEXEC)) return {-1, {}};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (err) dup2(er[1], 2);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(er[1]);
  std::thread feeder([&] {
    std::size_t off = 0;
    while (off < input.size()) {
      ssize_t n = ::write(in[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    close(in[1]);
  });
  std::string o, e;
  pollfd p[2] = {{out[0], POLLIN, 0}, {er[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    poll(p, 2, -1);
    for (pollfd& f : p) {
      if (f.fd < 0 || !f.revents) continue;
      char buf[65536];
      ssize_t n = read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        close(f.fd);
        f.fd = -1;
        --open;
      } else {
        (f.fd == out[0] ? o : e).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  if (err) *err = e;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, o};
}

// Ghostscript run directly on `ps`, its PostScript error reports kept out of
// the output; returns what it wrote to standard output.
inline std::string runGhostscript(const std::vector<std::string>& args, const std::string& ps,
                                  int* exitCode = nullptr) {
  std::vector<std::string> argv = {KRV_GS_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("-sstdout=%stderr");
  argv.push_back("-sOutputFile=-");
  argv.push_back("-");
  std::string err;
  auto [rc, out] = runCapture(argv, ps, &err);
  if (exitCode) *exitCode = rc;
  return out;
}

}  // namespace krv::test
