// What the printer application takes from clients, and how much: texts
// without control characters and within their IPP lengths, images the
// printer can print, the settings of its limits, the addresses it listens on.
// Pure rules (no PAPPL): the unit tests and the fuzz target call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_options.h"

namespace krv::app {

// IPP's lengths: name(MAX) for job, user, printer names; text(127) for
// location, organization and the like; DNS-SD service names are at most 63.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxTextBytes = 127;
inline constexpr std::size_t kMaxDnsSdNameBytes = 63;

// The text as valid UTF-8 without control characters (C0, DEL, C1),
// cut at a character boundary to at most maxBytes bytes.
std::string cleanClientText(std::string_view text, std::size_t maxBytes);
bool isCleanClientText(std::string_view text, std::size_t maxBytes);

// Whether password is the one whose hash PAPPL's Security page stored
// ("NONCE~HEX", HEX the SHA-256 of "NONCE:PASSWORD"), compared whole.
bool adminPasswordMatches(std::string_view stored, std::string_view password);

// The largest page (8.5 x 14 in) at the highest resolution (1200 dpi), in
// pixels: an image beyond it on either side has more detail than the printer
// can print.
inline constexpr std::uint32_t kMaxImageShortSide =
    options::kCustomMaxWidthPt * options::kRenderDpis[options::kRenderDpiCount - 1] / 72;  // 10200
inline constexpr std::uint32_t kMaxImageLongSide =
    options::kCustomMaxHeightPt * options::kRenderDpis[options::kRenderDpiCount - 1] / 72;  // 16800
// What one decoded image may take in memory.
inline constexpr std::uint64_t kMaxImageBytes = 256ull * 1024 * 1024;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 1;  // bytes per decoded pixel
};
// Why the image is not decoded, or nothing when it fits the bounds.
std::optional<std::string> imageProblem(const ImageSize& size);
// The size in a PNG file's header (signature and IHDR), or nothing when the
// bytes do not begin a PNG file.
std::optional<ImageSize> pngHeaderSize(const std::uint8_t* data, std::size_t size);
// The size in a JPEG file's first frame header (SOF), or nothing when the
// bytes hold none before their end.
std::optional<ImageSize> jpegHeaderSize(const std::uint8_t* data, std::size_t size);

// The limits and their settings (-o NAME=VALUE on the server's command line).
struct JobLimits {
  long jobTimeLimitSeconds = 30 * 60;  // job-time-limit: rendering and printing of one job
  long maxActiveJobs = 100;            // max-active-jobs: pending, held and printing jobs per printer
  long documentWaitSeconds = 5 * 60;   // document-wait-limit: Create-Job to its document
};
// A setting's value as a whole number in [min, max], or the fallback when it
// is absent or not such a number.
long limitSetting(const char* text, long fallback, long min, long max);

// The addresses to listen on for the listen-hostname setting: the loopback
// addresses when it is absent, both wildcard addresses for "*", otherwise
// the setting itself.
std::vector<std::string> listenAddresses(const char* setting);
// Whether the setting keeps the application to this machine.
bool loopbackOnly(const char* setting);

}  // namespace krv::app
