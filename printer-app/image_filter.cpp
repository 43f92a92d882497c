#include "image_filter.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_limits.h"

// PAPPL 1.3 has no call that replaces one of its own filters; its filter
// table entry is changed in place. The layout is PAPPL's _pappl_mime_filter_t;
// the entry is only changed when it holds PAPPL's PNG filter.
extern "C" {
struct KrvPapplMimeFilter {
  const char* src;
  const char* dst;
  pappl_mime_filter_cb_t cb;
  void* cbdata;
};
KrvPapplMimeFilter* _papplSystemFindMIMEFilter(pappl_system_t* system, const char* srctype, const char* dsttype);
bool _papplJobFilterPNG(pappl_job_t* job, pappl_device_t* device, void* data);
}

namespace krv::app {

namespace {

constexpr std::size_t kPngHeaderBytes = 33;

bool refuse(pappl_job_t* job, pappl_jreason_t reason, const std::string& why) {
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
  papplJobSetMessage(job, "%s", why.c_str());
  papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
  return false;
}

std::optional<ImageSize> headerOf(const char* path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) return std::nullopt;
  std::uint8_t header[kPngHeaderBytes];
  const std::size_t n = std::fread(header, 1, sizeof header, file.get());
  return pngHeaderSize(header, n);
}

bool printPng(pappl_job_t* job, pappl_device_t* device, void*) {
  const char* path = papplJobGetFilename(job);
  const std::optional<ImageSize> size = headerOf(path);
  if (!size) return refuse(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "The document is not a PNG image.");
  if (std::optional<std::string> problem = imageProblem(*size))
    return refuse(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, *problem);

  png_image image {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path))
    return refuse(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, std::string("PNG: ") + image.message);
  struct Free {
    png_image* image;
    ~Free() { png_image_free(image); }
  } freeing{&image};
  // Gray, alpha composed over white paper: one byte per pixel.
  if (std::optional<std::string> problem = imageProblem({image.width, image.height, 1}))
    return refuse(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, *problem);
  image.format = PNG_FORMAT_GRAY;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&image, &white, pixels.data(), 0, nullptr))
    return refuse(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, std::string("PNG: ") + image.message);

  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, false);
  const bool printed = papplJobFilterImage(job, device, options, pixels.data(), static_cast<int>(image.width),
                                           static_cast<int>(image.height), 1, 0, false);
  papplJobDeletePrintOptions(options);
  return printed;
}

}  // namespace

void useBoundedPngReader(pappl_system_t* system) {
  KrvPapplMimeFilter* filter = _papplSystemFindMIMEFilter(system, "image/png", "image/pwg-raster");
  if (filter == nullptr || filter->cb != _papplJobFilterPNG) {
    papplLog(system, PAPPL_LOGLEVEL_WARN, "PAPPL's PNG filter not found: PNG images are read by PAPPL.");
    return;
  }
  filter->cb = printPng;
}

}  // namespace krv::app
