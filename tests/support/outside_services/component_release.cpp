#include "support/outside_services/component_release.h"

#include <algorithm>
#include <charconv>

#include "json/writer.h"
#include "platform/sim/processes/sim_images.h"
#include "storage/base64.h"
#include "storage/sha256.h"
#include "support/minisign_signer.h"
#include "support/outside_services/signing_keys.h"
#include "update/component_folder.h"

namespace kova::outside {
namespace {

using json::Value;

constexpr std::string_view kVariantNames[] = {"signed_by", "legacy",  "comment",     "sha256", "url",
                                              "omit",      "extra",   "version_txt", "host"};

}  // namespace

// The version names the package's file on the site, so it keeps to the characters a
// version is written in.
bool is_file_name_version(const std::string& version) {
  return !version.empty() && version.find("..") == std::string::npos &&
         std::ranges::all_of(version, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                  c == '-' || c == '+';
         });
}

Result<const std::string*> text_variant(const Value& variants, std::string_view name) {
  const Value* value = variants.find(name);
  if (!value) return nullptr;
  if (!value->as_string()) return fail("variant \"" + std::string(name) + "\" takes text");
  return value->as_string();
}

namespace {

Result<std::optional<std::uint32_t>> unix_mode(const Value& extra) {
  const Value* mode = extra.find("mode");
  if (!mode || mode->is_null()) return std::nullopt;
  if (auto number = mode->as_u64(); number && *number <= 0xFFFF) return static_cast<std::uint32_t>(*number);
  if (const std::string* octal = mode->as_string()) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(octal->data(), octal->data() + octal->size(), value, 8);
    if (ec == std::errc() && end == octal->data() + octal->size() && value <= 0xFFFF) return value;
  }
  return fail("an extra entry's \"mode\" is a Unix mode: a number or octal text");
}

Result<std::vector<testing::RawZipEntry>> package_entries(const std::string& version, const Value& variants) {
  auto version_txt = text_variant(variants, "version_txt");
  if (!version_txt) return std::unexpected(version_txt.error());
  Value resources = Value::object({{"program", Value(kLivePlayerHostProgram)}, {"version", Value(version)}});
  if (const Value* host = variants.find("host")) {
    if (!host->is_object()) return fail("variant \"host\" takes an object of behaviours");
    resources.push("behaviour", *host);
  }
  std::vector<testing::RawZipEntry> entries;
  for (std::string_view file : update::REQUIRED_COMPONENT_FILES) {
    const std::string name(file);
    std::string data = "placeholder " + name + "\n";
    if (name == "ZoroRarudiVare.exe") data = platform::sim::write_sim_image(resources, std::nullopt);
    if (name == "version.txt") data = *version_txt ? **version_txt : version;
    entries.push_back({.name = name, .data = std::move(data), .deflate = true});
  }
  if (const Value* omit = variants.find("omit")) {
    if (!omit->as_array()) return fail("variant \"omit\" takes a list of file names");
    for (const Value& file : *omit->as_array()) {
      const std::string* name = file.as_string();
      const auto at = name ? std::ranges::find(entries, *name, &testing::RawZipEntry::name) : entries.end();
      if (at == entries.end()) return fail("\"omit\" names no file of the package: " + json::write_compact(file));
      entries.erase(at);
    }
  }
  if (const Value* extra = variants.find("extra")) {
    if (!extra->as_array()) return fail("variant \"extra\" takes a list of {name, text?, mode?}");
    for (const Value& item : *extra->as_array()) {
      const Value* name = item.find("name");
      const Value* text = item.find("text");
      if (!name || !name->as_string() || (text && !text->as_string()))
        return fail("an extra entry needs a \"name\", and its \"text\" is text");
      auto mode = unix_mode(item);
      if (!mode) return std::unexpected(mode.error());
      entries.push_back({.name = *name->as_string(),
                         .data = text ? *text->as_string() : std::string(),
                         .deflate = true,
                         .unix_mode = *mode});
    }
  }
  return entries;
}

Result<Value> signed_manifest(const std::string& version, const std::string& package, const Value* notes,
                              const Value& variants, const std::string& origin) {
  auto signed_by = text_variant(variants, "signed_by");
  auto comment = text_variant(variants, "comment");
  auto sha256 = text_variant(variants, "sha256");
  auto url = text_variant(variants, "url");
  for (const auto* given : {&signed_by, &comment, &sha256, &url})
    if (!*given) return std::unexpected(given->error());
  if (*signed_by && **signed_by != "other") return fail("variant \"signed_by\" takes \"other\"");
  const Value* legacy = variants.find("legacy");
  if (legacy && !legacy->as_bool()) return fail("variant \"legacy\" takes true or false");

  const auto signer = testing::minisign_signer_from_seed(*signed_by ? kAppSigningSeed : kComponentSigningSeed);
  const std::string trusted_comment =
      *comment ? **comment
               : "timestamp:1750000000\tfile:" + component_package_name(version) + "\tversion:" + version;
  const std::string signature = testing::minisign_sign(signer, package, trusted_comment,
                                                       legacy && legacy->as_bool() == true);
  std::string digest = storage::sha256_upper_hex(package);
  std::ranges::transform(digest, digest.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });

  Value manifest = Value::object();
  manifest.push("version", Value(version));
  manifest.push("url", Value(*url ? **url : origin + "/updates/component/packages/" + component_package_name(version)));
  manifest.push("sha256", Value(*sha256 ? **sha256 : digest));
  manifest.push("signature", Value(storage::base64_encode(signature)));
  if (notes) manifest.push("notes", *notes);
  return manifest;
}

}  // namespace

std::string component_package_name(const std::string& version) { return "ZoroRarudiVare-" + version + ".zip"; }

Result<ReleaseRequest> read_release_request(const Value& request, std::string_view channel,
                                            std::span<const std::string_view> variant_names) {
  static const Value none_given = Value::object();
  const Value* version = request.find("version");
  if (!version || !version->as_string() || !is_file_name_version(*version->as_string()))
    return fail("a release needs a \"version\" of digits, letters, \".\", \"-\" and \"+\"");
  const Value* given_channel = request.find("channel");
  if (given_channel && (!given_channel->as_string() || *given_channel->as_string() != channel))
    return fail("this release's channel is \"" + std::string(channel) + "\"");
  const Value* notes = request.find("notes");
  if (notes && !notes->is_null() && !notes->as_string()) return fail("\"notes\" is text or null");
  const Value* variants = request.find("variants");
  if (variants && !variants->is_object()) return fail("\"variants\" is an object");
  if (!variants) variants = &none_given;
  for (const json::Member& m : *variants->as_object())
    if (std::ranges::find(variant_names, m.key) == variant_names.end())
      return fail("unknown variant \"" + m.key + "\"");
  return ReleaseRequest{*version->as_string(), notes, variants};
}

Result<ComponentRelease> build_component_release(const Value& request, const std::string& origin) {
  auto read = read_release_request(request, "component", kVariantNames);
  if (!read) return std::unexpected(read.error());
  const Value* notes = read->notes;
  const Value* variants = read->variants;
  ComponentRelease release;
  release.version = read->version;
  auto entries = package_entries(release.version, *variants);
  if (!entries) return std::unexpected(entries.error());
  release.entries = std::move(*entries);
  release.package = testing::write_raw_zip(release.entries);
  auto manifest = signed_manifest(release.version, release.package, notes, *variants, origin);
  if (!manifest) return std::unexpected(manifest.error());
  release.manifest = std::move(*manifest);
  return release;
}

}  // namespace kova::outside
