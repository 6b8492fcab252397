#include "support/outside_services/app_release.h"

#include <algorithm>

#include "platform/sim/processes/sim_images.h"
#include "storage/base64.h"
#include "support/minisign_signer.h"
#include "support/outside_services/component_release.h"
#include "support/outside_services/signing_keys.h"
#include "support/raw_zip.h"

namespace kova::outside {
namespace {

using json::Value;

constexpr std::string_view kAppVariantNames[] = {"signed_by",    "legacy",    "comment", "url",
                                         "entry_name",   "second_entry", "top_level", "pad_to"};

bool variant_on(const Value& variants, std::string_view name) {
  const Value* value = variants.find(name);
  return value && value->as_bool() == std::optional<bool>(true);
}

}  // namespace

std::string app_package_name(const std::string& version) { return "Kova_" + version + "_x64-setup.zip"; }

Result<AppRelease> build_app_release(const Value& request, const std::string& origin) {
  auto read = read_release_request(request, "app", kAppVariantNames);
  if (!read) return std::unexpected(read.error());
  const std::string& version = read->version;
  const Value* notes = read->notes;
  const Value* variants = read->variants;
  auto signed_by = text_variant(*variants, "signed_by");
  auto comment = text_variant(*variants, "comment");
  auto url = text_variant(*variants, "url");
  auto entry_name = text_variant(*variants, "entry_name");
  for (const auto* given : {&signed_by, &comment, &url, &entry_name})
    if (!*given) return std::unexpected(given->error());
  if (*signed_by && **signed_by != "other") return fail("variant \"signed_by\" takes \"other\"");

  const Value resources = Value::object({{"program", Value(kNsisInstallerProgram)}, {"version", Value(version)}});
  std::vector<testing::RawZipEntry> entries{
      {.name = *entry_name ? **entry_name : "Kova_" + version + "_x64-setup.exe",
       .data = platform::sim::write_sim_image(resources, std::nullopt),
       .deflate = true}};
  if (variant_on(*variants, "second_entry")) entries.push_back({.name = "readme.txt", .data = "readme", .deflate = true});
  AppRelease release;
  release.version = version;
  release.package = testing::write_raw_zip(entries);
  if (const Value* pad = variants->find("pad_to")) {
    const auto size = pad->as_u64();
    if (!size) return fail("variant \"pad_to\" takes a byte count");
    if (*size > release.package.size()) release.package.resize(static_cast<std::size_t>(*size), '\0');
  }

  const auto signer = testing::minisign_signer_from_seed(*signed_by ? kComponentSigningSeed : kAppSigningSeed);
  const std::string trusted_comment =
      *comment ? **comment : "timestamp:1750000000\tfile:" + app_package_name(version) + "\tversion:" + version;
  const std::string signature = storage::base64_encode(
      testing::minisign_sign(signer, release.package, trusted_comment, variant_on(*variants, "legacy")));
  const std::string package_url = *url ? **url : origin + "/updates/app/packages/" + app_package_name(version);

  Value record = Value::object();
  record.push("version", Value(version));
  if (notes && notes->as_string()) record.push("notes", *notes);
  record.push("pub_date", Value("2026-12-01T08:00:00Z"));
  if (variant_on(*variants, "top_level")) {
    record.push("url", Value(package_url));
    record.push("signature", Value(signature));
  } else {
    record.push("platforms", Value::object({{"windows-x86_64", Value::object({{"url", Value(package_url)},
                                                                               {"signature", Value(signature)}})}}));
  }
  release.record = std::move(record);
  return release;
}

}  // namespace kova::outside
