// The job checker on real Ghostscript pxlmono output and on truncated and
// corrupted copies of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "job_checker.h"
#include "printer_commands.h"
#include "rig_support.h"

using namespace krv::sim;
namespace cmd = krv::cmd;

namespace {

// Ghostscript's output for the test document, rendered once per argument set.
const std::string& rendered(const std::vector<std::string>& extra) {
  // References into a map stay valid when later calls add entries, so callers may hold the result
  // by reference. The key is the argument list in its order: the same arguments in another order
  // are a separate run.
  static std::map<std::vector<std::string>, std::string> cache;
  auto it = cache.find(extra);
  if (it != cache.end()) return it->second;
  std::vector<std::string> args = {"-dBATCH", "-dNOPAUSE", "-dSAFER", "-q", "-sDEVICE=pxlmono", "-dNOMEDIAATTRS"};
  args.insert(args.end(), extra.begin(), extra.end());
  // The tests below rely on these three pages: pages() of 3, and the sides 0, 1, 0 in duplex.
  return cache[extra] = krv::test::runGhostscript(args, krv::test::samplePostScript(3));
}

// A whole job as the printer gets it: two lock queries, a header in place
// of the renderer's 63-byte preamble, the rest of the output, the trailer.
std::string jobFrom(const std::string& gs, const std::string& header) {
  // substr throws when the output is shorter than 63 bytes. The output's own closing UEL stays in,
  // so the job ends with that UEL followed by the trailer.
  return std::string(cmd::kLockQuery) + std::string(cmd::kLockQuery) + header + gs.substr(63) +
         std::string(cmd::kTrailer);
}

// Nine lines when split at the newlines, with the UEL as the start of the first. They mix the
// forms the checker has to read: SET with and without blanks around '=', quoted values, a DEFAULT,
// and a PRINTLOG whose text has commas of its own. The last newline is needed because the page
// data follows directly.
const std::string kHeader = std::string(cmd::kUel) +
                            "@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET REPRINT=OFF\n@PJL SET HOLD=OFF\n"
                            "@PJL SET USERNAME=\"tester\"\n@PJL SET JOBNAME=\"a b\"\n"
                            "@PJL PRINTLOG ITEM = 2,Tue,02,Jan 2024 10:00:00\n@PJL SET JOBTIME = 20240102100000\n"
                            "@PJL JOB NAME=\"a b\"\n@PJL DEFAULT AUTOSLEEP=ON\n";

TEST(JobChecker, SplitsARealJobAndCountsItsPages) {
  // 2480 x 3508 pixels at 300 dpi is A4 (210 mm / 25.4 * 300 = 2480). The media position comes
  // back below as MediaSource 4.
  const std::string& gs = rendered({"-r300x300", "-g2480x3508", "-dMediaPosition=4"});
  // Stops on an empty or tiny rendering before substr(63) in jobFrom could throw.
  ASSERT_GT(gs.size(), 1000u);
  JobReport r = checkJob(jobFrom(gs, kHeader));
  ASSERT_TRUE(r.complete) << describe(r);
  EXPECT_EQ(r.lockQueries, 2u);
  EXPECT_EQ(r.beforeHeader, "");
  EXPECT_EQ(r.header, kHeader);
  ASSERT_EQ(r.headerLines.size(), 9u);
  EXPECT_EQ(r.headerLines[0], std::string(cmd::kUel) + "@PJL SET RENDERMODE=GRAYSCALE");
  EXPECT_EQ(r.settings.at("USERNAME"), "\"tester\"");
  EXPECT_EQ(r.settings.at("JOBTIME"), "20240102100000");
  EXPECT_EQ(r.defaults.at("AUTOSLEEP"), "ON");
  // The first comma alone parts the item number from its text: 2 becomes the key and the later
  // commas stay in the value.
  EXPECT_EQ(r.printlog.at(2), "Tue,02,Jan 2024 10:00:00");
  // The quotes are kept as sent. SET JOBNAME and JOB NAME carry the same value here, so this does
  // not show which line it was taken from.
  EXPECT_EQ(r.jobName, "\"a b\"");
  EXPECT_EQ(r.language, "PCLXL");
  EXPECT_EQ(r.pageData, gs.substr(63));
  // The renderer's closing UEL belongs to pageData above and is also what remains after the PCL XL
  // stream itself.
  EXPECT_EQ(r.afterPcl, std::string(cmd::kUel));
  EXPECT_TRUE(r.trailer);
  EXPECT_EQ(r.trailers, 1u);
  ASSERT_EQ(r.pages(), 3u);
  const XlReport& x = *r.xl;
  // ')' declares binary data with the low byte first, the order in which the hand-made streams
  // further down write their numbers.
  EXPECT_EQ(x.binding, ')');
  EXPECT_EQ(x.session.at("UnitsPerMeasure").numbers, (std::vector<double>{300, 300}));
  for (const XlPage& p : x.pages) {
    EXPECT_EQ(p.attributes.at("MediaSource").number(), 4);
    EXPECT_EQ(p.attributes.at("SimplexPageMode").number(), 0);
    EXPECT_EQ(p.images, 1u);  // the test document's gray image
  }
  EXPECT_NE(describe(r).find("verdict: complete job"), std::string::npos);
}

TEST(JobChecker, SeesDuplexBindingAndSideOnEveryPage) {
  struct Case {
    std::vector<std::string> args;
    int mode;  // DuplexPageMode: 0 short edge (tumble), 1 long edge
  };
  for (const Case& c : {Case{{"-r300x300", "-g2480x3508", "-dDuplex"}, 1},
                        Case{{"-r300x300", "-g2480x3508", "-dDuplex", "-dTumble"}, 0}}) {
    JobReport r = checkJob(jobFrom(rendered(c.args), kHeader));
    ASSERT_TRUE(r.complete) << describe(r);
    ASSERT_EQ(r.pages(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const XlAttributes& a = r.xl->pages[i].attributes;
      EXPECT_EQ(a.at("DuplexPageMode").number(), c.mode);
      // The index starts at 0, so the sides run 0, 1, 0: the third page is the front of a new
      // sheet.
      EXPECT_EQ(a.at("DuplexPageSide").number(), i % 2);
      EXPECT_EQ(a.count("SimplexPageMode"), 0u);
    }
  }
}

TEST(JobChecker, RejectsTheStreamCutAnywhere) {
  const std::string& gs = rendered({"-r300x300", "-g2480x3508"});
  const std::string xl = gs.substr(63);
  const std::size_t header = xl.find(") HP-PCL XL");
  // Where the closing UEL starts. A cut at or behind this point leaves the PCL XL session whole,
  // so there the job must fail although the stream itself may be fine; hence the separate check
  // inside the loop.
  const std::size_t end = xl.size() - cmd::kUel.size();
  unsigned cuts = 0;
  // Steps of 1 to 37 bytes that depend on the position, so the cuts fall at varied places yet are
  // the same for the same rendering: after 100 comes 127 (100 % 37 = 26, plus 1). The uncut stream
  // is left out, because it would be complete.
  for (std::size_t cut = header + 1; cut < xl.size(); cut += 1 + cut % 37) {
    // The trailer is still sent, so the verdict has to come from the missing bytes and not from a
    // missing end of job.
    std::string wire = kHeader + xl.substr(0, cut) + std::string(cmd::kTrailer);
    JobReport r = checkJob(wire);
    EXPECT_FALSE(r.complete) << "cut at " << cut << " of " << xl.size();
    if (cut < end) {
      ASSERT_TRUE(r.xl);
      EXPECT_FALSE(r.xl->ok) << "cut at " << cut;
    }
    ++cuts;
  }
  // Guards against a loop that passes because it hardly ran.
  EXPECT_GT(cuts, 100u);
  // Without the trailer the job is not complete either.
  EXPECT_FALSE(checkJob(kHeader + xl).complete);
}

TEST(JobChecker, NamesTheFaultOfACorruptedStream) {
  const std::string xl = rendered({"-r300x300", "-g2480x3508"}).substr(63);
  struct Case {
    const char* what;
    std::function<void(std::string&)> corrupt;
    const char* error;
  };
  // The first byte behind the text line of the stream header. Searching from here keeps letters of
  // that text from being taken for operator bytes.
  const std::size_t binary = xl.find('\n', xl.find(") HP-PCL XL")) + 1;
  // Tags are found by their byte value and not by parsing, so the order matters: BeginSession is
  // located first, and the first 0x43 behind it is taken as BeginPage.
  const std::size_t firstPage = xl.find('\x43', xl.find('\x41', binary));  // BeginPage after BeginSession
  // ReadImage followed by a 4-byte data length, and ReadFontHeader's data.
  const std::size_t readImage = xl.find("\xB1\xFA", binary);
  // Skips the ReadImage tag, the 0xFA marker and four length bytes. The length is stored low byte
  // first, so imageData - 4 is its lowest byte, and adding one there announces one byte more than
  // is sent.
  const std::size_t imageData = readImage + 6;
  // Here the marker is 0xFB, whose length takes a single byte, so the data starts three bytes on.
  const std::size_t fontHeader = xl.find("\x50\xFB", binary) + 3;
  ASSERT_NE(readImage, std::string::npos);
  // A failed find gives npos, and the + 3 above wraps it round to 2, so the comparison has to add
  // the same 3.
  ASSERT_NE(fontHeader, std::string::npos + 3);
  // Overwriting a tag keeps all offsets and changes the order of operators. Erasing a byte leaves
  // the announced length as it was, so the reader takes the next operator's first byte as data and
  // is out of step from there on.
  const Case cases[] = {
      {"stream header", [](std::string& s) { s[s.find(") HP")] = 'X'; }, "no PCL XL stream header"},
      {"EndSession lost", [](std::string& s) { s.erase(s.rfind('\x42'), 1); }, "EndSession"},
      {"BeginPage becomes EndPage", [&](std::string& s) { s[firstPage] = '\x44'; }, "EndPage without BeginPage"},
      {"unknown tag", [&](std::string& s) { s[firstPage] = '\x3F'; }, "unknown tag 0x3F"},
      {"second BeginSession", [&](std::string& s) { s[firstPage] = '\x41'; }, "second BeginSession"},
      {"image data one byte short", [&](std::string& s) { s.erase(imageData + 5, 1); }, ""},
      {"image data length one more", [&](std::string& s) { ++s[imageData - 4]; }, "ReadImage data"},
      {"image block lost", [&](std::string& s) { s.erase(readImage - 40, 40); }, ""},
      {"font header data cut short", [&](std::string& s) { s.erase(fontHeader + 10, 1); }, "font"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, since the offsets captured above were measured in the untouched
    // stream.
    std::string s = xl;
    c.corrupt(s);
    JobReport r = checkJob(kHeader + s + std::string(cmd::kTrailer));
    EXPECT_FALSE(r.complete) << c.what;
    EXPECT_NE(r.problem.find(c.error), std::string::npos) << c.what << ": " << r.problem;
  }
}

// What a document that writes its own bytes into the page stream could send
// behind the job header: none of it is a complete job.
TEST(JobChecker, ATrailerTooManyBytesAfterItOrPjlInThePageDataIsNoCompleteJob) {
  const std::string xl = rendered({"-r300x300", "-g2480x3508"}).substr(63);
  const std::string trailer(cmd::kTrailer);
  const std::string uel(cmd::kUel);
  const std::string setIp = "SetIP=\x0a\x00\x00\x63\xff\xff\xff\x00\x0a\x00\x00\x01;";
  // The unchanged parts make a complete job, so each failure below comes from what its case adds
  // or cuts.
  ASSERT_TRUE(checkJob(kHeader + xl + trailer).complete);
  // Each wire places the extra bytes elsewhere: behind the trailer, between header and page data,
  // or behind the session. In the last case the 20 bytes cut off take the nine-byte closing UEL
  // and the last 11 bytes of the session, so the new UEL arrives while the session is still open.
  const struct {
    const char* what;
    std::string wire;
    const char* problem;
  } cases[] = {
      {"two trailers", kHeader + xl + trailer + trailer, "more than one end-of-job trailer"},
      {"a second job after the trailer", kHeader + xl + trailer + kHeader + xl + trailer, "more than one"},
      {"bytes after the trailer", kHeader + xl + trailer + setIp, "bytes after the end-of-job trailer"},
      {"an end of job and a printer command before the page data",
       kHeader + uel + "@PJL EOJ\n" + setIp + uel + "@PJL JOB\n" + xl + trailer, "a PJL or printer command"},
      {"PJL after the session", kHeader + xl + "@PJL RDYMSG DISPLAY=\"x\"\n" + trailer,
       "a PJL command inside the page data"},
      {"an end of job after the session", kHeader + xl + "@PJL EOJ\n" + trailer, "end-of-job trailer"},
      {"a UEL inside the session", kHeader + xl.substr(0, xl.size() - 20) + uel + "@PJL RDYMSG\n" + trailer,
       "PCL XL"},
  };
  for (const auto& c : cases) {
    const JobReport r = checkJob(c.wire);
    EXPECT_FALSE(r.complete) << c.what;
    EXPECT_NE(r.problem.find(c.problem), std::string::npos) << c.what << ": " << r.problem;
  }
}

TEST(JobChecker, ACancelledLockWaitIsQueriesAndATrailer) {
  std::string wire = std::string(cmd::kLockQuery) + std::string(cmd::kLockQuery) + std::string(cmd::kLockQuery) +
                     std::string(cmd::kTrailer);
  JobReport r = checkJob(wire);
  EXPECT_EQ(r.lockQueries, 3u);
  EXPECT_TRUE(r.headerLines.empty());
  EXPECT_FALSE(r.xl);
  EXPECT_TRUE(r.trailer);
  EXPECT_EQ(r.trailers, 1u);
  // A proper end is not enough: with no header and no page data the trailer closes nothing that
  // could be complete.
  EXPECT_FALSE(r.complete);
}

TEST(JobChecker, ProgramPrintsTheSummaryAndTellsCompleteFromBroken) {
  const std::string gs = rendered({"-r300x300", "-g2480x3508"});
  // Must outlive both program runs, as its destructor removes the folder with the two files.
  krv::test::TempDir dir;
  std::string good = dir.write("good.bin", jobFrom(gs, kHeader));
  // 700 bytes reach past the two queries and the header into the page data, so the stream breaks
  // off and the trailer is gone.
  std::string bad = dir.write("bad.bin", jobFrom(gs, kHeader).substr(0, 700));
  auto [rc, out] = krv::test::runCapture({KRV_SIMPRINTER_BIN, "check", good});
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("pages: 3"), std::string::npos) << out;
  EXPECT_NE(out.find("USERNAME=\"tester\""), std::string::npos) << out;
  auto [rc2, out2] = krv::test::runCapture({KRV_SIMPRINTER_BIN, "check", bad});
  // The exact value matters: runCapture gives 127 when the program cannot be started and -1 when a
  // signal ended it, and neither may pass for a verdict.
  EXPECT_EQ(rc2, 1) << out2;
  EXPECT_NE(out2.find("verdict: incomplete"), std::string::npos) << out2;
}

}  // namespace

namespace {

// The same document from pxlmono with run-length asked for (the gray ramp
// does not shrink, so it goes uncompressed) and with delta row: the rows the
// checker rebuilds are the same.
TEST(JobChecker, RebuildsTheSameImageRowsFromEveryCompressionOfGhostscript) {
  // One entry for each compression, holding one digest for each page.
  std::vector<std::vector<std::uint64_t>> digests;
  struct Case {
    const char* mode;
    std::string readImage;  // CompressMode attribute and ReadImage
  };
  using namespace std::string_literals;
  // The s suffix keeps the whole sequence: as a plain C string the first one would end at its
  // 0x00, after a single byte.
  for (const Case& c : {Case{"-dCompressMode=1", "\xC0\x00\xF8\x65\xB1"s}, Case{"-dCompressMode=3", "\xC0\x03\xF8\x65\xB1"s}}) {
    const char* mode = c.mode;
    const std::string& gs = rendered({"-r300x300", "-g2480x3508", mode});
    // Makes sure the rendering really uses the expected mode; otherwise the comparison at the end
    // could be between two streams of the same kind.
    ASSERT_NE(gs.find(c.readImage), std::string::npos) << mode;
    JobReport r = checkJob(jobFrom(gs, kHeader));
    ASSERT_TRUE(r.complete) << mode << "\n" << describe(r);
    ASSERT_EQ(r.pages(), 3u);
    std::vector<std::uint64_t> pageDigests;
    for (const XlPage& p : r.xl->pages) {
      EXPECT_TRUE(p.imageDecoded) << mode;
      EXPECT_GT(p.imageRows, 0u) << mode;
      pageDigests.push_back(p.imageDigest);
    }
    digests.push_back(pageDigests);
  }
  EXPECT_EQ(digests[0], digests[1]);
  // Two images of which no row was digested would also compare equal, so the digest must have
  // moved from its start value.
  EXPECT_NE(digests[0][0], kXlDigestStart);
}

using namespace std::string_literals;

// Hand-made images of two 5-pixel gray rows (row bytes 5, padded 8): every
// way of sending them rebuilds the same rows; delta-row keeps its seed row
// from one block to the next.
TEST(JobChecker, RebuildsRowsOfEachCompressionAndKeepsTheSeedRowAcrossBlocks) {
  // The rows differ in the third pixel alone, 03 against 09, so the second one is very short in
  // delta row.
  const std::string rows = std::string("\x01\x02\x03\x04\x05", 5) + std::string("\x01\x02\x09\x04\x05", 5);
  // Taken over the ten pixel bytes without padding, so a checker that let padding into its digest
  // would fail the padded cases.
  const std::uint64_t expected = xlDigest(rows);
  // Wraps the image blocks in the smallest session used here. The literals join into one, and the
  // s suffix then covers all of it, zeros included. Numbers have the low byte first: 2C 01 is 300.
  auto stream = [](const std::string& reads) {
    return ") HP-PCL XL;2;1;\n"
           "\xD1\x2C\x01\x2C\x01\xF8\x89\xC0\x00\xF8\x86\x41"  // BeginSession
           "\xC0\x00\xF8\x88\xC0\x01\xF8\x82\x48"              // OpenDataSource
           "\xC0\x00\xF8\x28\x43"                              // BeginPage
           "\xC0\x01\xF8\x03\x6A"                              // SetColorSpace gray
           "\xC0\x02\xF8\x62\xC0\x00\xF8\x64\xC1\x05\x00\xF8\x6C\xC1\x02\x00\xF8\x6B"
           "\xD1\x05\x00\x02\x00\xF8\x67\xB0"s +               // BeginImage 5 x 2
           reads + "\xB2\x44\x49\x42";
  };
  // One ReadImage block with its start line, line count and compression mode. The high bytes are
  // fixed at zero and the data length is one byte, so lines and data must stay below 256; the
  // longest data here is 16 bytes.
  auto read = [](int start, int lines, char mode, const std::string& data) {
    return std::string("\xC1") + char(start) + '\0' + "\xF8\x6D\xC1" + char(lines) + '\0' + "\xF8\x63\xC0" + mode +
           "\xF8\x65\xB1\xFB" + char(data.size()) + data;
  };
  const std::string pad(3, '\0');
  struct Case {
    const char* what;
    std::string reads;
  };
  // Run-length: 04 copies five bytes, FE repeats the next byte three times (257 - 254), which
  // fills the row to 8; 09 copies ten bytes, both rows at once. Delta row: 06 00 says six bytes
  // follow, 80 means replace five bytes from offset 0 (top three bits plus one, low five bits).
  // The second row's 02 replaces one byte at offset 2 with 09. Sent as its own block it still
  // needs the first row as seed; from a zero seed it would be 00 00 09 00 00.
  const Case cases[] = {
      {"uncompressed, padded", read(0, 2, 0, rows.substr(0, 5) + pad + rows.substr(5) + pad)},
      {"run-length, padded rows", read(0, 2, 1, std::string("\x04\x01\x02\x03\x04\x05\xFE\x00", 8) +
                                                      std::string("\x04\x01\x02\x09\x04\x05\xFE\x00", 8))},
      {"run-length, rows without padding", read(0, 2, 1, std::string("\x09", 1) + rows)},
      {"delta row in one block", read(0, 2, 3, std::string("\x06\x00\x80\x01\x02\x03\x04\x05"
                                                           "\x02\x00\x02\x09", 12))},
      {"delta row over two blocks", read(0, 1, 3, std::string("\x06\x00\x80\x01\x02\x03\x04\x05", 8)) +
                                        read(1, 1, 3, std::string("\x02\x00\x02\x09", 4))},
  };
  for (const Case& c : cases) {
    XlReport x = walkPclXl(stream(c.reads));
    ASSERT_TRUE(x.ok) << c.what << ": " << x.error << " at " << x.errorOffset;
    ASSERT_EQ(x.pages.size(), 1u);
    EXPECT_TRUE(x.pages[0].imageDecoded) << c.what;
    // The count runs on over blocks: the last case sends one row in each of two.
    EXPECT_EQ(x.pages[0].imageRows, 2u) << c.what;
    EXPECT_EQ(x.pages[0].imageDigest, expected) << c.what;
  }
  // JPEG data is not rebuilt, and the page says so.
  XlReport jpeg = walkPclXl(stream(read(0, 2, 2, "\xFF\xD8\xFF\xD9")));
  // An image that cannot be rebuilt is no fault of the stream: ok stays true and imageDecoded
  // alone tells the difference.
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  EXPECT_FALSE(jpeg.pages[0].imageDecoded);
}

}  // namespace
