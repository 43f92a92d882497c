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
bool _papplJobFilterJPEG(pappl_job_t* job, pappl_device_t* device, void* data);
}

namespace krv::app {

namespace {

constexpr std::size_t kPngHeaderBytes = 33;
// A JPEG's frame header comes after its tables and metadata (EXIF thumbnails
// included): the first 256 KiB are looked through.
constexpr std::size_t kJpegHeaderBytes = 256 * 1024;

bool refuse(pappl_job_t* job, pappl_jreason_t reason, const std::string& why) {
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
  papplJobSetMessage(job, "%s", why.c_str());
  papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
  return false;
}

std::optional<ImageSize> headerOf(const char* path, std::size_t bytes,
                                  std::optional<ImageSize> (*parse)(const std::uint8_t*, std::size_t)) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> header(bytes);
  const std::size_t n = std::fread(header.data(), 1, header.size(), file.get());
  return parse(header.data(), n);
}

// The image's size from its header, checked against the bounds: false (the
// job's reason and message set) when it is not to be decoded.
bool imageFits(pappl_job_t* job, const std::optional<ImageSize>& size, const char* kind) {
  if (!size) return refuse(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, std::string("The document is not a ") + kind + " image.");
  if (std::optional<std::string> problem = imageProblem(*size))
    return refuse(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, *problem);
  return true;
}

// JPEG: PAPPL's reader, once the frame header is within the bounds.
bool printJpeg(pappl_job_t* job, pappl_device_t* device, void* data) {
  return imageFits(job, headerOf(papplJobGetFilename(job), kJpegHeaderBytes, jpegHeaderSize), "JPEG") &&
         _papplJobFilterJPEG(job, device, data);
}

bool printPng(pappl_job_t* job, pappl_device_t* device, void*) {
  const char* path = papplJobGetFilename(job);
  if (!imageFits(job, headerOf(path, kPngHeaderBytes, pngHeaderSize), "PNG")) return false;

  png_image image {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path))
    return refuse(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, std::string("PNG: ") + image.message);
  struct Free {
    png_image* image;
    ~Free() { png_image_free(image); }
  } freeing{&image};
  // Gray, alpha composed over white paper: one byte per pixel (within the
  // bound imageFits checked on the same IHDR at its own channel count).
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

void useBoundedImageReaders(pappl_system_t* system) {
  const struct {
    const char* type;
    pappl_mime_filter_cb_t papplFilter;
    pappl_mime_filter_cb_t ours;
  } readers[] = {{"image/png", _papplJobFilterPNG, printPng}, {"image/jpeg", _papplJobFilterJPEG, printJpeg}};
  for (const auto& r : readers) {
    KrvPapplMimeFilter* filter = _papplSystemFindMIMEFilter(system, r.type, "image/pwg-raster");
    if (filter == nullptr || filter->cb != r.papplFilter) {
      papplLog(system, PAPPL_LOGLEVEL_WARN, "PAPPL's %s filter not found: its images are not checked.", r.type);
      continue;
    }
    filter->cb = r.ours;
  }
}

}  // namespace krv::app
