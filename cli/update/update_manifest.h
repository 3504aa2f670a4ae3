#pragma once
// The update manifest: which daemon version is offered and where its image lies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/update/update_context.h"
#include "common/result.h"

namespace lumenfold::update {

struct UpdateArtifact {
    std::string url;
    std::string sha256;  // hexadecimal, compared ignoring case
    std::optional<std::uint64_t> size_bytes;
    std::string filename;  // the name under "downloads" and "versions"
};

struct UpdateManifest {
    std::int64_t schema = 0;
    std::string app;
    std::string channel;
    std::string platform;
    std::string arch;
    std::string version;
    std::optional<std::string> minimum_supported;
    std::optional<bool> critical;
    std::optional<std::string> released_at;
    UpdateArtifact artifact;
    std::optional<std::string> notes;
};

// JSON to record. Unknown keys are ignored; a missing required key or a member of the wrong
// type fails with a short description.
Result<UpdateManifest> parse_update_manifest(std::string_view json_text);

// Refuses a manifest that is not for this updater or whose artifact it may not fetch or store.
Result<void> check_update_manifest(const UpdateManifest& manifest, bool insecure_allowed, const LoopbackResolver& resolves_to_loopback);

// Fetches, parses and checks the manifest at `update_manifest_url`. When the default server
// cannot be reached while the vendor domain is mapped to this machine, the local test manifest
// is tried instead.
Result<UpdateManifest> fetch_update_manifest(const UpdateContext& context);

}  // namespace lumenfold::update
