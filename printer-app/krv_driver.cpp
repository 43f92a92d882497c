#include "krv_driver.h"

#include <cstring>
#include <string>

#include "ipp_job.h"
#include "device_link.h"
#include "printer_status.h"
#include "raster_job.h"

namespace krv::app {

namespace {

void identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify: %s", message ? message : "");
}

template <typename Table>
ipp_attribute_t* addKeywords(ipp_t* attrs, const char* name, const Table& table) {
  std::vector<const char*> values;
  for (const Choice& c : table) values.push_back(c.ipp);
  return ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), name, static_cast<int>(values.size()),
                       nullptr, values.data());
}

void copyName(char* to, std::size_t size, const char* from) {
  std::strncpy(to, from, size - 1);
  to[size - 1] = '\0';
}

}  // namespace

bool driverCallback(pappl_system_t* system, const char* driverName, const char*, const char*,
                    pappl_pr_driver_data_t* d, ipp_t** attrs, void*) {
  if (driverName == nullptr || std::strcmp(driverName, kDriverName) != 0) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unknown driver '%s'.", driverName ? driverName : "");
    return false;
  }
  copyName(d->make_and_model, sizeof d->make_and_model, kMakeAndModel);
  d->identify_cb = identify;
  d->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  d->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  d->rstartjob_cb = rasterStartJob;
  d->rstartpage_cb = rasterStartPage;
  d->rwriteline_cb = rasterWriteLine;
  d->rendpage_cb = rasterEndPage;
  d->rendjob_cb = rasterEndJob;
  d->status_cb = updatePrinterStatus;
  d->format = nullptr;  // no raw printing: every job gets the header, lock query and trailer

  d->ppm = 30;
  d->ppm_color = 0;
  d->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_ENVELOPE | PAPPL_KIND_POSTCARD;
  d->has_supplies = true;
  d->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME;
  d->color_default = PAPPL_COLOR_MODE_MONOCHROME;
  // 8-bit rasters only: PAPPL hands 1-bit client lines over unchanged under an 8-bit page header.
  d->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  d->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
  d->content_default = PAPPL_CONTENT_AUTO;
  d->quality_default = IPP_QUALITY_NORMAL;
  d->scaling_default = PAPPL_SCALING_AUTO;
  d->orient_default = IPP_ORIENT_PORTRAIT;

  d->duplex = PAPPL_DUPLEX_NORMAL;
  d->sides_supported = PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE | PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
  d->sides_default = PAPPL_SIDES_ONE_SIDED;

  // PAPPL takes the first for draft quality, the middle one for normal and the
  // last for high; the printer's 2400-dpi mode (HQ1200) is 1200 dpi at high
  // quality (job_settings.cpp).
  const int resolutions[] = {300, 600, 1200};
  d->num_resolution = 3;
  for (int i = 0; i < 3; ++i) d->x_resolution[i] = d->y_resolution[i] = resolutions[i];
  d->x_default = d->y_default = 600;

  d->left_right = 423;  // 1/6 inch
  d->bottom_top = 423;
  d->num_media = 0;
  for (const MediaEntry& m : mediaTable()) d->media[d->num_media++] = m.pwgName;
  d->media[d->num_media++] = kCustomMax;
  d->media[d->num_media++] = kCustomMin;

  d->num_source = 0;
  for (const Choice& c : sourceChoices()) {
    if (std::strcmp(c.ipp, "by-pass-tray") == 0) continue;  // the same tray as "manual"
    if (std::strcmp(c.ipp, "auto") == 0) continue;          // PAPPL lists "auto" itself
    d->source[d->num_source++] = c.ipp;
  }
  d->num_type = 0;
  for (const Choice& c : typeChoices()) d->type[d->num_type++] = c.ipp;

  copyName(d->media_default.size_name, sizeof d->media_default.size_name, "iso_a4_210x297mm");
  copyName(d->media_default.source, sizeof d->media_default.source, "auto");
  copyName(d->media_default.type, sizeof d->media_default.type, "stationery");
  d->media_default.size_width = 21000;
  d->media_default.size_length = 29700;
  d->media_default.left_margin = d->media_default.right_margin = d->left_right;
  d->media_default.top_margin = d->media_default.bottom_margin = d->bottom_top;
  for (int i = 0; i < d->num_source; ++i) {
    d->media_ready[i] = d->media_default;
    copyName(d->media_ready[i].source, sizeof d->media_ready[i].source, d->source[i]);
  }

  // The printer's seven density steps.
  d->darkness_supported = 7;
  d->darkness_default = 0;
  d->darkness_configured = 50;

  d->num_vendor = 3;
  d->vendor[0] = kSleepAttr;
  d->vendor[1] = kPrintOutputAttr;
  d->vendor[2] = kQuietAttr;

  *attrs = ippNew();
  addKeywords(*attrs, "krv-sleep-supported", sleepChoices());
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "krv-sleep-default", nullptr, "printer-default");
  addKeywords(*attrs, "krv-print-output-supported", printOutputChoices());
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "krv-print-output-default", nullptr, "none");
  addKeywords(*attrs, "krv-quiet-mode-supported", quietChoices());
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "krv-quiet-mode-default", nullptr, "off");
  // A gray printer renders with no intent of its own; it takes no preferred attributes.
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "print-rendering-intent-default", nullptr, "auto");
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "print-rendering-intent-supported", nullptr,
               "auto");
  ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  // Secure print: the PIN is read from a job-password among the job
  // attributes. No job-password-supported: clients send job-password as an
  // operation attribute, which PAPPL 1.3 drops before any callback of the
  // application sees the request (its operation callback runs only for
  // operations it does not know), so a PIN offered that way would be
  // ignored and the job printed openly.
  return true;
}

const char* autoAdd(const char*, const char*, const char* deviceId, void*) {
  if (deviceId != nullptr && std::strstr(deviceId, "MDL:KRV610MX;") != nullptr) return kDriverName;
  return nullptr;
}

}  // namespace krv::app
