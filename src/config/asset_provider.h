#pragma once
// What the desktop shell asks of the embedded front end: one file by key, every
// row, and the file a request path stands for (with the fallbacks a page address
// without a file name needs).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/asset_table.h"
#include "platform/shell.h"

namespace kova::config {

class AssetProvider {
 public:
  explicit AssetProvider(AssetTable table) : table_(table) {}

  // The decompressed bytes under exactly `key`; a damaged row reads as absent.
  // Every call decompresses anew.
  std::optional<std::string> get(std::string_view key) const;
  // Every row with its stored (compressed) bytes, in table order.
  void walk(const std::function<void(const AssetRow&)>& visit) const;
  const AssetTable& table() const { return table_; }

  // The file served for a path the shell has already decoded and stripped of its
  // leading "/" ("" is the entry page): the path itself, then path + ".html", then
  // path + "/index.html", then "index.html". nullopt when all four miss.
  std::optional<platform::shell::Asset> serve(std::string_view path) const;

 private:
  AssetTable table_;
};

// A raw request path as the page sends it, made ready for `serve`: one trailing
// "/" dropped, percent-escapes decoded, the leading "/" removed.
std::string asset_request_path(std::string_view raw_path);

// The content type served for a key, by its extension.
std::string_view asset_mime_type(std::string_view key);

}  // namespace kova::config
