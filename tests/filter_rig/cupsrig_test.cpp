// The CUPS rig with a stand-in filter: the descriptors, arguments and
// environment cupsd gives a filter, the real socket backend between it and
// the simulated printer, signals at chosen moments and cleanup.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cupsrig.h"
#include "printer_commands.h"
#include "printer_model.h"
#include "rig_support.h"
#include "tcp_face.h"

using namespace std::chrono_literals;
namespace cmd = krv::cmd;
using krv::rig::JobDescription;
using krv::rig::runJob;

namespace {

// A stand-in filter: reports what it was given, asks the printer once
// through the back channel and copies its input to the printer.
const char kStandIn[] = R"PY(#!/usr/bin/python3
import os, select, socket, stat, sys
def say(*a): print(*a, file=sys.stderr, flush=True)
say("argc=%d" % len(sys.argv), "args=" + "|".join(sys.argv[1:]))
st3, st4 = os.fstat(3), os.fstat(4)
say("fd3", "fifo" if stat.S_ISFIFO(st3.st_mode) else "other", "nonblock" if not os.get_blocking(3) else "block",
    "read" if (os.O_ACCMODE & __import__('fcntl').fcntl(3, __import__('fcntl').F_GETFL)) == os.O_RDONLY else "rw")
s4 = socket.socket(fileno=4)
say("fd4", "unix" if s4.family == socket.AF_UNIX else "other", "nonblock" if not os.get_blocking(4) else "block")
s4.detach()
m = os.umask(0); say("umask=%03o" % m)
for k in ("PPD", "CUPS_SERVER", "DEVICE_URI", "CUPS_REQUESTROOT", "PRINTER", "CONTENT_TYPE"):
    say("%s=%s" % (k, os.environ.get(k, "<unset>")))
os.write(1, b"LockPrinter?")
r, _, _ = select.select([3], [], [], 2)
say("reply=" + (os.read(3, 100).decode() if r else "<none>"))
say("INFO:going on")
mode = os.environ.get("STANDIN_MODE", "")
if mode == "wait":
    select.select([], [], [], 30)
if mode == "orphan":
    if os.fork() == 0:
        os.setsid() if False else None
        select.select([], [], [], 30)
        os._exit(0)
data = sys.stdin.buffer.read()
os.write(1, data)
say("copied=%d" % len(data))
sys.exit(int(os.environ.get("STANDIN_EXIT", "0")))
)PY";

class CupsRig : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which is why the device URI is built from face.port()
  // and not from a constant.
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(face.start("127.0.0.1", 0, &err)) << err;
    standIn = dir.write("standin", kStandIn);
    // The script is started through its #! line, which needs the execute bit.
    chmod(standIn.c_str(), 0755);
  }
  JobDescription jobDescription() {
    JobDescription s;
    s.filter = standIn;
    s.deviceUri = krv::rig::socketUri(face.port());
    // These are 14 bytes, the number the first test expects after "copied=".
    s.document = "%!PS\nshowpage\n";
    s.ppd = "/nonexistent/test.ppd";
    s.timeout = 30s;
    return s;
  }
  // Gives the bytes of the latest connection only, or an empty string when the printer has had
  // none.
  std::string printerGot() {
    auto id = model.lastSession();
    return id ? model.received(*id) : std::string();
  }

  krv::sim::PrinterModel model;
  krv::sim::TcpFace face{model};
  krv::test::TempDir dir;
  std::string standIn;
};

TEST_F(CupsRig, WiresTheFilterAsCupsdDoesAndTheBackendCarriesItsOutput) {
  JobDescription s = jobDescription();
  s.options = "PageSize=A4 Duplex=None";
  s.file = "/var/spool/cups/d00001-001";
  auto r = runJob(s);
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.filter.ok()) << r.filterLog();
  EXPECT_TRUE(r.backend.ok());
  EXPECT_FALSE(r.leftovers);
  // argc counts the program name, so job number, user, title, copies, options and file make 7.
  EXPECT_TRUE(r.filterSaid("argc=7 args=1|tester|test job|1|PageSize=A4 Duplex=None|/var/spool/cups/d00001-001"))
      << r.filterLog();
  EXPECT_TRUE(r.filterSaid("fd3 fifo nonblock read")) << r.filterLog();
  EXPECT_TRUE(r.filterSaid("fd4 unix nonblock")) << r.filterLog();
  EXPECT_TRUE(r.filterSaid("umask=077")) << r.filterLog();
  EXPECT_TRUE(r.filterSaid("PPD=/nonexistent/test.ppd"));
  EXPECT_TRUE(r.filterSaid("DEVICE_URI=socket://127.0.0.1:" + std::to_string(face.port()) +
                           "/?snmp=false&contimeout=5"));
  EXPECT_TRUE(r.filterSaid("CUPS_SERVER=/tmp/krvrig.")) << "a dead private socket";
  EXPECT_TRUE(r.filterSaid("PRINTER=KRV610MX"));
  EXPECT_TRUE(r.filterSaid("reply=CODE=1")) << r.filterLog();
  EXPECT_TRUE(r.filterSaid("copied=14"));
  EXPECT_EQ(printerGot(), std::string(cmd::kLockQuery) + "%!PS\nshowpage\n");
}

TEST_F(CupsRig, LeavesOutMissingArgumentsAndTheUnsetPpd) {
  JobDescription s = jobDescription();
  // Without options and file, four arguments and the program name remain, hence argc=5.
  s.options.reset();
  s.ppd.clear();
  auto r = runJob(s);
  EXPECT_TRUE(r.filterSaid("argc=5 args=1|tester|test job|1")) << r.filterLog();
  EXPECT_TRUE(r.filterSaid("PPD=<unset>"));
  s = jobDescription();
  s.argsFromCount = true;
  // argCount includes the program name as well: 4 leaves job number, user and title, and drops the
  // copies.
  s.argCount = 4;
  r = runJob(s);
  EXPECT_TRUE(r.filterSaid("argc=4 args=1|tester|test job")) << r.filterLog();
}

TEST_F(CupsRig, SignalsTheFilterOnAStderrLineOrACondition) {
  JobDescription s = jobDescription();
  s.env = {{"STANDIN_MODE", "wait"}};
  s.termOnStderr = "INFO:going on";
  auto r = runJob(s);
  EXPECT_TRUE(r.signalSent);
  EXPECT_EQ(r.filter.signal, SIGTERM);
  EXPECT_FALSE(r.filterSaid("copied="));

  // With the line trigger cleared, only the condition below can ask for the signal.
  s.termOnStderr.clear();
  s.termSignal = SIGKILL;
  s.termWhen = [&] { return model.lastSession() && model.session(*model.lastSession())->lockQueries > 0; };
  r = runJob(s);
  EXPECT_EQ(r.filter.signal, SIGKILL);
  // An undisturbed wait would take 30 seconds, so a run under 10 shows that the signal ended it.
  EXPECT_LT(r.wall, 10s);
}

TEST_F(CupsRig, HoldsBackDocumentPartsUntilTheirMoment) {
  JobDescription s = jobDescription();
  s.document = "part1 ";
  bool released = false;
  s.moreDocument = {{"part2", [&] {
                       released = model.lastSession() && model.session(*model.lastSession())->lockQueries == 1;
                       return released;
                     }}};
  auto r = runJob(s);
  EXPECT_TRUE(released);
  EXPECT_EQ(printerGot(), std::string(cmd::kLockQuery) + "part1 part2");
}

TEST_F(CupsRig, KillsWhatTheFilterLeftBehindAndReportsIt) {
  JobDescription s = jobDescription();
  s.env = {{"STANDIN_MODE", "orphan"}, {"STANDIN_EXIT", "1"}};
  auto r = runJob(s);
  EXPECT_TRUE(r.filter.exited);
  EXPECT_EQ(r.filter.exitCode, 1);
  EXPECT_TRUE(r.leftovers);
}

TEST_F(CupsRig, WithoutABackendCollectsTheFilterOutput) {
  JobDescription s = jobDescription();
  s.backend.clear();
  s.timeout = 15s;
  auto r = runJob(s);
  EXPECT_TRUE(r.filter.ok()) << r.filterLog();
  EXPECT_FALSE(r.backend.ran);
  EXPECT_EQ(r.filterStdout, std::string(cmd::kLockQuery) + "%!PS\nshowpage\n");
  EXPECT_TRUE(r.filterSaid("reply=<none>"));
}

TEST_F(CupsRig, ProgramRunsAJobFromTheCommandLine) {
  std::string doc = dir.write("doc.ps", "%!PS\n");
  // The program joins the printer already listening in this fixture. No file is named, so the
  // filter gets five arguments and argc is 6.
  auto [rc, out] = krv::test::runCapture({KRV_CUPSRIG_BIN, "--filter", standIn, "--port", std::to_string(face.port()),
                                          "--document", doc, "--title", "from cli", "--options", "a=b"});
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("filter: argc=6 args=1|tester|from cli|1|a=b"), std::string::npos) << out;
  EXPECT_NE(out.find("filter ended: exit 0"), std::string::npos) << out;
  EXPECT_NE(out.find("backend ended: exit 0"), std::string::npos) << out;
  EXPECT_EQ(printerGot(), std::string(cmd::kLockQuery) + "%!PS\n");
}

}  // namespace
