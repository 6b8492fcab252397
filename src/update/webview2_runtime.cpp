#include "update/webview2_runtime.h"

#include <charconv>
#include <vector>

#include "core/text.h"
#include "platform/paths.h"

namespace kova::update {
namespace {

constexpr std::string_view kFixedRuntimePrefix = "Microsoft.WebView2.FixedVersionRuntime.";
// Symbolic links and junctions carry the name-surrogate bit in their reparse tag.
constexpr std::uint32_t kNameSurrogateTag = 0x20000000;

bool is_version_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string_view> version_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_version_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_version_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool is_runtime_version(std::string_view word) {
  int parts = 0;
  bool any_nonzero = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = word.find('.', start);
    const std::string_view part = word.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint32_t value = 0;
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) return false;
    any_nonzero |= value != 0;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4 && any_nonzero;
}

bool is_channel_word(std::string_view word) {
  const std::string lower = text::ascii_lower(word);
  return lower == "beta" || lower == "canary" || lower == "dev";
}

enum class EntryKind { folder, file, other };

// The entry itself, links and junctions not followed.
EntryKind runtime_entry_kind(platform::FileSystem& files, const std::string& path) {
  auto attributes = files.attributes_no_follow(path);
  if (!attributes) return EntryKind::other;
  if (attributes->is_reparse_point() && (attributes->reparse_tag & kNameSurrogateTag)) return EntryKind::other;
  return attributes->is_directory() ? EntryKind::folder : EntryKind::file;
}

std::optional<std::string> fixed_runtime_folder(const WebView2Probe& probe, const std::string& component_folder) {
  const std::string root = platform::paths::join(platform::paths::join(component_folder, "runtime"), "webview2");
  if (runtime_entry_kind(probe.files, root) != EntryKind::folder) return std::nullopt;
  auto entries = probe.directories.list(root);
  if (!entries) return std::nullopt;
  std::optional<std::string> found;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.name.size() <= kFixedRuntimePrefix.size() || !entry.name.starts_with(kFixedRuntimePrefix)) continue;
    const std::string folder = platform::paths::join(root, entry.name);
    if (runtime_entry_kind(probe.files, folder) != EntryKind::folder) continue;
    if (runtime_entry_kind(probe.files, platform::paths::join(folder, "msedgewebview2.exe")) != EntryKind::file) continue;
    if (found) return std::nullopt;  // two runtimes: neither is taken
    found = folder;
  }
  return found;
}

}  // namespace

std::optional<std::string> probe_webview2_version(platform::WebView2Loader& loader,
                                                  const std::optional<std::string>& folder) {
  auto version = loader.available_version(folder);
  if (!version) return std::nullopt;
  std::string_view trimmed = *version;
  while (!trimmed.empty() && is_version_space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_version_space(trimmed.back())) trimmed.remove_suffix(1);
  const auto words = version_words(trimmed);
  if (words.empty() || words.size() > 2 || !is_runtime_version(words[0])) return std::nullopt;
  if (words.size() == 2 && !is_channel_word(words[1])) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> webview2_runtime_status(const WebView2Probe& probe, const std::string& component_folder) {
  if (auto installed = probe_webview2_version(probe.loader, std::nullopt)) return installed;
  auto folder = fixed_runtime_folder(probe, component_folder);
  if (!folder) return std::nullopt;
  return probe_webview2_version(probe.loader, folder);
}

WebView2RuntimeStatus refresh_webview2_runtime_status(const WebView2Probe& probe, LivePlayerState& state,
                                                      const std::string& component_folder) {
  const auto version = webview2_runtime_status(probe, component_folder);
  std::lock_guard lock(state.runtime_mutex);
  WebView2RuntimeStatus& status = state.runtime;
  status.installed = version.has_value();
  status.version = version;
  if (!state.task_running.load() && version) {
    status.phase = "ready";
    status.can_install = false;
    status.message = kWebView2ReadyMessage;
  } else if (!version && status.phase == "ready") {
    status = WebView2RuntimeStatus{};
  }
  return status;
}

}  // namespace kova::update
