// The page reader of the filter: PCL XL streams walked item by item, cut at
// every byte, and the renderer's real output counted as the simulated
// printer's job checker counts it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <vector>

#include "filter_core.h"
#include "job_checker.h"
#include "pclxl_pages.h"
#include "printer_commands.h"

using namespace krv::filter;

namespace {

// A PCL XL stream written item by item in either byte order. The byte 0x44
// (EndPage) is planted in values, attribute ids, array sizes and embedded
// data, where only walking by length tells it from the operator.
class XlStream {
 public:
  explicit XlStream(bool bigEndian) : big_(bigEndian) {
    s_ = "@PJL ENTER LANGUAGE = PCLXL\n";
    s_ += big_ ? "( HP-PCL XL;2;0;Comment D D\n" : ") HP-PCL XL;2;0;Comment D D\n";
  }
  XlStream& raw(const std::string& bytes) {
    s_ += bytes;
    return *this;
  }
  XlStream& op(unsigned char tag) { return raw(std::string(1, static_cast<char>(tag))); }
  XlStream& num(unsigned long long v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (big_ ? bytes - 1 - i : i);
      s_ += static_cast<char>((v >> shift) & 0xFF);
    }
    return *this;
  }
  XlStream& tagged(unsigned char tag, unsigned long long v, int bytes) { return op(tag).num(v, bytes); }
  XlStream& page(bool withItems) {
    op(0xF8).op(0x44);  // attribute id 0x44
    op(0x43);           // BeginPage
    if (withItems) {
      tagged(0xC1, 0x4444, 2);                         // uint16
      tagged(0xC5, 0x44444444, 4);                     // real32
      tagged(0xD3, 0x44444444, 4);                     // sint16_xy
      op(0xE5).raw(std::string(16, 'D'));              // real32_box
      op(0xC8).tagged(0xC0, 3, 1).raw("DDD");          // ubyte array, ubyte size
      op(0xC9).tagged(0xC1, 0x44, 2).raw(std::string(0x44 * 2, 'D'));  // uint16 array, uint16 size
      op(0xCD).tagged(0xC0, 2, 1).raw(std::string(8, 'D'));            // real32 array
      op(0xC2).num(0x44, 4).tagged(0xF9, 0x4444, 2);  // uint32, attribute id of two bytes
      op(0xB1).tagged(0xFB, 3, 1).raw("DDD");         // ReadImage, one-byte data size
      op(0xB1).tagged(0xFA, 0x44, 4).raw(std::string(0x44, 'D'));  // 32-bit data size
      op(0xC8).tagged(0xC0, 0, 1);                    // empty array
      raw(std::string("\x00\x09\x0A\x0B\x0C\x0D\x20", 7));  // white space
    }
    return op(0x44);  // EndPage
  }
  const std::string& bytes() const { return s_; }

 private:
  bool big_;
  std::string s_;
};

constexpr unsigned char kBeginSession = 0x41, kEndSession = 0x42;

// BeginSession with its attributes.
XlStream& session(XlStream& x) { return x.tagged(0xD1, 0x02580258, 4).op(0xF8).op(0x89).op(kBeginSession); }

// Whole stream, four pages, and the renderer's closing UEL after the session.
std::string sampleStream(bool bigEndian) {
  XlStream x(bigEndian);
  session(x).page(true).page(false).page(true).page(true);
  x.op(kEndSession).raw(std::string(krv::cmd::kUel));
  return x.bytes();
}

unsigned countWhole(const std::string& s) {
  PclXlPageReader r;
  return r.feed(s.data(), s.size());
}

TEST(PageReader, CountsEndPageOperatorsOnlyInEitherByteOrder) {
  for (bool big : {false, true}) {
    PclXlPageReader r;
    const std::string s = sampleStream(big);
    EXPECT_EQ(r.feed(s.data(), s.size()), 4u) << "big-endian " << big;
    EXPECT_FALSE(r.lost());
    EXPECT_TRUE(r.ended());
    EXPECT_EQ(r.accepted(), s.size());
  }
}

TEST(PageReader, GivesTheSameCountWhereverTheStreamIsCut) {
  for (bool big : {false, true}) {
    const std::string s = sampleStream(big);
    // The page count after the first n bytes: EndPage operators within them.
    std::vector<unsigned> expected(s.size() + 1, 0);
    {
      PclXlPageReader r;
      for (std::size_t n = 1; n <= s.size(); ++n) expected[n] = expected[n - 1] + r.feed(&s[n - 1], 1);
      ASSERT_EQ(expected[s.size()], 4u);
    }
    for (std::size_t cut = 0; cut <= s.size(); ++cut) {
      PclXlPageReader r;
      const unsigned first = r.feed(s.data(), cut);
      EXPECT_EQ(first, expected[cut]) << "cut at " << cut;
      EXPECT_EQ(r.accepted(), cut) << "cut at " << cut;
      EXPECT_EQ(first + r.feed(s.data() + cut, s.size() - cut), 4u) << "cut at " << cut;
      EXPECT_FALSE(r.lost()) << "cut at " << cut;
      EXPECT_TRUE(r.ended()) << "cut at " << cut;
    }
  }
}

// The gate: every byte from the first one that is not part of the job's one
// PCL XL session is refused, wherever it comes.
TEST(PageReader, RefusesWhatIsNotPartOfTheOneSession) {
  const std::string uel(krv::cmd::kUel);
  auto inSession = [](const std::string& junk) {
    XlStream x(false);
    session(x).page(false);
    const std::size_t at = x.bytes().size();
    x.raw(junk).page(false).op(kEndSession);
    return std::make_pair(x.bytes(), at);
  };
  auto afterSession = [&](const std::string& junk) {
    XlStream x(false);
    session(x).page(false).op(kEndSession).raw(uel);
    const std::size_t at = x.bytes().size();
    x.raw(junk);
    return std::make_pair(x.bytes(), at);
  };
  struct Case {
    const char* name;
    std::pair<std::string, std::size_t> stream;  // the bytes and the offset of the junk
    std::size_t badByte;                         // the byte of junk refused
  } cases[] = {
      {"reserved data type", inSession("\xC6"), 0},
      {"array size neither ubyte nor uint16", inSession(std::string("\xC8\xC2\x01\x00\x00\x00", 6)), 1},
      {"control byte", inSession("\x01"), 0},
      {"a UEL inside the session", inSession(uel + "@PJL EOJ\n"), 0},
      {"a second stream header", inSession(") HP-PCL XL;2;0;\n"), 0},
      {"a second BeginSession", inSession(std::string(1, static_cast<char>(kBeginSession))), 0},
      {"PJL after the closing UEL", afterSession("@PJL EOJ\n"), 0},
      {"a printer command after the closing UEL", afterSession("SetIP=\x0a\x00\x00\x05;"), 0},
      {"a second session after the end", afterSession("\x41"), 0},
      {"another UEL after the end", afterSession(uel), 0},
      {"white space after the end", afterSession(" "), 0},
  };
  for (const Case& c : cases) {
    const std::string& s = c.stream.first;
    PclXlPageReader r;
    EXPECT_EQ(r.feed(s.data(), s.size()), 1u) << c.name;
    EXPECT_TRUE(r.lost()) << c.name;
    EXPECT_EQ(r.lostAt(), c.stream.second + c.badByte) << c.name;
    EXPECT_EQ(r.accepted(), r.lostAt()) << c.name;
    EXPECT_FALSE(r.ended()) << c.name;
    EXPECT_STRNE(r.lostWhy(), "") << c.name;
    // Nothing more is taken.
    EXPECT_EQ(r.feed(s.data(), s.size()), 0u) << c.name;
    EXPECT_EQ(r.accepted(), r.lostAt()) << c.name;
  }
}

TEST(PageReader, RefusesAStreamThatDoesNotBeginAsTheRenderersDoes) {
  const std::string header = ") HP-PCL XL;1;1;Comment\n";
  const struct {
    const char* name;
    std::string stream;
    std::size_t badByte;
  } cases[] = {
      {"another language", "@PJL ENTER LANGUAGE = PCL\n", 25},
      {"PJL first", "@PJL SET COPIES=99\n@PJL ENTER LANGUAGE = PCLXL\n" + header, 5},
      {"a UEL first", std::string(krv::cmd::kUel) + "@PJL ENTER LANGUAGE = PCLXL\n", 0},
      {"no stream header", "@PJL ENTER LANGUAGE = PCLXL\n\x41", 28},
      {"a header of another kind", "@PJL ENTER LANGUAGE = PCLXL\n) HP-PCL 5;\n", 37},
      {"an escape in the header", "@PJL ENTER LANGUAGE = PCLXL\n) HP-PCL XL;1;1;\x1b%-12345X\n", 44},
      {"an operator before BeginSession", "@PJL ENTER LANGUAGE = PCLXL\n" + header + "\x43", 28 + header.size()},
      {"a header line without end", "@PJL ENTER LANGUAGE = PCLXL\n) HP-PCL XL;" + std::string(600, 'x'), 28 + 12 + 512},
  };
  for (const auto& c : cases) {
    PclXlPageReader r;
    r.feed(c.stream.data(), c.stream.size());
    EXPECT_TRUE(r.lost()) << c.name;
    EXPECT_EQ(r.lostAt(), c.badByte) << c.name;
  }
}

TEST(PageReader, PjlWithoutPclXlHasNoPages) {
  EXPECT_EQ(countWhole("@PJL ENTER LANGUAGE = PCLXL\n@PJL COMMENT D D D\n"), 0u);
  EXPECT_EQ(countWhole(""), 0u);
}

TEST(PageLines, NumberThePagesFromTheFirstOneNotYetTold) {
  EXPECT_EQ(pageLines(2, 3), "PAGE: 3 1\nPAGE: 4 1\nPAGE: 5 1\n");
  EXPECT_EQ(pageLines(7, 0), "");
}

// ---- the renderer's output, as the filter sends it

std::string topDir() { return KRV_SOURCE_DIR; }

// Runs the renderer with the filter's argument vector on a document; its
// output without the preamble, i.e. the page data the filter sends.
std::string rendered(const PpdSettings& settings, const std::string& document) {
  const RenderChoice choice = chooseRender(settings, "");
  std::vector<std::string> args = rendererArgs(choice);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(document.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    close(out[0]);
    execvp("gs", argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string bytes;
  char buf[65536];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << document;
  EXPECT_EQ(bytes.substr(0, choice.preamble.size()), choice.preamble) << "the preamble the filter expects";
  return bytes.size() > choice.preambleLength ? bytes.substr(choice.preambleLength) : std::string();
}

// The pages the simulated printer's job checker finds in a job with this page data.
unsigned checkerPages(const std::string& pageData) {
  const std::string job = std::string(krv::cmd::kUel) + "@PJL JOB NAME=\"pages\"\n" + pageData +
                          std::string(krv::cmd::kTrailer);
  const krv::sim::JobReport report = krv::sim::checkJob(job);
  EXPECT_TRUE(report.complete) << report.problem;
  return report.pages();
}

TEST(PageReader, CountsWhatTheJobCheckerCountsInRealRendererOutput) {
  // A name of this process's own: suites of other trees run this test at the same time.
  const std::string pdf = testing::TempDir() + "krv-page-reader-sample-" + std::to_string(getpid()) + ".pdf";
  const std::string make = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile=" + pdf + " " +
                           topDir() + "/tools/sample/sample.ps";
  ASSERT_EQ(std::system(make.c_str()), 0);
  struct Case {
    std::string document;
    std::string resolution;
    std::string duplex;
  } cases[] = {
      {topDir() + "/tools/sample/sample.ps", "600dpi", "None"},
      {topDir() + "/tools/sample/sample.ps", "1200dpi", "DuplexTumble"},
      {topDir() + "/tests/e2e/noise.ps", "300dpi", "DuplexNoTumble"},
      {pdf, "300dpi", "None"},
  };
  std::mt19937 random(12);
  for (const Case& c : cases) {
    PpdSettings settings;
    settings.resolution = c.resolution;
    settings.duplex = c.duplex;
    const std::string data = rendered(settings, c.document);
    const unsigned pages = checkerPages(data);
    ASSERT_GT(pages, 0u) << c.document;
    // In the filter's chunks, and in pieces of random size.
    PclXlPageReader chunked;
    PclXlPageReader pieces;
    unsigned inChunks = 0;
    unsigned inPieces = 0;
    for (std::size_t at = 0; at < data.size(); at += kChunkSize)
      inChunks += chunked.feed(data.data() + at, std::min(kChunkSize, data.size() - at));
    for (std::size_t at = 0; at < data.size();) {
      const std::size_t n = std::min<std::size_t>(1 + random() % 3000, data.size() - at);
      inPieces += pieces.feed(data.data() + at, n);
      at += n;
    }
    EXPECT_EQ(inChunks, pages) << c.document << " " << c.resolution;
    EXPECT_EQ(inPieces, pages) << c.document << " " << c.resolution;
    EXPECT_FALSE(chunked.lost()) << c.document << " at byte " << chunked.lostAt() << ": " << chunked.lostWhy();
    EXPECT_TRUE(chunked.ended()) << c.document;
    EXPECT_TRUE(pieces.ended()) << c.document;
  }
  std::remove(pdf.c_str());
}

}  // namespace
