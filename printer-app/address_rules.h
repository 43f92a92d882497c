// The printer's network address as the setup tool reads and sets it, for the
// web page: the same field rules and status texts, the same 12-byte record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krv::app {

struct AddressTexts {
  std::string address;
  std::string mask;
  std::string gateway;
};

// One dotted field as the printer takes it: four parts of one to three
// decimal digits, each at most 255.
bool isDottedField(std::string_view text);

// The status text for the first of the three fields that is empty or not a
// dotted field (address, mask, gateway in this order); nothing when all pass.
std::optional<std::string> addressProblem(const AddressTexts& texts);

// The 12-byte record of three fields that passed: one byte per dotted part.
std::string addressRecord(const AddressTexts& texts);

// The three dotted fields of a 12-byte record; nothing for another length.
std::optional<AddressTexts> textsOfRecord(std::string_view record);

// The setting command for a record: "SetIP=", the record, ";".
std::string addressSetCommand(std::string_view record);

}  // namespace krv::app
