// The spooled document as the page and copy count reads it. Any document is
// read to its end; the counts come from its lines, so with no copies line at
// all the copies stay 1.
#include <cstdio>
#include <string>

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
  if (doc.find("copies") == std::string::npos) KRV_FUZZ_CHECK(r.copies == 1, "no copies line: one copy");
  if (doc.find("Pages:") == std::string::npos) KRV_FUZZ_CHECK(r.pages == 0, "no pages line: no pages");
  return 0;
}
