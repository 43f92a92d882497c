// PWG raster, Apple raster, JPEG and PNG jobs: PAPPL's raster path into the
// project's PCL XL raster encoder, between the same header, lock query and
// trailer as every job.
#pragma once

#include <pappl/pappl.h>

namespace krv::app {

bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
                     const unsigned char* line);
bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// One raster line as the encoder takes it (0 black, 255 white), from the
// line PAPPL hands over in the page header's colour space and depth.
void grayLine(const cups_page_header2_t& header, const unsigned char* line, unsigned char* gray);

}  // namespace krv::app
