// A program in a child process against the simulated printer on USB
// (UsbSimHost), and the control lines of the USB face.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "printer_commands.h"
#include "usbsim_control.h"
#include "usbsim_host.h"

namespace {

using namespace std::chrono_literals;
using krv::sim::ControlResult;
using krv::sim::StartOptions;
using krv::sim::UsbSimHost;

// As the probe prints a reply: "43 4F 44 45".
std::string hex(const std::string& bytes) {
  std::string r;
  // Taken as unsigned char, because a negative char would be widened and print C0 as FFFFFFC0.
  for (unsigned char c : bytes) {
    // Room for a space, two digits and the closing zero.
    char b[4];
    std::snprintf(b, sizeof b, r.empty() ? "%02X" : " %02X", c);
    r += b;
  }
  return r;
}

// A file that cannot be opened reads as an empty string, so a missing output fails the comparison
// in the test and not here.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a fresh directory for the child's output. TearDown removes the two known files
// and then the directory, which works only if it is empty, so a test that writes further files
// there must delete them itself.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: the testbed's ioctl socket path must fit into 108 bytes.
    setenv("TMPDIR", "/tmp", 1);
    // mkdtemp writes the final name over the Xs, so this has to be a writable array.
    char dir[] = "/tmp/krv-usbhost.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp = dir;
    output = tmp + "/out";
    errors = tmp + "/err";
  }
  void TearDown() override {
    ::unlink(output.c_str());
    ::unlink(errors.c_str());
    ::rmdir(tmp.c_str());
  }

  // Runs the probe to its end; its exit status.
  int probe(UsbSimHost& host, std::vector<std::string> args) {
    // The program to run goes first, before its arguments.
    args.insert(args.begin(), KRV_USB_PROBE);
    StartOptions options;
    options.stdoutPath = output;
    options.stderrPath = errors;  // the link's debug lines
    std::string error;
    EXPECT_TRUE(host.start(args, options, &error)) << error;
    // A child that is not done within 20 s gives -1, which no test expects as a status.
    return host.wait(20s).value_or(-1);
  }

  std::string tmp, output, errors;
};

TEST_F(Host, ProgramInAChildTalksToThePrinterOfThisProcess) {
  UsbSimHost host;
  // Set before the child starts, so that its first read already sees this code.
  host.model().setStatusCodes({40010});
  EXPECT_EQ(probe(host, {"exchange", "status"}), 0);
  const std::string out = slurp(output);
  EXPECT_NE(out.find("send 0\n"), std::string::npos) << out;
  const std::string status = krv::sim::statusText({40010});
  // The probe prints the length, a colon and the bytes in hex; the line is rebuilt here from the
  // model's own status text.
  EXPECT_NE(out.find("read " + std::to_string(status.size()) + ": " + hex(status) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("release 0\n"), std::string::npos) << out;
  // The bytes were sent by the child but are found in the model of this process.
  EXPECT_EQ(host.model().received(*host.usb().session()), krv::cmd::kStatusOn);
  EXPECT_GT(host.usb().ioctlCounts().submit, 0u);
}

TEST_F(Host, ResultOfTheProgramIsItsExitStatus) {
  struct Case {
    const char* what;
    bool plugged;
    bool detachFails;
    int status;
  };
  // Both codes are initDevice() results, which the probe hands on as its exit status; they fit, as
  // a status holds 0 to 255.
  const Case cases[] = {
      {"absent printer", false, false, 252},
      {"detach fails", true, true, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsbSimHost host(c.plugged);
    // Without a bound driver there would be nothing to detach, and the second case could not fail.
    host.usb().setKernelDriver(true);
    host.usb().setDetachFails(c.detachFails);
    EXPECT_EQ(probe(host, {"exchange", "status"}), c.status);
  }
}

TEST_F(Host, PrinterPluggedWhileTheProgramRuns) {
  UsbSimHost host(false);
  StartOptions options;
  options.stdoutPath = output;
  ASSERT_TRUE(host.start({KRV_USB_PROBE, "wait-present", "10000"}, options));
  // The probe checks every 50 ms, so this leaves time for some checks to find no printer before it
  // is plugged in.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(host.running());
  host.usb().plug();
  EXPECT_EQ(host.wait(10s).value_or(-1), 0);
  EXPECT_EQ(slurp(output), "present\n");
}

TEST_F(Host, TimedOutReadInAnotherProcessDoesNotSpin) {
  UsbSimHost host;
  host.model().setSilent(true);
  // "silence" is none of the probe's keywords and is sent as it stands; the 2 asks for two reads.
  EXPECT_EQ(probe(host, {"exchange", "silence", "2"}), 0);
  // A failed read prints no bytes after the colon, and the two lines must follow each other
  // directly.
  EXPECT_NE(slurp(output).find("read 254: \nread 254: \n"), std::string::npos) << slurp(output);
  const auto counts = host.usb().ioctlCounts();
  // Each timeout cancels the one transfer it was waiting for.
  EXPECT_EQ(counts.discard, 2u);
  // Two waits of a second each, answered by a few ioctls apiece.
  EXPECT_LE(counts.reapEmpty, 6u);
  // Covers the whole run of the program, with opening, sending and releasing as well as the reads.
  EXPECT_LE(counts.total, 30u);
}

TEST_F(Host, StopEndsAProgramThatDoesNotEnd) {
  UsbSimHost host;
  ASSERT_TRUE(host.start({"sleep", "30"}));
  EXPECT_TRUE(host.running());
  // A program ended by a signal is reported as 128 plus the signal's number, as shells do: 143 for
  // SIGTERM.
  EXPECT_EQ(host.stop(), 128 + SIGTERM);
  EXPECT_FALSE(host.running());
}

TEST_F(Host, ChildEnvironmentCarriesThePreloadAndTheTestbed) {
  UsbSimHost host;
  // The dollar signs are inside a C++ string, so the child's shell expands them and the output
  // shows its environment, not that of this process.
  ASSERT_TRUE(host.start({"sh", "-c", "printf '%s\\n%s\\n' \"$LD_PRELOAD\" \"$UMOCKDEV_DIR\" > " + output}));
  EXPECT_EQ(host.wait(10s).value_or(-1), 0);
  EXPECT_EQ(slurp(output), std::string(krv::sim::kUmockdevPreload) + "\n" + host.usb().testbedDir() + "\n");
}

TEST(UsbControl, LinesSetTheFaceAndFallBackToTheModel) {
  // This test does not use the Host fixture, so it sets the short path itself, before the face is
  // created.
  setenv("TMPDIR", "/tmp", 1);
  krv::sim::PrinterModel model;
  krv::sim::UsbFace face(model);
  struct Case {
    const char* line;
    ControlResult result;
    std::function<bool()> holds;
  };
  // The lines run in order on one face, so later ones build on earlier ones: "plug" undoes
  // "unplug", and the "usb" query at the end relies on it. Lines that must be refused have a
  // condition that is always true, so only their result is checked. "status" is a command for the
  // model, reached through the face.
  const Case cases[] = {
      {"kernel-driver on", ControlResult::Ok, [&] { return face.kernelDriverBound(); }},
      {"kernel-driver off", ControlResult::Ok, [&] { return !face.kernelDriverBound(); }},
      {"kernel-driver maybe", ControlResult::Error, [] { return true; }},
      {"zero-length 3", ControlResult::Ok, [&] { return face.zeroLengthReadsLeft() == 3; }},
      {"zero-length always", ControlResult::Ok, [&] { return face.zeroLengthReadsLeft() == krv::sim::kAlways; }},
      {"zero-length off", ControlResult::Ok, [&] { return face.zeroLengthReadsLeft() == 0; }},
      {"zero-length -1", ControlResult::Error, [] { return true; }},
      {"unplug", ControlResult::Ok, [&] { return !face.plugged() && !face.session(); }},
      {"plug", ControlResult::Ok, [&] { return face.plugged() && face.session(); }},
      {"status 40010,10001", ControlResult::Ok, [&] { return model.statusCodes() == std::vector<int>{40010, 10001}; }},
      {"ioctls reset", ControlResult::Ok, [&] { return face.ioctlCounts().total == 0; }},
      {"no-such-word", ControlResult::Error, [] { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string reply, error;
    EXPECT_EQ(krv::sim::applyUsbControlLine(face, c.line, &reply, &error), c.result) << error;
    EXPECT_TRUE(c.holds());
  }
  std::string reply, error;
  ASSERT_EQ(krv::sim::applyUsbControlLine(face, "usb", &reply, &error), ControlResult::Ok);
  // rfind with position 0 matches only at the start, so this checks the beginning of the reply and
  // leaves the session value after it open.
  EXPECT_EQ(reply.rfind("plugged yes session ", 0), 0u) << reply;
}

}  // namespace
