// The simulated printer's control language: one command per line, the same
// for the program's options and for the lines it reads on standard input.
//
//   lock SCRIPT            answers to the next lock queries (see parseLockScript)
//   status CODE...         the printer's status codes, e.g. "status 40021"
//   status-text TEXT|-     raw status text instead of the generated one
//   toner HEX              toner level of the maintenance reply, e.g. "toner 5A"
//   maintenance TEXT|-     raw maintenance reply instead of the generated one
//   address RECORD         "CheckIP?" record: "A.B.C.D,M.M.M.M,G.G.G.G" or "hex:..."
//   jobstatus N ANSWER     while a job streams, send ANSWER after N job bytes
//   jobstatus clear        no such messages
//   silent on|off          record everything, answer nothing
//   sessions               one line per session
//   received [ID]          byte count and the bytes of a session, hex (last one by default)
//   check [ID]             the job checker's summary of a session
//   quit                   end the program
#pragma once

#include <string>
#include <string_view>

#include "printer_model.h"

namespace krv::sim {

enum class ControlResult { Ok, Error, Quit };

// Applies one control line; `reply` gets what the command reports (may stay
// empty), `error` the reason of a failure.
ControlResult applyControlLine(PrinterModel& model, std::string_view line, std::string* reply, std::string* error);

// One line per session: id, transport, open/closed and its counters.
std::string describeSessions(const PrinterModel& model);

}  // namespace krv::sim
