/*
 * Builds a complete update environment for each test. The constructor wires an UpdateContext whose
 * settings, daemon checks and output all point back into fixture members, so a test can steer them
 * by assigning settings_, save_fails_ or running_answers_ and can then read out_ and restarts_.
 * publish writes an image and its manifest into the served site, and install_existing seeds the
 * data directory as an earlier update would. Members are constructed in declaration order, so
 * site_ exists before server_ serves its path, and context_, which is filled in the constructor
 * body, refers only to members that already exist.
 */
#pragma once
// A data directory, an in-memory settings file, a scripted daemon and a real HTTP server on
// loopback that publishes a manifest and a small daemon image answering "--version".
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli/update/data_dir.h"
#include "cli/update/image_files.h"
#include "cli/update/update_context.h"
#include "cli/update/update_state.h"
#include "tests/support/fake_tools.h"
#include "tests/support/http_file_server.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::update::testing_support {

namespace fs = std::filesystem;
using lumenfold::testing::FakeTools;
using lumenfold::testing::HttpFileServer;
using lumenfold::testing::ScopedEnv;
using lumenfold::testing::TempDir;
using lumenfold::testing::TempHome;

// A daemon image: records its install call beside the data directory's "versions" folder.
inline std::string image_script(const std::string& version) {
    // A call with "install" appends the script's own file name and its arguments to
    // install-calls.txt one folder above the script. For
    // data/versions/lumenfold-daemon-0.3.0.AppImage called with "install --no-start", it appends
    // "lumenfold-daemon-0.3.0.AppImage install --no-start" to data/install-calls.txt. Any other
    // first argument prints nothing.
    return "#!/bin/sh\n"
           "case \"$1\" in\n"
           "  --version) echo \"lumenfold-daemon " + version + "\" ;;\n"
           "  install) echo \"${0##*/} $*\" >> \"${0%/*}/../install-calls.txt\" ;;\n"
           "esac\n";
}

class UpdateCycle : public ::testing::Test {
public:
    UpdateCycle() : server_(site_.path()) {
        // systemctl and pgrep are scripted to exit with 1, and kill is added with the default
        // answer.
        tools_.add("systemctl", {.exit_code = 1});
        tools_.add("pgrep", {.exit_code = 1});
        tools_.add("kill");
        // Images are fetched from the loopback server and checked as on a user's machine.
        tools_.use_real("curl");
        tools_.use_real("sha256sum");
        context_.data_dir = data_.path() / "data";
        // Saving stores into settings_ unless save_fails_ is set; in that case it returns a "disk
        // full" failure and settings_ stays as it was.
        context_.settings = {.load = [this] { return settings_; },
                             .save = [this](const UpdateSettings& s) -> Result<void> {
                                 if (save_fails_) return fail("disk full");
                                 settings_ = s;
                                 return {};
                             }};
        context_.daemon = {.is_running =
                               [this] {
                                   // An empty queue reads as stopped. Otherwise the front is
                                   // popped only while another answer follows, so the last answer
                                   // repeats: {true, false} answers true, then false on every
                                   // later call.
                                   if (running_answers_.empty()) return false;
                                   const bool answer = running_answers_.front();
                                   if (running_answers_.size() > 1) running_answers_.pop_front();
                                   return answer;
                               },
                           .restart = [this] { ++restarts_; }};
        // No host counts as loopback unless a test replaces this.
        context_.resolves_to_loopback = [](const std::string&) { return false; };
        context_.out = &out_;
    }

    // Publishes `image` as version `version` under /files and the manifest naming it.
    void publish(const std::string& version, const std::string& image, std::optional<std::string> digest = std::nullopt,
                 const std::string& filename = "") {
        const std::string name = filename.empty() ? "lumenfold-daemon-" + version + ".AppImage" : filename;
        lumenfold::testing::write_file(site_.path() / "files" / name, image);
        // Without a given digest, the real digest of the written file is used, so the manifest
        // matches the image; passing a digest lets a test publish a wrong one.
        if (!digest) {
            auto computed = sha256_file(site_.path() / "files" / name);
            ASSERT_TRUE(computed.has_value()) << computed.error().message;
            digest = *computed;
        }
        const nlohmann::json manifest = {
            {"schema", 1},
            {"app", "lumenfold-daemon"},
            {"channel", "stable"},
            {"platform", "linux"},
            {"arch", "x86_64"},
            {"version", version},
            {"artifact", {{"url", server_.url("/files/" + name)}, {"sha256", *digest}, {"filename", name}}},
        };
        // Each publish overwrites the single manifest and points settings_ at it, while earlier
        // images stay under files.
        lumenfold::testing::write_file(site_.path() / "releases/linux/stable/latest.json", manifest.dump(2));
        settings_.manifest_url = server_.url("/releases/linux/stable/latest.json");
    }

    // An image already installed as "current", as an earlier update leaves it.
    fs::path install_existing(const std::string& version) {
        const fs::path image = context_.data_dir / "versions" / ("lumenfold-daemon-" + version + ".AppImage");
        lumenfold::testing::write_file(image, image_script(version));
        // Owner execute permission lets the script answer "--version" and "install".
        fs::permissions(image, fs::perms::owner_all);
        EXPECT_TRUE(atomic_symlink(image, current_link_path(context_.data_dir)).has_value());
        EXPECT_TRUE(write_update_state(context_.data_dir, {.version = version, .current = image.string(), .updated_at = 1}).has_value());
        return image;
    }

    std::string output() const { return out_.str(); }
    bool printed(const std::string& line) const { return out_.str().find(line) != std::string::npos; }
    std::optional<fs::path> link_target(const char* name) const { return resolved_link_target(context_.data_dir / name); }
    std::vector<std::string> files_in(const char* folder) const {
        std::vector<std::string> names;
        std::error_code ignored;
        // With the error_code overload, a missing folder ends the loop at once instead of
        // throwing, so the result is simply empty.
        for (const auto& entry : fs::directory_iterator(context_.data_dir / folder, ignored)) names.push_back(entry.path().filename());
        return names;
    }

    ScopedEnv no_override_{"LUMENFOLD_UPDATE_MANIFEST_URL", std::nullopt};
    ScopedEnv no_insecure_{"LUMENFOLD_ALLOW_INSECURE_UPDATE_URLS", std::nullopt};
    TempHome home_;
    FakeTools tools_;
    TempDir data_;
    TempDir site_;
    HttpFileServer server_;
    UpdateSettings settings_;
    bool save_fails_ = false;
    // Starts with one false, so by default the daemon is reported as never running and is not
    // restarted.
    std::deque<bool> running_answers_{false};
    int restarts_ = 0;
    std::ostringstream out_;
    UpdateContext context_;
};

}  // namespace lumenfold::update::testing_support
