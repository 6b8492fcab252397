#include "platform/shell/asset_scope.h"

#include "core/text.h"
#include "platform/win_path.h"

namespace kova::platform::shell {

std::optional<std::string> asset_scope_key(std::string_view path) {
  const win_path::ParsedPath parsed = win_path::parse(path);
  if (!win_path::is_local_drive(parsed) || !parsed.has_root || win_path::has_parent_step(parsed) ||
      parsed.components.empty())
    return std::nullopt;
  // The drive letter is the prefix's last character but its colon.
  const std::string_view prefix = parsed.prefix_text;
  std::string key = text::ascii_lower(prefix.substr(prefix.size() - 2));
  for (const std::string_view name : parsed.components) {
    key.push_back('\\');
    key += text::ascii_lower(name);
  }
  return key;
}

namespace {

Result<std::string> key_or_refusal(std::string_view path) {
  auto key = asset_scope_key(path);
  if (!key) return fail("asset scope: not an absolute file path on a drive: " + text::excerpt(path));
  return *key;
}

}  // namespace

Result<void> FileAssetScope::allow_file(std::string_view path) {
  auto key = key_or_refusal(path);
  if (!key) return std::unexpected(key.error());
  std::lock_guard lock(mutex_);
  if (refusal_) return fail(*refusal_);
  // A forbidden file is not granted again, and that is no failure of the grant.
  if (!forbidden_.contains(*key)) allowed_[std::move(*key)].insert(std::string(path));
  return {};
}

Result<void> FileAssetScope::forbid_file(std::string_view path) {
  auto key = key_or_refusal(path);
  if (!key) return std::unexpected(key.error());
  std::lock_guard lock(mutex_);
  allowed_.erase(*key);
  forbidden_.insert(std::move(*key));
  return {};
}

bool FileAssetScope::allows(std::string_view path) const { return granted_file(path).has_value(); }

std::optional<std::string> FileAssetScope::granted_file(std::string_view path) const {
  const auto key = asset_scope_key(path);
  if (!key) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto it = allowed_.find(*key);
  if (it == allowed_.end() || forbidden_.contains(*key)) return std::nullopt;
  const auto same = it->second.find(std::string(path));
  return same != it->second.end() ? *same : *it->second.begin();
}

void FileAssetScope::refuse_grants(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(text);
}

std::optional<std::string> FileAssetScope::refusing() const {
  std::lock_guard lock(mutex_);
  return refusal_;
}

}  // namespace kova::platform::shell
