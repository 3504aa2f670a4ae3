#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace lumenfold::testing {

// A fresh directory under the system temp folder, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `content` to `path`, creating parent folders (fixture trees for /proc, /sys, /dev, /etc).
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Sets (or with nullopt unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// A temporary home for the desktop user: LUMENFOLD_USER names the account running the tests
// and HOME points at the temporary folder. Code that reads the home from the password database
// must take a home parameter in tests; see UserContext.
class TempHome {
public:
    TempHome();
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path config_dir() const { return path() / ".config" / "lumenfold"; }

private:
    TempDir dir_;
    ScopedEnv home_;
};

}  // namespace lumenfold::testing
