// The KRV610MX driver of the printer application: its capabilities for
// PAPPL and its job callbacks.
#pragma once

#include <pappl/pappl.h>

namespace krv::app {

inline constexpr const char kDriverName[] = "krv610mx";
inline constexpr const char kMakeAndModel[] = "VESK KRV610MX";

bool driverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void* cbdata);
const char* autoAdd(const char* deviceInfo, const char* deviceUri, const char* deviceId, void* cbdata);

}  // namespace krv::app
