// The spooled document as the page and copy count reads it, from the file
// and from memory alike. Any document is read to its end; the counts come
// from lines that start with their keyword, so without such a line the
// copies stay 1 and the pages 0.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "filter_core.h"
#include "fuzz_input.h"

using namespace krv::filter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string doc(reinterpret_cast<const char*>(data), size);
  // fmemopen takes no empty buffer; an empty document is an empty file.
  std::FILE* f = doc.empty() ? std::fopen("/dev/null", "re") : fmemopen(doc.data(), doc.size(), "r");
  KRV_FUZZ_CHECK(f != nullptr, "document stream opens");
  const PageCount r = scanPageCount(f);
  KRV_FUZZ_CHECK(std::feof(f), "read to the end");
  std::fclose(f);
  const PageCount fromMemory = scanPageCount(std::string_view(doc));
  KRV_FUZZ_CHECK(fromMemory.pages == r.pages && fromMemory.copies == r.copies, "file and memory count alike");

  // Where no line is longer than a read, "a line" is what ends at LF.
  bool shortLines = true;
  bool pagesLine = false;
  bool copiesLine = false;
  for (std::size_t pos = 0; pos < doc.size();) {
    const std::size_t lf = std::min(doc.find('\n', pos), doc.size());
    const std::string_view line(doc.data() + pos, lf - pos);
    shortLines = shortLines && line.size() < 399;
    pagesLine = pagesLine || line.substr(0, 8) == "%%Pages:";
    copiesLine = copiesLine || line.substr(0, 8) == "/#copies" || line.substr(0, 26) == "%%Requirements: numcopies(";
    pos = lf + 1;
  }
  if (shortLines && !pagesLine) KRV_FUZZ_CHECK(r.pages == 0, "no pages line: no pages");
  if (shortLines && !copiesLine) KRV_FUZZ_CHECK(r.copies == 1, "no copies line: one copy");
  return 0;
}
