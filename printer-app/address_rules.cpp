/*
 * Checks dotted address fields, packs three of them into the printer's binary record and unpacks
 * such a record again. Callers run addressProblem first, since packing does not check its input.
 */
#include "address_rules.h"

#include <cstdlib>

#include "printer_commands.h"
#include "setup_texts.h"

namespace krv::app {

namespace {

// Calls f for each piece between dots, empty ones included: "1..2" gives three parts, and an empty
// text gives one empty part.
template <typename F>
void forEachPart(std::string_view text, F f) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    f(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return;
    start = dot + 1;
  }
}

}  // namespace

bool isDottedField(std::string_view text) {
  int parts = 0;
  bool good = true;
  forEachPart(text, [&](std::string_view part) {
    ++parts;
    if (part.empty() || part.size() > 3) {
      good = false;
      return;
    }
    for (char c : part)
      if (c < '0' || c > '9') good = false;
    // Reached with good still true just for one to three digits, so atoi cannot overflow here.
    if (good && std::atoi(std::string(part).c_str()) > 255) good = false;
  });
  return good && parts == 4;
}

std::optional<std::string> addressProblem(const AddressTexts& t) {
  namespace text = krv::setup::text;
  const struct {
    const std::string& value;
    const char* empty;
    const char* invalid;
  } fields[] = {
      {t.address, text::kEnterAddress, text::kCheckAddress},
      {t.mask, text::kEnterMask, text::kCheckMask},
      {t.gateway, text::kEnterGateway, text::kCheckGateway},
  };
  for (const auto& f : fields) {
    if (f.value.empty()) return std::string(f.empty);
    if (!isDottedField(f.value)) return std::string(f.invalid);
  }
  return std::nullopt;
}

std::string addressRecord(const AddressTexts& t) {
  std::string record;
  for (const std::string* field : {&t.address, &t.mask, &t.gateway})
    forEachPart(*field, [&](std::string_view part) {
      // Values above 127 may turn negative in a signed char, but the byte is kept: 192 is stored
      // as 0xC0.
      record.push_back(static_cast<char>(std::atoi(std::string(part).c_str())));
    });
  return record;
}

std::optional<AddressTexts> textsOfRecord(std::string_view record) {
  if (record.size() != krv::cmd::kAddressRecordSize) return std::nullopt;
  AddressTexts t;
  std::string* fields[] = {&t.address, &t.mask, &t.gateway};
  for (std::size_t i = 0; i < record.size(); ++i) {
    // Four bytes per field: byte 5 belongs to the mask (5 / 4 = 1) and, as its second part, gets a
    // dot before it.
    std::string& f = *fields[i / 4];
    if (i % 4) f.push_back('.');
    // Without the cast to unsigned char, 192 could come out as -64.
    f += std::to_string(static_cast<unsigned char>(record[i]));
  }
  return t;
}

std::string addressSetCommand(std::string_view record) {
  std::string c(krv::cmd::kAddressSetPrefix);
  // The record may hold zero bytes, so it is appended by length, and the result must be sent by
  // its size too.
  c.append(record);
  c.append(krv::cmd::kAddressSetSuffix);
  return c;
}

}  // namespace krv::app
