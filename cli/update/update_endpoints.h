#pragma once
// Deployment values of the update service. Changing the update server means changing these two
// constants (the README names them).

namespace lumenfold::update {

// The vendor's web domain: named by the help line of "update --check", and a developer may map it
// to a local server (then plain HTTP to it and the local test manifest are accepted).
inline constexpr const char* kVendorWebDomain = "lumenfold.app";

// Where the stable channel's manifest is published.
inline constexpr const char* kDefaultManifestUrl = "https://updates.lumenfold.app/releases/linux/stable/latest.json";

// A manifest served by a developer's machine ("update url local").
inline constexpr const char* kLocalTestManifestUrl = "http://127.0.0.1/releases/linux/stable/latest.json";

}  // namespace lumenfold::update
