// Version comparison, the URL policy, manifest checks and the update state file.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/update/data_dir.h"
#include "cli/update/update_endpoints.h"
#include "cli/update/update_manifest.h"
#include "cli/update/update_state.h"
#include "cli/update/url_policy.h"
#include "cli/update/version_compare.h"
#include "common/version/version.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::update {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// version_is_newer compares the lists of digit runs that version_numbers extracts, so 0.10.0 beats
// 0.9.9 and letters are skipped. Missing trailing parts tie with zeros: 1.2 and 1.2.0 are not
// newer than each other, while 1.2.1 beats 1.2. v0.3.0-beta1 yields 0,3,0,1 and so is newer than
// 0.3.0. An empty candidate is never newer, and any numbered candidate is newer than an empty
// installed version.
TEST(VersionIsNewer, ComparesDigitRunsNumerically) {
    struct Case {
        const char* candidate;
        const char* installed;
        bool newer;
    };
    const Case cases[] = {
        {"0.10.0", "0.9.9", true},
        {"0.9.9", "0.10.0", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2.1", "1.2", true},
        {"v0.3.0-beta1", "0.3.0", true},  // 0, 3, 0, 1 against 0, 3, 0
        {"v0.3.0-beta1", "0.3.1", false},
        {"0.3.0", "0.3.0", false},
        {"2", "1.99.99", true},
        {"99999999999999999999999.1", "0.2", false},  // the oversized run counts as 0
        {"", "0.0.0", false},
        {"0.2.1", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_is_newer(c.candidate, c.installed), c.newer) << c.candidate << " vs " << c.installed;
    // Each run of digits becomes one number, whatever separates the runs.
    EXPECT_EQ(version_numbers("v1.2.10-rc3"), (std::vector<std::uint64_t>{1, 2, 10, 3}));
}

// Both variables are unset for every test here, so the caller's environment cannot change the
// outcomes.
class UrlPolicy : public ::testing::Test {
protected:
    ScopedEnv no_insecure_{"LUMENFOLD_ALLOW_INSECURE_UPDATE_URLS", std::nullopt};
    ScopedEnv no_override_{"LUMENFOLD_UPDATE_MANIFEST_URL", std::nullopt};
};

TEST_F(UrlPolicy, PlainHttpOnlyOnLoopbackOrAfterOptIn) {
    struct Case {
        std::string url;
        bool vendor_on_loopback;
        bool insecure;
        bool allowed;
    };
    const std::string vendor = std::string("http://") + kVendorWebDomain + "/releases/linux/stable/latest.json";
    const std::vector<Case> cases = {
        {"https://updates.example.net/latest.json", false, false, true},
        {"http://127.0.0.1/releases/linux/stable/latest.json", false, false, true},
        {"http://127.0.0.1:8080/x.AppImage", false, false, true},
        {"http://localhost/x", false, false, true},
        {"http://LOCALHOST:9/x", false, false, true},
        // Private ranges are shared networks: anyone on them could serve a manifest and its image.
        {"http://192.168.1.20/latest.json", false, false, false},
        {"http://10.0.0.5/latest.json", false, false, false},
        {"http://192.168.1.20/latest.json", false, true, true},
        {"http://10.0.0.5/latest.json", false, true, true},
        {"http://downloads.example.com/x", false, false, false},
        {"http://downloads.example.com/x", false, true, true},
        // Only the real host counts, not a name that merely begins like a loopback one.
        {"http://127.0.0.1.example.com/x", false, false, false},
        {"http://localhost.example.com/x", false, false, false},
        {"http://127.0.0.1@example.com/x", false, false, false},
        {"http://127.0.0.1:80@example.com/x", false, false, false},
        {vendor, true, false, true},
        {vendor, false, false, false},
        {std::string("http://") + kVendorWebDomain + ".example.com/x", true, false, false},
        {"ftp://127.0.0.1/x", false, false, false},
        {"file:///tmp/x", false, false, false},
        {"file:///tmp/x", false, true, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        // The resolver records every host it is asked about and answers from the case. The check
        // below shows that, in all these cases, only the vendor domain is ever looked up.
        const LoopbackResolver resolver = [&](const std::string& host) {
            asked.push_back(host);
            return c.vendor_on_loopback;
        };
        EXPECT_EQ(update_url_allowed(c.url, c.insecure, resolver), c.allowed) << c.url << " insecure=" << c.insecure;
        for (const auto& host : asked) EXPECT_EQ(host, kVendorWebDomain);
    }
}

// The environment turns insecure URLs on only for the exact words 1, true or yes. TRUE, " 1", 0
// and no do not count, and the stored setting is enough on its own. A "0" in the environment
// therefore cannot turn off a setting that is on.
TEST_F(UrlPolicy, InsecureOptInComesFromExactEnvironmentWordsOrTheSetting) {
    struct Case {
        std::optional<std::string> env;
        bool setting;
        bool expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, false}, {std::nullopt, true, true}, {"1", false, true},  {"true", false, true},
        {"yes", false, true},         {"TRUE", false, false},     {"0", true, true},   {"no", false, false},
        {" 1", false, false},
    };
    for (const auto& c : cases) {
        // A nullopt value leaves the variable unset for this case.
        ScopedEnv env("LUMENFOLD_ALLOW_INSECURE_UPDATE_URLS", c.env);
        EXPECT_EQ(allow_insecure_update_urls({.allow_insecure_urls = c.setting}), c.expected) << c.env.value_or("<unset>");
    }
}

// A non-blank environment URL wins and is trimmed. Next comes a non-blank stored URL, and
// otherwise the built-in default. A blank environment value is ignored rather than treated as an
// empty override.
TEST_F(UrlPolicy, ManifestUrlPrefersEnvironmentThenSettingsThenDefault) {
    EXPECT_EQ(update_manifest_url({}), kDefaultManifestUrl);
    EXPECT_EQ(update_manifest_url({.manifest_url = "   "}), kDefaultManifestUrl);
    EXPECT_EQ(update_manifest_url({.manifest_url = "https://mirror.example/latest.json"}), "https://mirror.example/latest.json");
    {
        ScopedEnv blank("LUMENFOLD_UPDATE_MANIFEST_URL", "  ");
        EXPECT_EQ(update_manifest_url({.manifest_url = "https://mirror.example/latest.json"}), "https://mirror.example/latest.json");
    }
    ScopedEnv set("LUMENFOLD_UPDATE_MANIFEST_URL", " https://env.example/latest.json ");
    EXPECT_EQ(update_manifest_url({.manifest_url = "https://mirror.example/latest.json"}), "https://env.example/latest.json");
}

// Builds a manifest that passes all checks, then applies at most one edit. An empty value erases
// the member. Any other value is parsed as JSON, so a string needs its own quotes, as in "\"1\"".
std::string manifest_json(const std::string& replace_key = "", const std::string& replace_value = "") {
    // The unknown some_future_key stays in every manifest, so every passing case also shows that
    // the parser ignores members it does not know.
    nlohmann::json doc = {
        {"schema", 1},
        {"app", "lumenfold-daemon"},
        {"channel", "stable"},
        {"platform", "linux"},
        {"arch", "x86_64"},
        {"version", "0.3.0"},
        {"critical", false},
        {"some_future_key", {1, 2, 3}},
        {"artifact",
         {{"url", "https://updates.example.net/lumenfold-0.3.0.AppImage"},
          {"sha256", std::string(64, 'a')},
          {"size_bytes", 1234},
          {"filename", "lumenfold-0.3.0.AppImage"}}},
    };
    if (!replace_key.empty()) {
        nlohmann::json* target = &doc;
        std::string key = replace_key;
        // "artifact." is nine characters long, so substr(9) leaves the member name inside
        // artifact.
        if (key.starts_with("artifact.")) {
            target = &doc["artifact"];
            key = key.substr(9);
        }
        if (replace_value.empty()) target->erase(key);
        else (*target)[key] = nlohmann::json::parse(replace_value);
    }
    return doc.dump();
}

// Parsing checks that each member is present and has the right JSON type, and it names the dotted
// path in errors. The checks are strict: the string "1" and 1.5 are not integers, and -3 is not an
// unsigned integer. notes is optional and absent here.
TEST(UpdateManifestParse, ReadsMembersAndRejectsMissingOrMistypedOnes) {
    auto parsed = parse_update_manifest(manifest_json());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->version, "0.3.0");
    EXPECT_EQ(parsed->artifact.filename, "lumenfold-0.3.0.AppImage");
    EXPECT_EQ(parsed->artifact.size_bytes, 1234u);
    EXPECT_EQ(parsed->critical, false);
    EXPECT_FALSE(parsed->notes.has_value());

    struct Case {
        std::string key, value, message;
    };
    const std::vector<Case> cases = {
        {"schema", "", "missing field `schema`"},
        {"channel", "", "missing field `channel`"},
        {"artifact", "", "missing field `artifact`"},
        {"artifact.sha256", "", "missing field `artifact.sha256`"},
        {"artifact.filename", "", "missing field `artifact.filename`"},
        {"schema", "\"1\"", "invalid type for `schema`, expected an integer"},
        {"schema", "1.5", "invalid type for `schema`, expected an integer"},
        {"critical", "\"yes\"", "invalid type for `critical`, expected a boolean"},
        {"artifact", "[]", "invalid type for `artifact`, expected an object"},
        {"artifact.size_bytes", "-3", "invalid type for `artifact.size_bytes`, expected an unsigned integer"},
    };
    for (const auto& c : cases) {
        auto result = parse_update_manifest(manifest_json(c.key, c.value));
        ASSERT_FALSE(result.has_value()) << c.key;
        EXPECT_EQ(result.error().message, c.message);
    }
    // Text that is not JSON, and JSON whose top level is not an object, are both refused.
    EXPECT_FALSE(parse_update_manifest("{not json").has_value());
    EXPECT_FALSE(parse_update_manifest("[1]").has_value());
}

// Checking follows parsing and judges the content: schema must be 1, app and platform must match,
// and arch must be x86_64. The artifact URL goes through the URL policy, so loopback http passes
// while public or private http fails. The filename must be a plain name, so "..", path separators
// and an empty name are refused. An empty message means accept.
TEST(UpdateManifestCheck, RefusesForeignManifestsAndUnsafeArtifacts) {
    struct Case {
        std::string key, value, message;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"schema", "2", "Unsupported update manifest schema: 2"},
        {"app", "\"lumenfold-client\"", "Update manifest is not for the LumenFold Linux daemon"},
        {"platform", "\"windows\"", "Update manifest is not for the LumenFold Linux daemon"},
        {"arch", "\"aarch64\"", "This updater only supports x86_64 artifacts, got aarch64"},
        {"artifact.url", "\"http://203.0.113.9/lumenfold.AppImage\"", "Update artifact URL must use HTTPS"},
        {"artifact.url", "\"http://192.168.0.4/lumenfold.AppImage\"", "Update artifact URL must use HTTPS"},
        {"artifact.url", "\"http://127.0.0.1:8000/lumenfold.AppImage\"", ""},
        {"artifact.filename", "\"../../.bashrc\"",
         "Update manifest names an artifact file that is not a plain file name: ../../.bashrc"},
        {"artifact.filename", "\"..\"", "Update manifest names an artifact file that is not a plain file name: .."},
        {"artifact.filename", "\"\"", "Update manifest names an artifact file that is not a plain file name: "},
    };
    // Every host is reported as not loopback, so the vendor domain gets no http exception here.
    const LoopbackResolver nowhere = [](const std::string&) { return false; };
    for (const auto& c : cases) {
        auto manifest = parse_update_manifest(manifest_json(c.key, c.value));
        ASSERT_TRUE(manifest.has_value()) << c.key;
        auto checked = check_update_manifest(*manifest, false, nowhere);
        if (c.message.empty()) EXPECT_TRUE(checked.has_value()) << c.key << ": " << checked.error().message;
        else {
            ASSERT_FALSE(checked.has_value()) << c.key;
            EXPECT_EQ(checked.error().message, c.message);
        }
    }
    // With insecure set to true, the same public http artifact is accepted.
    auto public_http = parse_update_manifest(manifest_json("artifact.url", "\"http://203.0.113.9/a\""));
    EXPECT_TRUE(check_update_manifest(*public_http, true, nowhere).has_value());
}

// A missing file reads as an empty state, and current_version then falls back to the build
// version. Writing produces a fixed, two-space indented layout with null for an absent previous
// image. Damage such as a wrong type, a negative updated_at, text that is not JSON, or a
// non-object reads as a wholly empty state.
TEST(UpdateStateFile, RoundTripsWithFixedLayoutAndReadsDamageAsEmpty) {
    TempDir dir;
    EXPECT_EQ(read_update_state(dir.path()), UpdateState{});
    EXPECT_EQ(current_version(dir.path()), version::build_version());

    const UpdateState state{.version = "0.3.0", .current = "/d/versions/b", .previous = std::nullopt, .updated_at = 1700000000};
    ASSERT_TRUE(write_update_state(dir.path(), state).has_value());
    EXPECT_EQ(testing::read_file(dir.path() / "update-state.json"),
              "{\n  \"version\": \"0.3.0\",\n  \"current\": \"/d/versions/b\",\n  \"previous\": null,\n  \"updated_at\": 1700000000\n}");
    EXPECT_EQ(read_update_state(dir.path()), state);
    EXPECT_EQ(current_version(dir.path()), "0.3.0");
    // Only the state file remains, so writing leaves no temporary file behind.
    for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_EQ(entry.path().filename(), "update-state.json");

    for (const char* damaged : {"{\"version\": 3}", "{\"updated_at\": -1}", "not json", "[]"}) {
        testing::write_file(dir.path() / "update-state.json", damaged);
        EXPECT_EQ(read_update_state(dir.path()), UpdateState{}) << damaged;
    }
    // A blank version is ignored by current_version, but the rest of the file is still read.
    testing::write_file(dir.path() / "update-state.json", "{\"version\": \"  \", \"current\": \"/x\"}");
    EXPECT_EQ(read_update_state(dir.path()).current, "/x");
    EXPECT_EQ(current_version(dir.path()), version::build_version());
}

// LUMENFOLD_DATA_DIR wins when set. Without it the data directory is .local/share/lumenfold under
// HOME, and the current link sits directly inside it.
TEST(DataDirectory, ComesFromEnvironmentOrHome) {
    TempDir dir;
    {
        ScopedEnv data("LUMENFOLD_DATA_DIR", (dir.path() / "data").string());
        EXPECT_EQ(lumenfold_data_dir(), dir.path() / "data");
    }
    ScopedEnv no_data("LUMENFOLD_DATA_DIR", std::nullopt);
    ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(lumenfold_data_dir(), dir.path() / ".local/share/lumenfold");
    EXPECT_EQ(current_link_path(lumenfold_data_dir()), dir.path() / ".local/share/lumenfold/current");
}

}  // namespace
}  // namespace lumenfold::update
