/*
 * Copies what PAPPL settled for a job into the plain strings and numbers that ppdJobOf maps, and
 * marks a job whose PIN was rejected. The PIN is not judged while copying: its bytes are carried
 * over as they came, and pinFromPassword decides on them.
 */
#include "job_stream.h"

namespace krv::app {

namespace {

// An absent option gives an empty string, which matches no table entry in ppdJobOf, so the setting
// keeps its default.
std::string optionValue(const pappl_pr_options_t* options, const char* name) {
  const char* v = cupsGetOption(name, options->num_vendor, options->vendor);
  return v != nullptr ? v : "";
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
  // The driver offers equal resolutions in both directions, so the first number stands for both.
  j.resolution = o->printer_resolution[0];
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

bool refuseBadPin(pappl_job_t* job) {
  papplJobSetMessage(job, "输入数字密码无效，请在电脑端打印队列中取消任务，并重新设置四位密码，重新打印");
  papplJobSetReasons(job, PAPPL_JREASON_ERRORS_DETECTED, PAPPL_JREASON_NONE);
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Invalid secure-print PIN: job-password must be four digits.");
  return false;
}

}  // namespace krv::app
