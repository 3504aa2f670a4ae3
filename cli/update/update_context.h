#pragma once
// What the update commands need from the rest of the shell, as small tables of operations: the
// settings file narrowed to its update members, the daemon's service control, name resolution,
// and where messages go. The shell binds the real ones (update_commands.cpp); tests bind fakes.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>

#include "common/result.h"

namespace lumenfold::update {

struct UpdateSettings {
    std::string manifest_url;         // empty: the built-in default
    bool allow_insecure_urls = false;  // plain HTTP and file:// URLs
};

struct UpdateSettingsStore {
    std::function<UpdateSettings()> load;                         // never fails: defaults on any error
    std::function<Result<void>(const UpdateSettings&)> save;      // rewrites these members of the file
};

struct DaemonControl {
    std::function<bool()> is_running;
    std::function<void()> restart;
};

// Whether `host`, resolved at port 80, has a loopback address.
using LoopbackResolver = std::function<bool(const std::string& host)>;

struct UpdateContext {
    std::filesystem::path data_dir;
    UpdateSettingsStore settings;
    DaemonControl daemon;
    LoopbackResolver resolves_to_loopback;
    std::ostream* out = nullptr;
};

}  // namespace lumenfold::update
