#include "address_rules.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "printer_commands.h"
#include "setup_texts.h"

namespace krv::address {

namespace {

// Digits of one to three of a part as the printer takes it; at most 255.
constexpr std::size_t kMaxPartDigits = 3;
constexpr int kMaxPartValue = 255;
// At most the first 24 characters of hex text take part: twelve bytes of two digits.
constexpr std::size_t kHexTextLimit = 2 * krv::cmd::kAddressRecordSize;
// Parts of the address and of the mask in a record; the rest is the gateway's.
constexpr std::size_t kPartsPerField = 4;

std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Blanks as the setup tool's Qt reading of numbers knows them: the ASCII
// ones, next-line and every Unicode space or separator.
bool isBlank(char32_t c) {
  return (c < 0x80 && isSpace(static_cast<char>(c))) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The UTF-8 sequence at the front (or back) of text: its code point and length.
std::pair<char32_t, std::size_t> firstCodePoint(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  const std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (n > text.size()) return {0xFFFD, 1};
  char32_t c = n == 1 ? b0 : b0 & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return {c, n};
}
std::pair<char32_t, std::size_t> lastCodePoint(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto [c, n] = firstCodePoint(text.substr(start));
  return start + n == text.size() ? std::pair{c, n} : std::pair{char32_t{0xFFFD}, std::size_t{1}};
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty()) {
    const auto [c, n] = firstCodePoint(text);
    if (!isBlank(c)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const auto [c, n] = lastCodePoint(text);
    if (!isBlank(c)) break;
    text.remove_suffix(n);
  }
  return text;
}

// A number as the setup tool always read it: blanks around it allowed, an
// optional sign, digits of the base; 0 for anything else or what does not fit
// an int.
int numberOf(std::string_view text, int base) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  long long value = 0;
  for (const char c : text) {
    const int d = base == 16 ? hexDigit(c) : (isDecimal(c) ? c - '0' : -1);
    if (d < 0) return 0;
    value = value * base + d;
    if (value > static_cast<long long>(INT_MAX) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return 0;
  return static_cast<int>(value);
}

std::string toHex(unsigned long long value) {
  static const char digits[] = "0123456789abcdef";
  if (value == 0) return "0";
  std::string s;
  for (; value > 0; value /= 16) s.insert(s.begin(), digits[value % 16]);
  return s;
}

bool isAddressPart(std::string_view part) {
  if (part.empty() || part.size() > kMaxPartDigits) return false;
  for (const char c : part)
    if (!isDecimal(c)) return false;
  return numberOf(part, 10) <= kMaxPartValue;
}

}  // namespace

bool checkIp(std::string_view text) {
  const std::vector<std::string_view> parts = splitDots(text);
  if (parts.size() != kPartsPerField) return false;
  for (const std::string_view part : parts)
    if (!isAddressPart(part)) return false;
  return true;
}

std::string canonicalAddress(std::string_view text) {
  std::string joined;
  for (const std::string_view part : splitDots(text)) {
    if (!joined.empty()) joined += '.';
    joined += std::to_string(numberOf(part, 10));
  }
  return joined;
}

std::string hexPairs(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if (!text.empty()) text += ' ';
    text += digits[value >> 4];
    text += digits[value & 0x0f];
  }
  return text;
}

std::string partsInHex(std::string_view text) {
  std::string hex;
  for (const std::string_view part : splitDots(text)) {
    // A negative value shows as its 64-bit pattern, as it always did.
    const long long value = numberOf(part, 10);
    std::string digits = toHex(static_cast<unsigned long long>(value));
    if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
    hex += digits;
  }
  return hex;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string hexToBytes(std::string_view text) {
  // A character that is no hex digit counts as the digit 0, so every pair
  // still gives exactly one byte.
  auto digit = [](char c) { return std::max(hexDigit(c), 0); };
  std::string bytes;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ') {
      ++pos;
    } else {
      const int high = digit(text[pos]);
      const int low = pos + 1 < text.size() ? digit(text[pos + 1]) : 0;
      bytes += static_cast<char>(high * 16 + low);
      pos += 2;
    }
    if (pos >= kHexTextLimit) break;
  }
  return bytes;
}

std::string pairedText(std::string_view bytes) {
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  std::string paired;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    paired += text.substr(i, 2);
    paired += ' ';
  }
  // Blanks at either end go (bytes read as Latin-1 characters, as the setup
  // tool always read them: no-break space and next-line among the blanks).
  auto blank = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return isSpace(c) || u == 0x85 || u == 0xA0;
  };
  std::size_t begin = 0;
  std::size_t end = paired.size();
  while (begin < end && blank(paired[begin])) ++begin;
  while (end > begin && blank(paired[end - 1])) --end;
  return paired.substr(begin, end - begin);
}

std::string joinedParts(std::string_view address, std::string_view mask, std::string_view gateway) {
  std::string joined;
  for (const std::string_view text : {address, mask, gateway})
    for (const std::string_view part : splitDots(text)) joined += part;
  return joined;
}

AddressTexts recordToTexts(std::string_view reply) {
  AddressTexts texts;
  std::string* const fields[] = {&texts.address, &texts.mask, &texts.gateway};
  const std::string pairs = hexPairs(reply);
  std::size_t i = 0;
  std::string_view rest = pairs;
  for (;;) {
    const std::size_t space = rest.find(' ');
    std::string& field = *fields[std::min<std::size_t>(i / kPartsPerField, 2)];
    if (!field.empty()) field += '.';
    field += std::to_string(numberOf(rest.substr(0, space), 16));
    ++i;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return texts;
}

std::string recordHex(std::string_view address, std::string_view mask, std::string_view gateway) {
  return partsInHex(address) + partsInHex(mask) + partsInHex(gateway);
}

std::string textsToRecord(std::string_view address, std::string_view mask, std::string_view gateway) {
  return hexToBytes(recordHex(address, mask, gateway));
}

bool isAddressReply(std::string_view reply) {
  return reply.size() == krv::cmd::kAddressRecordSize && reply.find(kReadError) == std::string_view::npos &&
         reply.find(kSendError) == std::string_view::npos;
}

const char* settingsProblem(std::string_view address, std::string_view mask, std::string_view gateway) {
  namespace text = krv::setup::text;
  const struct {
    std::string_view text;
    const char* emptyStatus;
    const char* invalidStatus;
  } fields[] = {
      {address, text::kEnterAddress, text::kCheckAddress},
      {mask, text::kEnterMask, text::kCheckMask},
      {gateway, text::kEnterGateway, text::kCheckGateway},
  };
  for (const auto& field : fields) {
    if (field.text.empty()) return field.emptyStatus;
    if (!checkIp(field.text)) return field.invalidStatus;
  }
  return nullptr;
}

std::optional<std::string> queryAddress(const std::function<std::string()>& ask) {
  std::string answer = ask();
  if (!isAddressReply(answer)) answer = ask();
  if (!isAddressReply(answer)) return std::nullopt;
  return answer;
}

std::string addressSetCommand(std::string_view record) {
  std::string command(krv::cmd::kAddressSetPrefix);
  command.append(record).append(krv::cmd::kAddressSetSuffix);
  return command;
}

}  // namespace krv::address
