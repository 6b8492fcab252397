#pragma once
// The simulated maker's live-player component releases. A release is named by
// {version, notes?, variants?}, the same for "publish" and "place_component":
//   - the package: the ZIP of the 25 required files, "ZoroRarudiVare.exe" a program
//     of the machine (the played host "live_player_host"), "version.txt" holding the
//     version, the rest placeholders;
//   - its manifest {version, url, sha256, signature, notes?}, signed with the
//     component key (signing_keys.h) over the package, the trusted comment binding the
//     version.
// Variants, each making one thing as a faulty or hostile release would:
//   "signed_by": "other"   signed with the other of the maker's keys (the app's)
//   "legacy": true         the legacy signature over the raw bytes instead of their hash
//   "comment": text        the trusted comment in place of the one naming the version
//   "sha256": text         the manifest's digest in place of the package's
//   "url": text            the manifest's package address in place of the site's
//   "omit": [file]         these files left out of the package
//   "extra": [{name, text?, mode?}]  more entries after the required ones; mode is a
//                          Unix mode (a number, or octal text such as "120777": a link)
//   "version_txt": text    "version.txt" holds this instead of the version
//   "host": {...}          how the played host behaves, kept in the program's
//                          resources as "behaviour"
// The same request always builds the same bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/value.h"
#include "support/raw_zip.h"

namespace kova::outside {

// The program "ZoroRarudiVare.exe" names in its resources.
inline constexpr const char* kLivePlayerHostProgram = "live_player_host";

struct ComponentRelease {
  std::string version;
  std::vector<testing::RawZipEntry> entries;
  std::string package;  // the ZIP's bytes
  json::Value manifest;
};

// Whether a release version is fit to name a file on the site.
bool is_file_name_version(const std::string& version);
// A release variant that must be text when given; nullptr when it is not.
Result<const std::string*> text_variant(const json::Value& variants, std::string_view name);

// What every release request names: its version, notes (null when absent) and
// variants (an empty object when absent), each checked; `channel` is the only one
// the request may name.
struct ReleaseRequest {
  std::string version;
  const json::Value* notes;
  const json::Value* variants;
};
Result<ReleaseRequest> read_release_request(const json::Value& request, std::string_view channel,
                                            std::span<const std::string_view> variant_names);

// "ZoroRarudiVare-<version>.zip"
std::string component_package_name(const std::string& version);

// `origin` is the update site's "https://host[:port]".
Result<ComponentRelease> build_component_release(const json::Value& request, const std::string& origin);

}  // namespace kova::outside
