// The printer's address rules without Qt: validation of a dotted address, the
// conversions between the printer's 12-byte address record, hex text and
// dotted text, and the address exchange (the query with its retry rule, the
// set command). The setup tool (through its Qt face, address.h) and the
// printer application's address page both call them. Texts are UTF-8;
// nothing here touches a window, a link or a file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace krv::address {

// Results of one query exchange that are no reply from the printer.
inline constexpr char kSendError[] = "send error";
inline constexpr char kReadError[] = "read ip error";

// One dotted field: four parts of one to three decimal digits, each at most 255.
bool checkIp(std::string_view text);

// The dotted-decimal form of a text that passed checkIp: each part's value
// without leading zeros ("010.1.1.08" gives 10.1.1.8), as the printer takes
// it. Shown, sent, recorded and put into the queue's URI in this form only,
// since CUPS and Qt read a leading 0 as octal and "08" not as a number.
std::string canonicalAddress(std::string_view text);

// Each byte as two lowercase hex digits, bytes separated by one space.
std::string hexPairs(std::string_view bytes);
// Each dotted part's value in lowercase hex, an odd length padded with "0".
std::string partsInHex(std::string_view text);
// The value of a hex digit, -1 for any other character.
int hexDigit(char c);
// Pairs of hex digits (spaces skipped) as bytes, from the first 24
// characters (one byte each: a text of one byte per character).
std::string hexToBytes(std::string_view text);
// The bytes up to the first NUL, in pairs of characters.
std::string pairedText(std::string_view bytes);
// Every dotted part of the three texts, without dots.
std::string joinedParts(std::string_view address, std::string_view mask, std::string_view gateway);

// The three dotted texts of an address record (hexPairs, then each part in
// decimal, four parts to a field, the rest to the gateway).
struct AddressTexts {
  std::string address;
  std::string mask;
  std::string gateway;
};
AddressTexts recordToTexts(std::string_view reply);
// The hex text of the record for three texts (partsInHex of each).
std::string recordHex(std::string_view address, std::string_view mask, std::string_view gateway);
// The 12-byte record for three texts that passed checkIp.
std::string textsToRecord(std::string_view address, std::string_view mask, std::string_view gateway);
// A reply that the address query accepts: 12 bytes, no error text.
bool isAddressReply(std::string_view reply);
// The status for the first of the three new-settings texts that is empty or
// invalid (address, mask, gateway in this order); nullptr when all pass.
const char* settingsProblem(std::string_view address, std::string_view mask, std::string_view gateway);

// ---- the exchange ----

// One address query with its retry rule: ask is one exchange (the query sent,
// the answer read: the printer's bytes or an error text); an answer that is
// no address record is asked once more. The record, or nothing.
std::optional<std::string> queryAddress(const std::function<std::string()>& ask);

// The command that sets the printer's address to a record.
std::string addressSetCommand(std::string_view record);

}  // namespace krv::address
