#pragma once
// The shell's asset-protocol scope: the machine files a page may load, kept as their
// Windows-rule keys (drive and names in lower case, "\" between) with the spellings
// they were granted in, and the files forbidden for good beside them.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace kova::platform::shell {

// The key a path is compared by: "c:\users\a.wav" for "C:/Users/A.wav" or
// "\\?\C:\Users\A.wav"; nullopt unless it is an absolute drive path without "..".
std::optional<std::string> asset_scope_key(std::string_view path);

class FileAssetScope final : public AssetScope {
 public:
  Result<void> allow_file(std::string_view path) override;
  Result<void> forbid_file(std::string_view path) override;
  bool allows(std::string_view path) const override;
  std::optional<std::string> granted_file(std::string_view path) const override;

  // Test control: every later grant fails with this text (nullopt: grants work again).
  void refuse_grants(std::optional<std::string> text);
  std::optional<std::string> refusing() const;

 private:
  mutable std::mutex mutex_;
  // Key -> every spelling it was granted in.
  std::map<std::string, std::set<std::string>, std::less<>> allowed_;
  std::set<std::string, std::less<>> forbidden_;
  std::optional<std::string> refusal_;
};

}  // namespace kova::platform::shell
