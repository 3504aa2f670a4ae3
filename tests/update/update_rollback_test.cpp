// "rollback" and "update url".
#include <gtest/gtest.h>

#include "cli/update/rollback.h"
#include "cli/update/update_endpoints.h"
#include "cli/update/update_install.h"
#include "cli/update/update_url_command.h"
#include "tests/update/update_cycle_fixture.h"

namespace lumenfold::update::testing_support {
namespace {

using Rollback = UpdateCycle;

// After only install_existing there is no previous image, so rollback prints a notice and still
// returns success. The state is read before the call so the test can show that the current link
// and the recorded state stay as they were and no restart is requested.
TEST_F(Rollback, WithoutPreviousImageChangesNothing) {
    const fs::path image = install_existing("0.2.5");
    const UpdateState state = read_update_state(context_.data_dir);
    // ASSERT_TRUE: a missing rollback target is reported to the user, not returned as an error
    // result.
    ASSERT_TRUE(handle_rollback(context_).has_value());
    EXPECT_TRUE(printed("No rollback version available."));
    EXPECT_FALSE(printed("Rolling back"));
    EXPECT_EQ(link_target("current"), image);
    EXPECT_EQ(read_update_state(context_.data_dir), state);
    EXPECT_EQ(restarts_, 0);
}

// The update makes the 0.2.5 image "previous" and the 0.3.0 image "current". Each rollback swaps
// both links and the state's current and previous fields, so a second rollback restores the layout
// the update left. The recorded version stays at 0.3.0 throughout.
TEST_F(Rollback, SwapsImagesAndASecondRollbackReturnsToTheNewerOne) {
    const fs::path old_image = install_existing("0.2.5");
    publish("0.3.0", image_script("0.3.0"));
    ASSERT_TRUE(handle_update_install(context_).has_value());
    // Built by hand, so the test also fixes where and under which name an installed image lands
    // below the data directory.
    const fs::path new_image = context_.data_dir / "versions/lumenfold-daemon-0.3.0.AppImage";

    ASSERT_TRUE(handle_rollback(context_).has_value());
    EXPECT_TRUE(printed("Rolling back LumenFold daemon..."));
    EXPECT_TRUE(printed("Current version target: " + new_image.string()));
    EXPECT_TRUE(printed("Previous version target: " + old_image.string()));
    EXPECT_TRUE(printed("Rollback complete."));
    EXPECT_EQ(link_target("current"), old_image);
    EXPECT_EQ(link_target("previous"), new_image);
    UpdateState state = read_update_state(context_.data_dir);
    EXPECT_EQ(state.version, "0.3.0") << "a manual rollback keeps the recorded version";
    EXPECT_EQ(state.current, old_image.string());
    EXPECT_EQ(state.previous, new_image.string());

    // The second rollback works from the links written by the first one.
    ASSERT_TRUE(handle_rollback(context_).has_value());
    EXPECT_EQ(link_target("current"), new_image);
    EXPECT_EQ(link_target("previous"), old_image);
    state = read_update_state(context_.data_dir);
    EXPECT_EQ(state.current, new_image.string());
    EXPECT_EQ(state.previous, old_image.string());
    // Neither rollback restarts anything. Instead the user is told to restart, the same outcome as
    // with no daemon found running.
    EXPECT_EQ(restarts_, 0);
    EXPECT_TRUE(printed("Restart LumenFold to use the new version."));
}

// running_answers_ supplies the daemon's running checks in order. Going by the results, the first
// "true" makes rollback restart the daemon and the second answer is the check after the restart.
TEST_F(Rollback, RestartsARunningDaemonAndReportsOneThatStaysDown) {
    install_existing("0.2.5");
    publish("0.3.0", image_script("0.3.0"));
    ASSERT_TRUE(handle_update_install(context_).has_value());

    // Running both before and after the restart: the restart is confirmed.
    running_answers_ = {true, true};
    ASSERT_TRUE(handle_rollback(context_).has_value());
    // restarts_ counts calls of the restart hook across the whole test, so it reads 2 after the
    // second rollback.
    EXPECT_EQ(restarts_, 1);
    EXPECT_TRUE(printed("LumenFold daemon restarted."));

    // Running before, gone after: the restart still counts, but it is reported as failed.
    running_answers_ = {true, false};
    ASSERT_TRUE(handle_rollback(context_).has_value());
    EXPECT_EQ(restarts_, 2);
    // Rollback uses the same wording as the update path for a daemon that stays down.
    EXPECT_TRUE(printed("Update installed, but the daemon did not restart."));
}

// A previous link that points at a file that does not exist makes rollback return an error instead
// of the "no rollback" notice. The current link is left on the installed image.
TEST_F(Rollback, DanglingPreviousLinkIsAnError) {
    install_existing("0.2.5");
    // A symlink needs no existing target, so atomic_symlink creates this dangling link without
    // complaint.
    ASSERT_TRUE(atomic_symlink(context_.data_dir / "versions/gone.AppImage", previous_link_path(context_.data_dir)).has_value());
    auto result = handle_rollback(context_);
    ASSERT_FALSE(result.has_value());
    // Only the prefix is fixed; the streamed message shows the whole text if it differs.
    EXPECT_TRUE(result.error().message.starts_with("Could not read rollback target: ")) << result.error().message;
    EXPECT_EQ(link_target("current"), context_.data_dir / "versions/lumenfold-daemon-0.2.5.AppImage");
}

using UpdateUrl = UpdateCycle;

// "local" stores the local test manifest URL and turns on insecure URLs. " reset " is accepted
// despite its surrounding spaces, and it clears both fields.
TEST_F(UpdateUrl, LocalThenResetLeavesDefaultsBehind) {
    settings_ = {.manifest_url = "https://mirror.example/latest.json"};
    ASSERT_TRUE(handle_update_url_command(context_, "local").has_value());
    EXPECT_EQ(settings_.manifest_url, kLocalTestManifestUrl);
    EXPECT_TRUE(settings_.allow_insecure_urls);
    EXPECT_TRUE(printed(std::string("Update manifest URL set to local server: ") + kLocalTestManifestUrl));
    EXPECT_TRUE(printed("Insecure update URLs are enabled for local updates."));

    ASSERT_TRUE(handle_update_url_command(context_, " reset ").has_value());
    // Reset stores an empty URL, not the default one. The printed line names the default, which
    // update_manifest_url falls back to for a blank setting.
    EXPECT_EQ(settings_.manifest_url, "");
    EXPECT_FALSE(settings_.allow_insecure_urls);
    EXPECT_TRUE(printed(std::string("Update manifest URL reset to public Cloudflare default: ") + kDefaultManifestUrl));
}

// The three reset words clear both fields. An https URL is stored and leaves the insecure flag as
// it was; an http or file URL also turns the flag on. Any other scheme, or a keyword in the wrong
// case such as "LOCAL", is refused.
TEST_F(UpdateUrl, EveryArgumentForm) {
    struct Case {
        std::string argument;
        UpdateSettings before;
        std::optional<UpdateSettings> after;  // nullopt: refused, settings unchanged
        std::string message;
    };
    const std::string mirror = "https://mirror.example/latest.json";
    const std::vector<Case> cases = {
        {"clear", UpdateSettings{mirror, true}, UpdateSettings{"", false}, "Update manifest URL reset to public Cloudflare default: "},
        {"default", UpdateSettings{mirror, true}, UpdateSettings{"", false}, "Update manifest URL reset to public Cloudflare default: "},
        {"public", UpdateSettings{mirror, true}, UpdateSettings{"", false}, "Update manifest URL reset to public Cloudflare default: "},
        {mirror, UpdateSettings{"", false}, UpdateSettings{mirror, false}, "Update manifest URL set to " + mirror},
        {mirror, UpdateSettings{"", true}, UpdateSettings{mirror, true}, "Update manifest URL set to " + mirror},
        {"http://10.0.0.2/latest.json", UpdateSettings{"", false}, UpdateSettings{"http://10.0.0.2/latest.json", true},
         "Insecure update URLs are enabled for this explicit config."},
        {"file:///srv/latest.json", UpdateSettings{"", false}, UpdateSettings{"file:///srv/latest.json", true},
         "Insecure update URLs are enabled for this explicit config."},
        {"ftp://example.com/x", UpdateSettings{mirror, false}, std::nullopt,
         "Update manifest URL must start with https://, http://, file://, or be 'public'/'local'"},
        {"LOCAL", UpdateSettings{mirror, false}, std::nullopt,
         "Update manifest URL must start with https://, http://, file://, or be 'public'/'local'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        // Each case starts from its own settings and an emptied output stream, so printed() sees
        // only this case's output.
        settings_ = c.before;
        out_.str("");
        auto result = handle_update_url_command(context_, c.argument);
        if (c.after) {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(settings_.manifest_url, c.after->manifest_url);
            EXPECT_EQ(settings_.allow_insecure_urls, c.after->allow_insecure_urls);
            EXPECT_TRUE(printed(c.message)) << output();
        } else {
            // A refused argument must also leave the stored URL alone.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message, c.message);
            EXPECT_EQ(settings_.manifest_url, c.before.manifest_url);
        }
    }
}

// With save_fails_ set, the fixture's save fails with "disk full". The command returns that as an
// error and prints no success line, so the confirmation comes only after a successful save.
TEST_F(UpdateUrl, FailedSaveIsReported) {
    save_fails_ = true;
    auto result = handle_update_url_command(context_, "local");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Could not save update config: disk full");
    EXPECT_FALSE(printed("Update manifest URL set"));
}

// With no argument, or one made only of spaces, the command shows the settings instead of changing
// them. Source is "default" for empty settings and "config" for a stored URL. An environment URL
// appears trimmed on its own line and does not replace the displayed config URL.
TEST_F(UpdateUrl, ShowsSourceOverrideAndInsecureFlag) {
    settings_ = {};
    ASSERT_TRUE(handle_update_url_command(context_, std::nullopt).has_value());
    EXPECT_TRUE(printed(std::string("Update manifest URL: ") + kDefaultManifestUrl));
    EXPECT_TRUE(printed("Source: default"));
    EXPECT_TRUE(printed("Allow insecure update URLs: no"));
    EXPECT_FALSE(printed("Environment override"));

    // Cleared so the second half's checks cannot match output from the first half.
    out_.str("");
    settings_ = {.manifest_url = "https://mirror.example/latest.json"};
    ScopedEnv override_url("LUMENFOLD_UPDATE_MANIFEST_URL", "  https://env.example/latest.json ");
    ScopedEnv insecure("LUMENFOLD_ALLOW_INSECURE_UPDATE_URLS", "1");
    ASSERT_TRUE(handle_update_url_command(context_, "  ").has_value());
    EXPECT_TRUE(printed("Update manifest URL: https://mirror.example/latest.json"));
    EXPECT_TRUE(printed("Source: config"));
    EXPECT_TRUE(printed("Environment override: https://env.example/latest.json\x1b"));
    EXPECT_TRUE(printed("Allow insecure update URLs: yes"));
}

}  // namespace
}  // namespace lumenfold::update::testing_support
