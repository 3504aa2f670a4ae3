#pragma once
// Event devices as fixture files: the file's content is the name the device reports. Records
// opens, grabs and closes by file name, and grabs by the kernel's rules: one holder per device
// (a second grab fails with EBUSY, also for the holder itself), a release by anyone but the
// holder fails with EINVAL, and closing the holder's file ends its grab.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "daemon/inhibitor/evdev_port.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::testing {

class FixtureEvdevPort final : public inhibitor::EvdevPort {
public:
    std::set<std::string> unopenable;  // open fails with EACCES
    // Devices that another program holds grabbed.
    void grab_elsewhere(const std::string& name) {
        std::lock_guard lock(mutex_);
        holders_[name] = nullptr;
    }

    std::expected<std::unique_ptr<inhibitor::EvdevFile>, std::error_code> open_read_only(
        const std::filesystem::path& path) override {
        const std::string name = path.filename().string();
        if (unopenable.contains(name)) return std::unexpected(std::error_code(EACCES, std::generic_category()));
        record("open " + name);
        return std::make_unique<File>(*this, path);
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    std::vector<std::string> grabs() const {
        std::vector<std::string> only;
        for (const auto& call : calls())
            if (call.starts_with("grab ")) only.push_back(call);
        return only;
    }
    // Devices this daemon holds grabbed now.
    std::set<std::string> held() const {
        std::lock_guard lock(mutex_);
        std::set<std::string> names;
        for (const auto& [name, holder] : holders_)
            if (holder) names.insert(name);
        return names;
    }

private:
    class File final : public inhibitor::EvdevFile {
    public:
        File(FixtureEvdevPort& port, std::filesystem::path path)
            : port_(port), path_(std::move(path)), name_(path_.filename().string()) {}
        ~File() override {
            std::lock_guard lock(port_.mutex_);
            port_.calls_.push_back("close " + name_);
            if (auto it = port_.holders_.find(name_); it != port_.holders_.end() && it->second == this) port_.holders_.erase(it);
        }

        std::expected<inhibitor::DeviceNameBuffer, std::error_code> name() override {
            // Directories and empty files are not input devices.
            if (std::filesystem::is_directory(path_)) return std::unexpected(std::error_code(ENOTTY, std::generic_category()));
            const std::string content = read_file(path_);
            if (content.empty()) return std::unexpected(std::error_code(ENOTTY, std::generic_category()));
            inhibitor::DeviceNameBuffer buffer{};
            std::memcpy(buffer.data(), content.data(), std::min(content.size(), buffer.size() - 1));
            return buffer;
        }

        std::error_code grab(bool exclusive) override {
            std::lock_guard lock(port_.mutex_);
            port_.calls_.push_back("grab " + name_ + (exclusive ? " 1" : " 0"));
            const auto holder = port_.holders_.find(name_);
            if (exclusive) {
                if (holder != port_.holders_.end()) return {EBUSY, std::generic_category()};
                port_.holders_[name_] = this;
                return {};
            }
            if (holder == port_.holders_.end() || holder->second != this) return {EINVAL, std::generic_category()};
            port_.holders_.erase(holder);
            return {};
        }

    private:
        FixtureEvdevPort& port_;
        std::filesystem::path path_;
        std::string name_;
    };

    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<std::string, const File*> holders_;  // nullptr: held by another program
};

}  // namespace lumenfold::testing
