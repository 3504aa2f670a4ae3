// "update check" and "update" against a real HTTP server on loopback.
#include "cli/update/update_install.h"

#include <gtest/gtest.h>

#include "cli/update/update_endpoints.h"
#include "cli/update/update_state.h"
#include "tests/update/update_cycle_fixture.h"

namespace lumenfold::update::testing_support {
namespace {

using lumenfold::testing::read_file;

class UpdateInstall : public UpdateCycle {
protected:
    // What must hold after any failure before the link switch.
    void expect_installation_unchanged(const fs::path& old_image, const UpdateState& old_state) {
        EXPECT_EQ(link_target("current"), old_image);
        EXPECT_FALSE(fs::exists(fs::symlink_status(context_.data_dir / "previous")));
        EXPECT_EQ(read_update_state(context_.data_dir), old_state);
        EXPECT_TRUE(files_in("downloads").empty()) << "a temporary download was left behind";
    }
};

TEST_F(UpdateInstall, InstallsNewImageSwitchesLinksAndRecordsState) {
    const fs::path old_image = install_existing("0.2.5");
    const std::string image = image_script("0.3.0");
    // The digest is taken from a copy of the same bytes and upper-cased before publishing, so a
    // successful install proves the SHA256 comparison accepts upper-case hex.
    lumenfold::testing::write_file(site_.path() / "probe", image);
    std::string digest = *sha256_file(site_.path() / "probe");
    for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    publish("0.3.0", image, digest);
    settings_.allow_insecure_urls = true;

    // Taken before the install so that updated_at can be bounded on both sides.
    const auto before = unix_now_secs();
    auto result = handle_update_install(context_);
    ASSERT_TRUE(result.has_value()) << result.error().message << "\n" << output();

    const fs::path new_image = context_.data_dir / "versions/lumenfold-daemon-0.3.0.AppImage";
    EXPECT_EQ(read_file(new_image), image);
    // Only the permission bits are compared, and the installed image must have mode 0755.
    EXPECT_EQ(fs::status(new_image).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(link_target("current"), new_image);
    EXPECT_EQ(link_target("previous"), old_image);
    const UpdateState state = read_update_state(context_.data_dir);
    EXPECT_EQ(state.version, "0.3.0");
    EXPECT_EQ(state.current, new_image.string());
    EXPECT_EQ(state.previous, old_image.string());
    ASSERT_TRUE(state.updated_at.has_value());
    EXPECT_GE(*state.updated_at, before);
    EXPECT_LE(*state.updated_at, unix_now_secs());
    EXPECT_TRUE(files_in("downloads").empty());
    // The new image is run exactly once with "install --no-start", and the script records that
    // call in data/install-calls.txt.
    EXPECT_EQ(read_file(context_.data_dir / "install-calls.txt"), "lumenfold-daemon-0.3.0.AppImage install --no-start\n");
    EXPECT_EQ(current_version(context_.data_dir), "0.3.0");

    for (const char* line : {"Update manifest source: ", "Checking for updates...", "Current version:        0.2.5",
                             "Latest version:         0.3.0", "Downloading LumenFold daemon...", "Verifying SHA256...",
                             "Installing update...", "Switching active version...", "Restart LumenFold to use the new version."})
        EXPECT_TRUE(printed(line)) << line << "\n" << output();
    EXPECT_TRUE(printed("Artifact download URL:  " + server_.url("/files/lumenfold-daemon-0.3.0.AppImage")));
    // running_answers_ keeps its default false, so no restart is expected.
    EXPECT_EQ(restarts_, 0) << "a stopped daemon is not started by an update";
    // Exactly two requests are made, the manifest and then the image, in that order.
    EXPECT_EQ(server_.requested_paths(),
              (std::vector<std::string>{"/releases/linux/stable/latest.json", "/files/lumenfold-daemon-0.3.0.AppImage"}));
}

// Without install_existing there is no current link, so nothing becomes previous and the state
// records no previous image.
TEST_F(UpdateInstall, FirstInstallHasNoPreviousImage) {
    publish("0.3.0", image_script("0.3.0"));
    auto result = handle_update_install(context_);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(link_target("current"), context_.data_dir / "versions/lumenfold-daemon-0.3.0.AppImage");
    EXPECT_FALSE(fs::exists(fs::symlink_status(context_.data_dir / "previous")));
    EXPECT_EQ(read_update_state(context_.data_dir).previous, std::nullopt);
}

TEST_F(UpdateInstall, FailuresBeforeTheSwitchLeaveTheInstallationUntouched) {
    struct Case {
        const char* name;
        std::function<void(UpdateInstall&)> arrange;
        std::string error;
    };
    // Each case rebuilds the data folder from scratch and seeds 0.2.5, so leftovers from one case
    // cannot hide a failure in another.
    const std::vector<Case> cases = {
        {"digest mismatch", [](UpdateInstall& t) { t.publish("0.3.0", image_script("0.3.0"), std::string(64, 'b')); },
         "Update failed.\nDownloaded file did not match expected SHA256 hash.\nYour current LumenFold installation was not changed."},
        {"download fails",
         [](UpdateInstall& t) {
             t.publish("0.3.0", image_script("0.3.0"));
             // The file is removed after publish, so the manifest still names it but the server
             // answers the download with an error.
             fs::remove(t.site_.path() / "files/lumenfold-daemon-0.3.0.AppImage");
         },
         "Update failed.\nCould not download the new daemon: download command failed\nYour current LumenFold installation was not changed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(context_.data_dir);
        const fs::path old_image = install_existing("0.2.5");
        const UpdateState old_state = read_update_state(context_.data_dir);
        c.arrange(*this);
        auto result = handle_update_install(context_);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.error);
        expect_installation_unchanged(old_image, old_state);
        // A failed download leaves no new file under versions, and only the seeded image remains.
        EXPECT_EQ(files_in("versions"), std::vector<std::string>{"lumenfold-daemon-0.2.5.AppImage"});
    }
}

TEST_F(UpdateInstall, ImageThatFailsItsVersionProbeIsNotActivated) {
    const fs::path old_image = install_existing("0.2.5");
    const UpdateState old_state = read_update_state(context_.data_dir);
    // The published image writes to stderr and exits with 4, and the error message carries that
    // stderr text after "failed --version: ".
    publish("0.3.0", "#!/bin/sh\necho 'missing runtime' >&2\nexit 4\n");
    auto result = handle_update_install(context_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Downloaded AppImage failed --version: missing runtime");
    expect_installation_unchanged(old_image, old_state);
}

TEST_F(UpdateInstall, ArtifactOnPlainHttpElsewhereNeedsTheOptIn) {
    const fs::path old_image = install_existing("0.2.5");
    publish("0.3.0", image_script("0.3.0"));
    nlohmann::json manifest = nlohmann::json::parse(read_file(site_.path() / "releases/linux/stable/latest.json"));
    // The artifact moves to plain http on a host that resolves_to_loopback does not treat as
    // loopback, while the manifest itself stays on the test server.
    manifest["artifact"]["url"] = "http://192.168.77.1/lumenfold-daemon-0.3.0.AppImage";
    lumenfold::testing::write_file(site_.path() / "releases/linux/stable/latest.json", manifest.dump());

    auto result = handle_update_install(context_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Update artifact URL must use HTTPS");
    EXPECT_EQ(link_target("current"), old_image);
    // Only the manifest was requested, because the artifact URL is refused before any download
    // starts.
    EXPECT_EQ(server_.requested_paths().size(), 1u);
}

TEST_F(UpdateInstall, SameVersionIsReportedUpToDateWithoutDownloading) {
    install_existing("0.3.0");
    publish("0.3.0", image_script("0.3.0"));
    // The installed and published versions are equal, so the call succeeds, prints the up-to-date
    // lines and fetches nothing but the manifest.
    ASSERT_TRUE(handle_update_install(context_).has_value());
    EXPECT_TRUE(printed("LumenFold is already up to date."));
    EXPECT_TRUE(printed("Current version: 0.3.0"));
    EXPECT_EQ(server_.requested_paths(), std::vector<std::string>{"/releases/linux/stable/latest.json"});
}

TEST_F(UpdateInstall, RunningDaemonIsRestartedOnTheNewImage) {
    install_existing("0.2.5");
    publish("0.3.0", image_script("0.3.0"));
    // A single answer repeats, so the daemon is seen running both before and after the restart,
    // giving exactly one restart and no rollback.
    running_answers_ = {true};
    ASSERT_TRUE(handle_update_install(context_).has_value());
    EXPECT_EQ(restarts_, 1);
    EXPECT_TRUE(printed("Restarting LumenFold daemon..."));
    EXPECT_TRUE(printed("LumenFold daemon restarted."));
    EXPECT_EQ(link_target("current"), context_.data_dir / "versions/lumenfold-daemon-0.3.0.AppImage");
}

TEST_F(UpdateInstall, DaemonThatDoesNotComeBackIsRolledBackAutomatically) {
    const fs::path old_image = install_existing("0.2.5");
    publish("0.3.0", image_script("0.3.0"));
    running_answers_ = {true, false};  // running before the restart, gone after it
    // The call still succeeds; the failed restart is reported and handled by swapping the links
    // back.
    ASSERT_TRUE(handle_update_install(context_).has_value());

    const fs::path new_image = context_.data_dir / "versions/lumenfold-daemon-0.3.0.AppImage";
    EXPECT_EQ(restarts_, 1);
    EXPECT_TRUE(printed("Update installed, but the daemon did not restart."));
    EXPECT_TRUE(printed("Rolled back to the previous daemon because restart failed."));
    // After the rollback the links are swapped rather than cleared: current is the old image
    // again, previous now names the new one, and the state file mirrors both.
    EXPECT_EQ(link_target("current"), old_image);
    EXPECT_EQ(link_target("previous"), new_image);
    const UpdateState state = read_update_state(context_.data_dir);
    EXPECT_EQ(state.version, "0.2.5");
    EXPECT_EQ(state.current, old_image.string());
    EXPECT_EQ(state.previous, new_image.string());
    EXPECT_TRUE(fs::exists(new_image)) << "the new image stays under versions";
}

TEST_F(UpdateInstall, CheckReportsNewerOrCurrentVersion) {
    install_existing("0.2.5");
    publish("0.3.0", image_script("0.3.0"));
    ASSERT_TRUE(handle_update_check(context_).has_value());
    EXPECT_TRUE(printed("Update manifest source: " + settings_.manifest_url));
    EXPECT_TRUE(printed("There is a new version v0.3.0 available. You can install it with: lumenfold update"));

    // The second publish replaces the manifest with the installed version, and check must still
    // leave the current link where it was.
    publish("0.2.5", image_script("0.2.5"));
    ASSERT_TRUE(handle_update_check(context_).has_value());
    EXPECT_TRUE(printed("This version (v0.2.5) is up to date."));
    EXPECT_EQ(link_target("current"), context_.data_dir / "versions/lumenfold-daemon-0.2.5.AppImage");
}

TEST_F(UpdateInstall, ManifestProblemsAreReportedWithTheirCause) {
    // This path does not exist on the server, and the message keeps the cause, which includes the
    // 404 status.
    settings_.manifest_url = server_.url("/releases/linux/stable/missing.json");
    auto missing = handle_update_install(context_);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message.starts_with("Could not download update manifest: ")) << missing.error().message;
    EXPECT_NE(missing.error().message.find("404"), std::string::npos) << missing.error().message;

    // Truncated JSON whose object is never closed.
    lumenfold::testing::write_file(site_.path() / "broken.json", "{\"schema\": 1");
    settings_.manifest_url = server_.url("/broken.json");
    auto broken = handle_update_check(context_);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().message, "Could not parse update manifest: the text is not valid JSON");

    // Plain http on a host not treated as loopback is refused before anything is fetched, and no
    // versions folder is created.
    settings_.manifest_url = "http://203.0.113.7/latest.json";
    auto refused = handle_update_check(context_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Could not download update manifest: update manifest URL must use HTTPS");
    EXPECT_FALSE(fs::exists(context_.data_dir / "versions"));
}

TEST_F(UpdateInstall, FileUrlsNeedTheInsecureOptIn) {
    publish("0.3.0", image_script("0.3.0"));
    const fs::path manifest_file = site_.path() / "releases/linux/stable/latest.json";
    nlohmann::json manifest = nlohmann::json::parse(read_file(manifest_file));
    manifest["artifact"]["url"] = "file://" + (site_.path() / "files/lumenfold-daemon-0.3.0.AppImage").string();
    lumenfold::testing::write_file(manifest_file, manifest.dump());
    settings_.manifest_url = "file://" + manifest_file.string();

    auto refused = handle_update_install(context_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "Could not download update manifest: file:// update manifests require LUMENFOLD_ALLOW_INSECURE_UPDATE_URLS=1");

    // The value "yes" is accepted here, not only the "1" that the error message names.
    ScopedEnv opt_in("LUMENFOLD_ALLOW_INSECURE_UPDATE_URLS", "yes");
    auto installed = handle_update_install(context_);
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    EXPECT_EQ(link_target("current"), context_.data_dir / "versions/lumenfold-daemon-0.3.0.AppImage");
    EXPECT_TRUE(server_.requested_paths().empty());
}

TEST_F(UpdateInstall, UnreachableDefaultServerFallsBackToLocalManifestOnlyWhenVendorDomainIsLocal) {
    // Settings reset to defaults select the built-in manifest URL; the scripted curl fails with
    // exit 6 on its first call and exit 7 on its second.
    settings_ = {};
    // A scripted curl: the real one must not reach out to the vendor's server from a test.
    tools_.add_sequence("curl", {{.stderr_text = "curl: (6) Could not resolve host\n", .exit_code = 6},
                                 {.stderr_text = "curl: (7) Failed to connect\n", .exit_code = 7}});
    auto remote_only = handle_update_check(context_);
    ASSERT_FALSE(remote_only.has_value());
    EXPECT_EQ(remote_only.error().message, "Could not download update manifest: curl: (6) Could not resolve host");
    // Only one attempt is made when the vendor domain does not resolve to loopback, and the error
    // is curl's stderr line.
    EXPECT_EQ(tools_.call_lines(), std::vector<std::string>{std::string("curl -fsSL -- ") + kDefaultManifestUrl});

    tools_.clear_calls();
    // With the vendor domain on loopback, the local test manifest is tried second and both causes
    // are joined in one message.
    context_.resolves_to_loopback = [](const std::string& host) { return host == kVendorWebDomain; };
    auto both = handle_update_check(context_);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().message,
              "Could not download update manifest: curl: (6) Could not resolve host. Local test manifest also failed: "
              "curl: (7) Failed to connect");
    EXPECT_EQ(tools_.call_lines(), (std::vector<std::string>{std::string("curl -fsSL -- ") + kDefaultManifestUrl,
                                                             std::string("curl -fsSL -- ") + kLocalTestManifestUrl}));
}

TEST_F(UpdateInstall, WgetServesWhenCurlIsMissing) {
    publish("0.3.0", image_script("0.3.0"));
    // wget is scripted to print the published manifest and curl is removed, so the check must fall
    // back to wget with "-qO- --".
    tools_.add("wget", {.stdout_text = read_file(site_.path() / "releases/linux/stable/latest.json")});
    std::filesystem::remove(tools_.bin_dir() / "curl");  // the real one the fixture names
    ASSERT_TRUE(handle_update_check(context_).has_value());
    EXPECT_TRUE(printed("There is a new version v0.3.0 available."));
    EXPECT_EQ(tools_.call_lines(), std::vector<std::string>{"wget -qO- -- " + settings_.manifest_url});
}

TEST_F(UpdateInstall, MissingDownloaderIsNamed) {
    publish("0.3.0", image_script("0.3.0"));
    // Removing curl leaves neither downloader, since this test adds no wget.
    std::filesystem::remove(tools_.bin_dir() / "curl");  // and no wget either
    auto result = handle_update_check(context_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Could not download update manifest: curl or wget is required for updates");
}

}  // namespace
}  // namespace lumenfold::update::testing_support
