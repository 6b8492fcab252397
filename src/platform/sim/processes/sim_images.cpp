/*
 * Writes, parses and judges text images made of a marker line, a line of compact JSON, an optional
 * body and an optional signature block. The digest covers the text in front of the signature line,
 * so the writer and the reader must cut at the same byte for it to match. The trust check builds
 * on the reader and computes the digest again from the part the reader cut out.
 */
#include "platform/sim/processes/sim_images.h"

#include <cstdio>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/trust.h"

namespace kova::platform::sim {
namespace {

constexpr std::string_view kMarker = "KOVA-SIM-IMAGE 1\n";
constexpr std::string_view kSignatureLine = "\n--signature--\n";

}  // namespace

std::string sim_image_digest(std::string_view signed_part) {
  // FNV-1a over the bytes, twice with different offsets: a model of a digest, enough
  // for any change to show.
  std::uint64_t a = 1469598103934665603ULL, b = 1099511628211ULL * 31;
  for (unsigned char c : signed_part) {
    a = (a ^ c) * 1099511628211ULL;
    b = (b ^ (c + 0x5bu)) * 1099511628211ULL;
  }
  char out[33];
  std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return out;
}

std::string write_sim_image(const json::Value& resources, std::optional<SimImageSignature> signature,
                            std::string_view body) {
  std::string text = std::string(kMarker) + json::write_compact(resources);
  if (!body.empty()) text += "\n" + std::string(body);
  if (!signature) return text + "\n";
  // The digest is taken before the signature line is appended. That line brings its own leading
  // newline, which therefore stays outside the signed part.
  if (signature->digest.empty()) signature->digest = sim_image_digest(text);
  const json::Value block = json::Value::object(
      {{"signer", signature->signer}, {"root", signature->root}, {"digest", signature->digest}});
  return text + std::string(kSignatureLine) + json::write_compact(block) + "\n";
}

static_assert(kMarker.size() == kSimImageHeadSize);

bool begins_sim_image(std::string_view head) { return head.substr(0, kMarker.size()) == kMarker; }

std::optional<SimImage> read_sim_image(std::string_view bytes) {
  if (!begins_sim_image(bytes)) return std::nullopt;
  SimImage image;
  const auto block = bytes.find(kSignatureLine);
  image.signed_part = std::string(bytes.substr(0, block));
  // Without a second newline line_end is npos; the count is then far too large and substr stops at
  // the end of the bytes.
  const auto line_end = bytes.find('\n', kMarker.size());
  auto resources = json::parse(bytes.substr(kMarker.size(), line_end - kMarker.size()));
  if (!resources || !resources->is_object()) return std::nullopt;
  image.resources = std::move(*resources);
  if (block == std::string_view::npos) return image;
  auto signature = json::parse(bytes.substr(block + kSignatureLine.size()));
  // A block that does not parse to an object leaves the image readable but unsigned, which
  // sim_image_trust reports as kNoSignature.
  if (!signature || !signature->is_object()) return image;
  SimImageSignature s;
  for (auto [key, member] : {std::pair{"signer", &s.signer}, {"root", &s.root}, {"digest", &s.digest}})
    if (const json::Value* v = signature->find(key); v && v->as_string()) *member = *v->as_string();
  image.signature = std::move(s);
  return image;
}

std::int32_t sim_image_trust(std::string_view bytes) {
  const auto image = read_sim_image(bytes);
  if (!image || !image->signature) return static_cast<std::int32_t>(trust::kNoSignature);
  // The digest is compared before the root, so a changed image with an untrusted root answers
  // kBadDigest.
  if (image->signature->digest != sim_image_digest(image->signed_part))
    return static_cast<std::int32_t>(trust::kBadDigest);
  if (image->signature->root != kSimTrustedRoot) return static_cast<std::int32_t>(trust::kUntrustedRoot);
  return 0;
}

}  // namespace kova::platform::sim
