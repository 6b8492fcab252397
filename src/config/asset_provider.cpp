#include "config/asset_provider.h"

#include <array>

#include "core/text.h"

namespace kova::config {
namespace {

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = text::hex_digit(text[i + 1]);
      const int lo = text::hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> AssetProvider::get(std::string_view key) const {
  const AssetRow* row = find_asset_row(table_, key);
  if (!row) return std::nullopt;
  return asset_bytes(*row);
}

void AssetProvider::walk(const std::function<void(const AssetRow&)>& visit) const {
  for (const AssetRow& row : table_.rows) visit(row);
}

std::optional<platform::shell::Asset> AssetProvider::serve(std::string_view path) const {
  const std::string base = "/" + std::string(path);
  const std::array<std::string, 4> candidates = {
      path.empty() ? std::string("/index.html") : base, base + ".html", base + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    if (auto bytes = get(key)) return platform::shell::Asset{std::string(asset_mime_type(key)), std::move(*bytes)};
  }
  return std::nullopt;
}

std::string asset_request_path(std::string_view raw_path) {
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string path = percent_decoded(raw_path);
  if (path.starts_with('/')) path.erase(0, 1);
  return path;
}

std::string_view asset_mime_type(std::string_view key) {
  struct Kind {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".json", "application/json"},
      {".ico", "image/x-icon"},
  };
  for (const Kind& kind : kKinds)
    if (key.ends_with(kind.extension)) return kind.mime;
  if (key.ends_with("LICENSE")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace kova::config
