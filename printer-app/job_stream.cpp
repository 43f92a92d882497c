#include "job_stream.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "filter_core.h"
#include "printer_commands.h"
#include "printer_link.h"

namespace krv::app {

namespace {

// How long one pass of the lock query waits for the printer's answer.
constexpr int kLockReadMs = 10000;

std::string optionValue(const pappl_pr_options_t* options, const char* name) {
  const char* v = cupsGetOption(name, options->num_vendor, options->vendor);
  return v != nullptr ? v : "";
}

// Sleeps up to `seconds`, waking early when the job is cancelled.
void pause(pappl_job_t* job, int seconds) {
  for (int i = 0; i < seconds * 10 && !papplJobIsCanceled(job); ++i) usleep(100000);
}

}  // namespace

IppJob ippJobOf(pappl_job_t* job, const pappl_pr_options_t* o) {
  IppJob j;
  j.media = o->media.size_name;
  j.widthHmm = o->media.size_width;
  j.lengthHmm = o->media.size_length;
  j.source = o->media.source;
  j.type = o->media.type;
  j.sides = o->sides == PAPPL_SIDES_TWO_SIDED_LONG_EDGE    ? "two-sided-long-edge"
            : o->sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE ? "two-sided-short-edge"
                                                            : "one-sided";
  // Without printer-resolution PAPPL takes the middle of the list for normal
  // quality (1200 here); the printer's own default is 600.
  if (papplJobGetAttribute(job, "printer-resolution") != nullptr)
    j.resolution = o->printer_resolution[0];
  else
    j.resolution = o->print_quality == IPP_QUALITY_HIGH ? 1200 : 600;
  j.darkness = o->print_darkness;
  j.quality = o->print_quality == IPP_QUALITY_DRAFT ? "draft" : o->print_quality == IPP_QUALITY_HIGH ? "high" : "normal";
  j.sleep = optionValue(o, kSleepAttr);
  j.printOutput = optionValue(o, kPrintOutputAttr);
  j.quietMode = optionValue(o, kQuietAttr);
  if (ipp_attribute_t* attr = papplJobGetAttribute(job, "job-password")) {
    int len = 0;
    const void* data = ippGetOctetString(attr, 0, &len);
    j.hasPassword = true;
    if (data != nullptr && len > 0) j.password.assign(static_cast<const char*>(data), static_cast<std::size_t>(len));
  }
  return j;
}

std::string jobHeader(pappl_job_t* job, const AppJob& settings) {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  const filter::TimeTexts times = filter::formatTimes(local);
  std::string host = "localhost.localdomain";
  utsname names {};
  if (uname(&names) == 0) host = names.nodename;

  filter::HeaderInputs in;
  const char* user = papplJobGetUsername(job);
  const char* title = papplJobGetName(job);
  in.user = user ? user : "";
  in.title = title ? title : "";
  in.printlogTime = times.printlogTime;
  in.jobTime = times.jobTime;
  in.hostName = host;
  in.pin = &settings.pin;
  in.settings = &settings.settings;
  return filter::buildHeader(in);
}

bool refuseBadPin(pappl_job_t* job) {
  papplJobSetMessage(job, "输入数字密码无效，请在电脑端打印队列中取消任务，并重新设置四位密码，重新打印");
  papplJobSetReasons(job, PAPPL_JREASON_ERRORS_DETECTED, PAPPL_JREASON_NONE);
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Invalid secure-print PIN: job-password must be four digits.");
  return false;
}

bool waitForLock(pappl_job_t* job, pappl_device_t* device) {
  static char reply[filter::kLockReplySize];
  for (;;) {
    if (papplJobIsCanceled(job)) return false;
    if (!writeAll(device, krv::cmd::kLockQuery.data(), krv::cmd::kLockQuery.size())) return false;
    int code = 255;
    filter::LockAnswer answer = filter::LockAnswer::ReadAgain;
    while (answer == filter::LockAnswer::ReadAgain) {
      std::memset(reply, 0, sizeof reply);
      const ssize_t n = readWithin(device, reply, sizeof reply - 1, kLockReadMs);
      if (n < 0) return false;
      if (n <= 3) {
        answer = filter::LockAnswer::NoAnswer;
        break;
      }
      const filter::LockParse p = filter::parseLockReply(reply, code);
      code = p.code;
      answer = p.answer;
    }
    if (answer == filter::LockAnswer::Granted) {
      papplJobSetMessage(job, "打印机正在打印");
      return true;
    }
    papplJobSetMessage(job, answer == filter::LockAnswer::Busy ? "打印机忙，请稍后" : "正在连接打印机，请稍后");
    pause(job, 1);
  }
}

bool sendTrailer(pappl_device_t* device) {
  return writeAll(device, krv::cmd::kTrailer.data(), krv::cmd::kTrailer.size());
}

}  // namespace krv::app
