// The simulated printer: its model answering from a script, the TCP face and
// the program as scripts run it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "printer_commands.h"
#include "printer_control.h"
#include "printer_model.h"
#include "tcp_face.h"

using namespace krv::sim;
using namespace std::chrono_literals;
namespace cmd = krv::cmd;

namespace {

// Two settings and no page data are enough for the model to count a job as started.
const std::string kJobHeader = std::string(cmd::kUel) + "@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET REPRINT=OFF\n";

// Takes what is due now without waiting; a delayed send that is not due yet stays in the queue.
std::string drain(PrinterModel& m, SessionId s) { return m.takeOutput(s); }

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a parse error
// the result is an empty list, so a caller that indexes it should check the size first.
std::vector<Answer> script(const char* text) {
  std::string err;
  auto a = parseLockScript(text, &err);
  EXPECT_TRUE(a) << err;
  return a ? *a : std::vector<Answer>{};
}

TEST(LockScript, ParsesRepeatsSilenceAndDelayedSends) {
  // Blanks part the answers, *n repeats one, | parts the sends inside one answer, and @ms: delays
  // a send. That makes 3 + 1 + 1 = 5 answers, the last with two sends.
  auto a = script("CODE=2*3 silence CODE=10001|@250:CODE=1");
  ASSERT_EQ(a.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i].sends.at(0).bytes, "CODE=2");
  EXPECT_TRUE(a[3].silent());
  ASSERT_EQ(a[4].sends.size(), 2u);
  EXPECT_EQ(a[4].sends[0].bytes, "CODE=10001");
  EXPECT_EQ(a[4].sends[1].bytes, "CODE=1");
  EXPECT_EQ(a[4].sends[1].delay, Millis(250));
  // The script holds a backslash and an r, which the parser turns into a carriage return. Both
  // codes then travel in one send, while | would make two.
  EXPECT_EQ(script("CODE=10001\\rCODE=1")[0].sends[0].bytes, "CODE=10001\rCODE=1");

  std::string err;
  for (const char* bad : {"", "@x:CODE=1", "CODE=1|", "@100CODE=1"}) {
    EXPECT_FALSE(parseLockScript(bad, &err)) << bad;
  }
}

TEST(AddressRecord, DottedFormAndRawHex) {
  // Address, mask and gateway, four bytes each in the order written. The length 12 is given
  // because the mask ends in a zero byte.
  EXPECT_EQ(parseAddressRecord("192.168.1.100,255.255.255.0,192.168.1.1"),
            std::string("\xC0\xA8\x01\x64\xFF\xFF\xFF\x00\xC0\xA8\x01\x01", 12));
  // The hex form takes any number of whole bytes, so records of a wrong length can be set with it.
  // ABC below fails because its last digit has no partner.
  EXPECT_EQ(parseAddressRecord("hex:C0A801"), std::string("\xC0\xA8\x01"));
  EXPECT_FALSE(parseAddressRecord("192.168.1.300,255.255.255.0,192.168.1.1"));
  EXPECT_FALSE(parseAddressRecord("192.168.1.1"));
  EXPECT_FALSE(parseAddressRecord("hex:ABC"));
}

TEST(PrinterModel, LockAnswersFollowTheScriptAcrossSessionsThenRepeatTheLast) {
  PrinterModel m;
  // The place in the script belongs to the model and not to a session: a uses up both CODE=2, b
  // gets CODE=1 and then the same again, since the last answer repeats. The query counts below are
  // kept for each session.
  m.setLockAnswers(script("CODE=2*2 CODE=1"));
  SessionId a = m.openSession("a");
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    m.feed(a, cmd::kLockQuery);
    got.push_back(drain(m, a));
  }
  SessionId b = m.openSession("b");
  for (int i = 0; i < 2; ++i) {
    m.feed(b, cmd::kLockQuery);
    got.push_back(drain(m, b));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"CODE=2", "CODE=2", "CODE=1", "CODE=1"}));
  EXPECT_EQ(m.session(a)->lockQueries, 2u);
  EXPECT_EQ(m.session(b)->lockQueries, 2u);
}

TEST(PrinterModel, SilenceAndSilentModeSendNothing) {
  PrinterModel m;
  m.setLockAnswers(script("silence CODE=1"));
  SessionId s = m.openSession("t");
  m.feed(s, cmd::kLockQuery);
  EXPECT_EQ(m.waitOutput(s, 50ms), "");
  // Silent mode holds back the replies, but the commands are still recognised and counted, as the
  // two counters below show.
  m.setSilent(true);
  m.feed(s, std::string(cmd::kLockQuery) + std::string(cmd::kStatusOn) + std::string(cmd::kAddressQuery));
  EXPECT_EQ(m.waitOutput(s, 50ms), "");
  EXPECT_EQ(m.session(s)->lockQueries, 2u);
  EXPECT_EQ(m.session(s)->statusCommands, 1u);
  m.setSilent(false);
  m.feed(s, cmd::kLockQuery);
  // This holds whether or not the silent query used up a script entry, because CODE=1 is the last
  // answer and repeats.
  EXPECT_EQ(drain(m, s), "CODE=1");
}

TEST(PrinterModel, DelayedSendsBecomeDueInTurn) {
  PrinterModel m;
  m.setLockAnswers(script("CODE=10001|@150:CODE=1"));
  SessionId s = m.openSession("t");
  // Taken before the query, so the time measured covers the full delay. Only a lower bound is
  // checked, as a busy machine may take longer.
  auto t0 = Clock::now();
  m.feed(s, cmd::kLockQuery);
  EXPECT_EQ(m.waitOutput(s, 1000ms), "CODE=10001");
  // The second send is not due yet, and takeOutput does not wait for it.
  EXPECT_EQ(m.takeOutput(s), "");
  EXPECT_EQ(m.waitOutput(s, 1000ms), "CODE=1");
  EXPECT_GE(Clock::now() - t0, 150ms);
}

TEST(PrinterModel, OneMessageTakesKeepSendBoundaries) {
  PrinterModel m;
  m.setLockAnswers(script("CODE=10001|CODE=1"));
  SessionId s = m.openSession("t");
  m.feed(s, cmd::kLockQuery);
  // Both sends are due at once, yet this mode stops at the end of the first. The plain takes after
  // it go by bytes: a limit of 3 cuts CODE=1 into COD and E=1.
  EXPECT_EQ(m.takeOutput(s, kNoLimit, Take::OneMessage), "CODE=10001");
  EXPECT_EQ(m.takeOutput(s, 3), "COD");
  EXPECT_EQ(m.takeOutput(s), "E=1");
}

// Every command is recognised however the bytes are cut into reads.
TEST(PrinterModel, CommandsSplitIntoSingleBytesAreAnsweredAlike) {
  // The record begins with 0x0A and contains zero bytes, so a reader that ended the command at a
  // newline or a zero would lose part of it.
  const std::string record = parseAddressRecord("10.0.0.9,255.0.0.0,10.0.0.1").value();
  const std::string wire = std::string(cmd::kStatusOn) + std::string(cmd::kMaintenanceOn) +
                           std::string(cmd::kAddressSetPrefix) + record + ";" + std::string(cmd::kAddressQuery) +
                           std::string(cmd::kLockQuery);
  for (bool bytewise : {false, true}) {
    PrinterModel m;
    m.setStatusCodes({40021});
    m.setTonerHex("3C");
    SessionId s = m.openSession("t");
    if (bytewise) {
      for (char c : wire) m.feed(s, &c, 1);
    } else {
      m.feed(s, wire);
    }
    // Replies come in the order of the commands. Setting the address sends nothing, and the query
    // behind it already returns the new record. CODE=1 is the lock answer of a model that was
    // given no script.
    EXPECT_EQ(drain(m, s), "CODE=40021\r\n" + maintenanceReply("3C") + record + "CODE=1") << bytewise;
    auto info = m.session(s);
    EXPECT_EQ(info->statusCommands, 1u);
    EXPECT_EQ(info->maintenanceCommands, 1u);
    EXPECT_EQ(info->addressSets, 1u);
    EXPECT_EQ(info->addressQueries, 1u);
    EXPECT_EQ(m.addressRecord(), record);
    // The raw record of a session keeps every byte fed to it, commands included.
    EXPECT_EQ(m.received(s), wire);
  }
}

TEST(PrinterModel, MaintenanceReplyCarriesTheTonerItem) {
  std::string r = maintenanceReply("5A");
  EXPECT_NE(r.find("\"81,01,04,5A\""), std::string::npos) << r;
  // Each code gets a line of its own ending in CR LF, in the order given.
  EXPECT_EQ(statusText({40021, 10001}), "CODE=40021\r\nCODE=10001\r\n");
}

TEST(PrinterModel, AddressQueryAnswersTheRecordAsHeldEvenOfAWrongLength) {
  for (std::size_t n : {11u, 12u, 13u}) {
    PrinterModel m;
    // The setter takes the record without checking its length, and the query sends exactly these
    // bytes back.
    m.setAddressRecord(std::string(n, '\x07'));
    SessionId s = m.openSession("t");
    m.feed(s, cmd::kAddressQuery);
    EXPECT_EQ(drain(m, s).size(), n);
  }
}

TEST(PrinterModel, StatusChangesReachOnlySessionsWithReportingOn) {
  PrinterModel m;
  SessionId on = m.openSession("on"), off = m.openSession("off");
  m.feed(on, cmd::kStatusOn);
  // Switching reporting on is itself answered with the current status, 10001 when none was set.
  EXPECT_EQ(drain(m, on), "CODE=10001\r\n");
  m.setStatusCodes({40021});
  m.setStatusCodes({40021});  // unchanged: no second message
  EXPECT_EQ(drain(m, on), "CODE=40021\r\n");
  EXPECT_EQ(drain(m, off), "");
  // The text replaces the generated CODE= lines as a whole and is sent exactly as written.
  m.setStatusTextOverride("@PJL USTATUS DEVICE\r\nCODE=10001\r\n");
  m.feed(off, cmd::kStatusOn);
  EXPECT_EQ(drain(m, off), "@PJL USTATUS DEVICE\r\nCODE=10001\r\n");
}

TEST(PrinterModel, JobBytesAreNotCommandsAndJobMessagesGoOutOnceAtTheirByteCount) {
  PrinterModel m;
  const std::string msg = "\r\nCODE=40021\r\nDISPLAY=\"COVER OPEN\"\r\n";
  // Due once the job has reached 150 bytes. The first feed brings 112 (60 of header, 12 of lock
  // query, 40 of filler), the next 60 make 172 and release it, and the 200 after that must not
  // send it again.
  m.setJobMessages({JobMessage{150, Answer{{Send{msg, Millis(0)}}}}});
  SessionId s = m.openSession("t");
  m.feed(s, cmd::kLockQuery);
  EXPECT_EQ(drain(m, s), "CODE=1");
  // The job's header and data; a lock query inside it is data.
  std::string job = kJobHeader + std::string(cmd::kLockQuery) + std::string(40, 'x');
  m.feed(s, job);
  EXPECT_EQ(drain(m, s), "");
  EXPECT_TRUE(m.session(s)->inJob);
  m.feed(s, std::string(60, 'y'));
  EXPECT_EQ(drain(m, s), msg);
  m.feed(s, std::string(200, 'z'));
  EXPECT_EQ(drain(m, s), "");
  // The trailer, cut in two, ends the job; after it commands count again.
  m.feed(s, cmd::kTrailer.substr(0, 10));
  // The rest of the trailer and a new query share one feed, so the model has to leave the job at
  // the exact byte where the trailer ends.
  m.feed(s, std::string(cmd::kTrailer.substr(10)) + std::string(cmd::kLockQuery));
  auto info = m.session(s);
  EXPECT_FALSE(info->inJob);
  EXPECT_EQ(info->jobsStarted, 1u);
  EXPECT_EQ(info->jobsEnded, 1u);
  // The trailer counts as part of the job, the query behind it does not; 260 is the 60 and 200
  // bytes of filler.
  EXPECT_EQ(info->jobBytes, job.size() + 260 + cmd::kTrailer.size());
  // These two lines keep the numbers honest: if the header changed in length, the message could
  // fall due in another feed than the one checked above.
  EXPECT_LT(job.size(), 150u);
  EXPECT_GE(job.size() + 60, 150u);
  // One query before the job and one after it; the one inside the job was data.
  EXPECT_EQ(info->lockQueries, 2u);
  EXPECT_EQ(drain(m, s), "CODE=1");
}

TEST(PrinterModel, BareTrailerIsAJobEndWithoutAJob) {
  PrinterModel m;
  SessionId s = m.openSession("t");
  m.feed(s, std::string(cmd::kLockQuery) + std::string(cmd::kTrailer));
  EXPECT_EQ(m.session(s)->jobsStarted, 0u);
  // The trailer is recognised outside a job too, so the number of ended jobs can be higher than
  // that of started ones.
  EXPECT_EQ(m.session(s)->jobsEnded, 1u);
}

TEST(PrinterModel, ObserversAndWaitUntilSeeEveryStep) {
  PrinterModel m;
  std::vector<std::string> seen;
  std::mutex mu;
  m.addObserver([&](const Event& e) {
    // The observer runs in the thread that feeds the model, here the feeder, so the list is
    // locked. The main thread reads it after the join.
    std::lock_guard<std::mutex> lk(mu);
    if (e.kind == Event::Kind::CommandSeen) seen.push_back(commandName(e.command));
  });
  SessionId s = m.openSession("t");
  std::thread feeder([&] {
    // Gives the main thread time to be waiting before the bytes arrive.
    std::this_thread::sleep_for(30ms);
    m.feed(s, std::string(cmd::kLockQuery) + kJobHeader + std::string(cmd::kTrailer));
  });
  // The condition calls back into the model, so waitUntil has to allow that while it evaluates it.
  EXPECT_TRUE(m.waitUntil([&] { return m.session(s)->jobsEnded == 1; }, 2000ms));
  feeder.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"lock-query", "job-start", "job-end"}));
  EXPECT_FALSE(m.waitUntil([&] { return m.session(s)->jobsEnded == 2; }, 30ms));
}

TEST(Control, LinesSetTheScript) {
  PrinterModel m;
  std::string reply, err;
  EXPECT_EQ(applyControlLine(m, "status 40021 10001", &reply, &err), ControlResult::Ok);
  EXPECT_EQ(m.statusCodes(), (std::vector<int>{40021, 10001}));
  EXPECT_EQ(applyControlLine(m, "toner 0A", &reply, &err), ControlResult::Ok);
  EXPECT_EQ(applyControlLine(m, "lock CODE=2 CODE=1", &reply, &err), ControlResult::Ok);
  // The number is the job byte count at which the message falls due, and the rest of the line is
  // its text with the escapes resolved. The job header fed below is longer than 5 bytes, so the
  // message comes at once.
  EXPECT_EQ(applyControlLine(m, "jobstatus 5 CODE=40021\\r\\nabcdefghijklmnop", &reply, &err), ControlResult::Ok);
  EXPECT_EQ(applyControlLine(m, "address hex:0102", &reply, &err), ControlResult::Ok);
  SessionId s = m.openSession("t");
  m.feed(s, std::string(cmd::kMaintenanceOn) + std::string(cmd::kLockQuery) + std::string(cmd::kAddressQuery));
  EXPECT_EQ(drain(m, s), maintenanceReply("0A") + "CODE=2" + "\x01\x02");
  m.feed(s, kJobHeader);
  EXPECT_EQ(drain(m, s), "CODE=40021\r\nabcdefghijklmnop");
  EXPECT_EQ(applyControlLine(m, "sessions", &reply, &err), ControlResult::Ok);
  EXPECT_NE(reply.find("session 1 open [t]"), std::string::npos) << reply;
  // Quit is merely a result for the caller to act on; the model goes on taking lines, as the loop
  // below shows.
  EXPECT_EQ(applyControlLine(m, "quit", &reply, &err), ControlResult::Quit);
  // Missing arguments, values that do not parse, an unknown word, and a session number that was
  // not opened: each gives an error and not a silent default.
  for (const char* bad : {"status", "status x", "lock", "frobnicate", "silent maybe", "jobstatus x y", "check 99"}) {
    EXPECT_EQ(applyControlLine(m, bad, &reply, &err), ControlResult::Error) << bad;
  }
}

// ---- TCP

int connectTo(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket is closed on failure, so a caller that sees -1 has nothing to clean up.
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Collects until `want` bytes are there, the time is up or the other side closes. One read may
// bring more than `want`, so a comparison with the result also catches surplus bytes that came
// along.
std::string readFor(int fd, std::size_t want, int ms = 2000) {
  std::string r;
  auto end = Clock::now() + Millis(ms);
  while (r.size() < want && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Short waits of 20 ms, so that the loop looks at the deadline again even when nothing
    // arrives.
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    r.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

TEST(TcpFace, OneSessionPerConnectionAnsweredFromTheModel) {
  PrinterModel m;
  TcpFace face(m);
  std::string err;
  // Port 0 lets the system pick a free one, which port() then reports; a fixed number could
  // already be taken.
  ASSERT_TRUE(face.start("127.0.0.1", 0, &err)) << err;
  ASSERT_NE(face.port(), 0);
  int a = connectTo(face.port()), b = connectTo(face.port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(write(a, cmd::kLockQuery.data(), cmd::kLockQuery.size()), 12);
  EXPECT_EQ(readFor(a, 6), "CODE=1");
  ASSERT_EQ(write(b, cmd::kStatusOn.data(), cmd::kStatusOn.size()), 33);
  EXPECT_EQ(readFor(b, 12), "CODE=10001\r\n");
  // b asked for status reports above, so the change is pushed to it without a further command.
  m.setStatusCodes({30001});
  EXPECT_EQ(readFor(b, 12), "CODE=30001\r\n");
  close(a);
  // The model learns of the close from the face some time later, hence the wait. Closed sessions
  // stay in the list, and a, connected first, is at index 0.
  ASSERT_TRUE(m.waitUntil([&] { return m.sessions().size() == 2 && !m.sessions()[0].open; }, 2000ms));
  EXPECT_EQ(m.received(m.sessions()[0].id), cmd::kLockQuery);
  // rfind from position 0 can match at the start alone, so this tests the prefix and leaves the
  // client's port open.
  EXPECT_EQ(m.sessions()[0].transport.rfind("tcp 127.0.0.1:", 0), 0u);
  face.stop();
  EXPECT_EQ(readFor(b, 1, 500), "");  // the face closed it
  close(b);
}

TEST(TcpFace, RefusesAddressesOutsideLoopback) {
  PrinterModel m;
  TcpFace face(m);
  std::string err;
  EXPECT_FALSE(face.start("0.0.0.0", 0, &err));
  EXPECT_FALSE(face.start("192.168.1.5", 0, &err));
}

// ---- The program, as scripts run it

TEST(Program, PrintsItsPortTakesControlLinesRecordsAndQuits) {
  // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
  char dir[] = "/tmp/krvsim.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The child must not keep the write end of its own input, or it would not see the end of it
    // when the parent closes its side.
    close(in[1]);
    close(out[0]);
    std::string rec = std::string(dir) + "/rec";
    execl(KRV_SIMPRINTER_BIN, "krv-simprinter", "--port", "0", "--quiet", "--lock", "CODE=2 CODE=1", "--toner",
          "5A", "--record", rec.c_str(), static_cast<char*>(nullptr));
    // Reached when the program could not be started. _exit leaves at once, so the child does not
    // run on as a second copy of the tests.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string first = readFor(out[0], 1);
  // The line may arrive in pieces. The first call waits for any byte, this one gathers the rest
  // for 300 ms, as 1000 bytes are not expected.
  first += readFor(out[0], 1000, 300);
  // atoi stops at the first character that is no digit and gives 0 when there is no number, which
  // the next line catches.
  unsigned port = static_cast<unsigned>(std::atoi(first.c_str()));
  ASSERT_GT(port, 0u) << first;
  int c = connectTo(static_cast<unsigned short>(port));
  ASSERT_GE(c, 0);
  std::string wire = std::string(cmd::kLockQuery) + std::string(cmd::kLockQuery);
  ASSERT_EQ(write(c, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
  EXPECT_EQ(readFor(c, 12), "CODE=2CODE=1");
  const char line[] = "status 40021\n";
  ASSERT_EQ(write(in[1], line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
  // Waiting for the ok makes sure the new status is set before the connection asks for it.
  EXPECT_EQ(readFor(out[0], 3), "ok\n");
  ASSERT_EQ(write(c, cmd::kStatusOn.data(), cmd::kStatusOn.size()), 33);
  EXPECT_EQ(readFor(c, 12), "CODE=40021\r\n");
  close(c);
  // Leaves the program time to notice the closed connection before it is told to quit.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(write(in[1], "quit\n", 5), 5);
  int status = 0;
  // Returns after the program has ended, so the recording is read when nobody writes to it any
  // more.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream f(std::string(dir) + "/rec/conn-001.bin", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The file for the first connection holds what the client sent, in order, and none of the
  // replies.
  EXPECT_EQ(got, wire + std::string(cmd::kStatusOn));
  // The input is held open until here, so it was the quit line that ended the program and not the
  // end of its input.
  close(in[1]);
  close(out[0]);
  std::filesystem::remove_all(dir);
}

}  // namespace
