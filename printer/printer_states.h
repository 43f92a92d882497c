// How the printer's status codes show in CUPS and in IPP clients: the
// printer-state-reasons keyword that a code raises, or that the code reports a
// normal state, which ends every reason raised before.
//
// One table, a pure lookup with no CUPS in it, for every program that turns
// the printer's status text into printer states. The severity suffix of each
// keyword follows the kind of the code: "-error" (or no suffix) where printing
// stops, "-warning" where the user should act soon.
#pragma once

#include <string_view>

namespace krv::states {

using namespace std::string_view_literals;

enum class Effect {
  None,   // not a state the printer reports (lock answers, unknown codes)
  Raise,  // the reason is set while the condition lasts
  Clear,  // a normal state: every reason raised before is gone
};

struct CodeState {
  Effect effect = Effect::None;
  std::string_view reason;  // the keyword, for Raise
};

inline constexpr std::string_view kDoorOpen = "door-open-error"sv;
inline constexpr std::string_view kJam = "media-jam-error"sv;
inline constexpr std::string_view kPaperOut = "media-empty-error"sv;
inline constexpr std::string_view kPaperOutSoon = "media-empty-warning"sv;
inline constexpr std::string_view kTrayOpen = "input-tray-missing"sv;
inline constexpr std::string_view kTonerLow = "toner-low-warning"sv;
inline constexpr std::string_view kTonerOut = "toner-empty-error"sv;
inline constexpr std::string_view kDrumLow = "marker-supply-low-warning"sv;
inline constexpr std::string_view kOtherError = "other-error"sv;
inline constexpr std::string_view kOtherWarning = "other-warning"sv;

inline constexpr int kPaperOutWarningSubCodes[] = {2,  4,  5,  13, 15, 17, 19, 24, 25, 27,
                                                   31, 32, 34, 35, 36, 68, 80, 85, 86};

struct StateRow {
  int first;  // codes first..last
  int last;
  Effect effect;
  std::string_view reason;
  std::string_view warningReason = {};  // for the sub-codes of kPaperOutWarningSubCodes, when set
};

// In code order, ranges not overlapping. In the paper-out families of trays 1
// to 3 (112xx, 113xx, 114xx) some sub-codes (the last two digits) are only a
// warning: the printer keeps feeding then.
inline constexpr StateRow kStateTable[] = {
    {10001, 10001, Effect::Clear, {}},        // ready
    {10007, 10007, Effect::Clear, {}},        // job cancelled
    {10023, 10023, Effect::Clear, {}},        // printing
    {10205, 10205, Effect::Raise, kDrumLow},  // drum nearly worn out
    {10209, 10209, Effect::Raise, kTonerLow},
    {10305, 10305, Effect::Raise, kDrumLow},  // drum worn out
    {10316, 10316, Effect::Raise, kOtherWarning},  // fuser at rated life
    {11200, 11499, Effect::Raise, kPaperOut, kPaperOutSoon},  // trays 1 to 3 out of paper
    {12201, 12201, Effect::Raise, kTrayOpen},
    {12301, 12301, Effect::Raise, kTrayOpen},
    {12401, 12401, Effect::Raise, kTrayOpen},
    {30016, 30016, Effect::Raise, kOtherError},  // memory full
    {40000, 40000, Effect::Clear, {}},           // asleep
    {40021, 40021, Effect::Raise, kDoorOpen},    // front cover
    {40121, 40121, Effect::Raise, kOtherError},  // cannot print two-sided
    {40309, 40309, Effect::Raise, kTonerOut},
    {40405, 40405, Effect::Raise, kOtherError},  // no drum unit
    {40409, 40409, Effect::Raise, kOtherError},  // no toner unit
    {41000, 41099, Effect::Raise, kPaperOut},    // multi-purpose tray
    {41200, 41499, Effect::Raise, kPaperOut},    // trays 1 to 3
    {41900, 41999, Effect::Raise, kPaperOut},    // unnamed tray
    {44102, 44102, Effect::Raise, kJam},
    {44113, 44116, Effect::Raise, kJam},
    {50076, 50076, Effect::Raise, kOtherError},  // fuser fault
    {60000, 60000, Effect::Raise, kOtherError},  // secure-print memory full
    {60003, 60003, Effect::Raise, kOtherError},  // cooling down
    {60005, 60005, Effect::Raise, kOtherError},  // drum needs cleaning
    {60021, 60021, Effect::Raise, kDoorOpen},    // fuser cover
    {60023, 60023, Effect::Raise, kOtherError},
    {60030, 60030, Effect::Raise, kOtherError},
    {60129, 60129, Effect::Raise, kOtherError},
    {60142, 60142, Effect::Raise, kOtherError},
    {60144, 60144, Effect::Raise, kOtherError},
    {60179, 60179, Effect::Raise, kOtherError},
    {60182, 60182, Effect::Raise, kOtherError},
    {60185, 60185, Effect::Raise, kOtherError},
    {62002, 62002, Effect::Raise, kOtherWarning},  // laser unit
    {62109, 62111, Effect::Raise, kOtherWarning},  // trays 1 to 3 due for replacement
    {62116, 62116, Effect::Raise, kOtherWarning},  // multi-purpose feed plate
    {62123, 62124, Effect::Raise, kOtherWarning},  // trays 2 and 3 paper low
    {65003, 65003, Effect::Raise, kPaperOut},      // tray 1 pick-up failed
    {65004, 65004, Effect::Raise, kJam},
    {65005, 65005, Effect::Raise, kPaperOut},
    {65008, 65008, Effect::Raise, kJam},
    {65009, 65009, Effect::Raise, kPaperOut},
};

// The state a status code stands for. The filter's own codes (no answer from
// the printer, invalid PIN) are not in the table: the filter tells CUPS about
// those situations with lines of its own.
constexpr CodeState stateOfCode(int code) {
  for (const StateRow& row : kStateTable) {
    if (code < row.first || code > row.last) continue;
    if (!row.warningReason.empty()) {
      for (int sub : kPaperOutWarningSubCodes)
        if (code % 100 == sub) return {row.effect, row.warningReason};
    }
    return {row.effect, row.reason};
  }
  return {};
}

}  // namespace krv::states
