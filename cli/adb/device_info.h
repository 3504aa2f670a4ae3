#pragma once
// What the shell asks the tablet: its model (the settings key), its name, whether the app runs.
#include <optional>
#include <string>

namespace lumenfold::cli {

inline constexpr const char* kClientPackage = "com.lumenfold.app";
inline constexpr const char* kClientActivity = "com.lumenfold.app/cz.lumenfold.MainActivity";

// The daemon's active_device_model, else "ro.product.model" over adb.
std::optional<std::string> get_raw_device_model();

// The first usable name the device gives, else "Unknown Device".
std::string get_device_model_name();

bool is_android_app_running();

}  // namespace lumenfold::cli
