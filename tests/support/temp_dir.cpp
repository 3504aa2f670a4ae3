/*
 * Test helpers built on POSIX calls: TempDir makes a unique folder with mkdtemp and deletes it
 * recursively on destruction, write_file and read_file move whole files as raw bytes, and
 * ScopedEnv sets or unsets a variable and restores the earlier value when destroyed. TempHome
 * declares its folder before its HOME override, so the folder exists before HOME points at it, and
 * HOME is restored before the folder is removed.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lumenfold::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumenfold-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so pattern holds the created
    // path afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied now, before setenv or unsetenv can change what getenv points at.
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

TempHome::TempHome() : home_("HOME", dir_.path().string()) {}

}  // namespace lumenfold::testing
