// The shell's entry points: routing of the words after "update" and errors printed in red.
#include "cli/update/update_commands.h"

#include <gtest/gtest.h>

#include "cli/update/config_settings_store.h"
#include "cli/update/update_endpoints.h"
#include "common/config/config.h"
#include "tests/update/update_cycle_fixture.h"

namespace lumenfold::update::testing_support {
namespace {

using UpdateCommands = UpdateCycle;

// One fixture drives every subcommand in turn, so each step starts from the state the previous one
// left: "check" only reports, the empty word installs 0.3.0, rollback returns to 0.2.5, and "url"
// with padding still picks the local manifest.
TEST_F(UpdateCommands, RoutesWordsAfterUpdate) {
    install_existing("0.2.5");
    publish("0.3.0", image_script("0.3.0"));

    run_update_command(context_, "check");
    EXPECT_TRUE(printed("There is a new version v0.3.0 available."));
    // "check" must not touch the links, so no "previous" link appears until something is
    // installed.
    EXPECT_FALSE(fs::exists(context_.data_dir / "previous"));

    run_update_command(context_, "url");
    // The source is "config" because publish stored the manifest URL in the settings and the
    // fixture clears both environment overrides.
    EXPECT_TRUE(printed("Source: config"));

    run_update_command(context_, "");
    EXPECT_EQ(link_target("current"), context_.data_dir / "versions/lumenfold-daemon-0.3.0.AppImage");

    run_rollback_command(context_);
    EXPECT_EQ(link_target("current"), context_.data_dir / "versions/lumenfold-daemon-0.2.5.AppImage");

    run_update_command(context_, "url   local ");
    EXPECT_EQ(settings_.manifest_url, kLocalTestManifestUrl);

    // The output is emptied so the unknown-command text is matched against this call's output
    // only.
    out_.str("");
    run_update_command(context_, "now");
    EXPECT_TRUE(printed("Unknown command. Type 'help' for options."));
}

TEST_F(UpdateCommands, ErrorsArePrintedInRed) {
    run_update_command(context_, "url gopher://x");
    // The whole output is compared, so the message must be the only line and must be wrapped in
    // the bold red escape and its reset.
    EXPECT_EQ(output(), "\x1b[1;31mUpdate manifest URL must start with https://, http://, file://, or be 'public'/'local'\x1b[0m\n");
}

TEST(ConfigSettingsStore, ChangesOnlyTheUpdateMembersOfTheSettingsFile) {
    TempDir dir;
    const fs::path file = dir.path() / ".config/lumenfold/config.json";
    config::Config original = config::Config{};
    original.fps = 90;
    original.video_codec = "hevc";
    ASSERT_TRUE(config::save_config_to(original, file).has_value());

    const UpdateSettingsStore store = config_settings_store(file);
    // A settings file saved from a default Config has no update members set, so the store reports
    // an empty URL and no insecure opt-in.
    EXPECT_EQ(store.load().manifest_url, "");
    EXPECT_FALSE(store.load().allow_insecure_urls);
    ASSERT_TRUE(store.save({.manifest_url = kLocalTestManifestUrl, .allow_insecure_urls = true}).has_value());

    const config::Config saved = config::load_config_from(file);
    EXPECT_EQ(saved.update_manifest_url, kLocalTestManifestUrl);
    EXPECT_TRUE(saved.allow_insecure_update_urls);
    EXPECT_EQ(saved.fps, 90u);
    EXPECT_EQ(saved.video_codec, "hevc");
    EXPECT_EQ(store.load().manifest_url, kLocalTestManifestUrl);
}

}  // namespace
}  // namespace lumenfold::update::testing_support
