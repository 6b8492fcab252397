/*
 * Finds out whether a usable WebView2 runtime exists and which version it is. The loader is asked
 * for an installed runtime first; only when that gives no valid version is a fixed-version folder
 * searched for below the component folder, and the loader then judges that folder too. "None
 * found" and "could not look" stay separate results until the refresh folds them into the shown
 * status. That status is shared, and is changed here only under its mutex.
 */
#include "update/webview2_runtime.h"

#include <charconv>
#include <vector>

#include "core/text.h"
#include "platform/paths.h"
#include "storage/presence.h"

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
    // Digits alone may still overflow: 4294967296 is one above the largest value and is refused.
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

enum class EntryKind { missing, folder, file, other };

// The entry itself, links and junctions not followed. A look that fails is its error,
// never "missing": the runtime may be there.
Result<EntryKind> runtime_entry_kind(platform::FileSystem& files, const std::string& path) {
  auto attributes = files.attributes_no_follow(path);
  if (!attributes) {
    if (platform::is_not_found(attributes.error())) return EntryKind::missing;
    return fail(std::string(kWebView2LookFailed) + path + "：" + platform::os_error_text(attributes.error()));
  }
  // Links only, not every reparse point: a junction's tag 0xA0000003 has the bit and gives other,
  // while a tag without it is judged as the plain folder or file it stands for.
  if (attributes->is_reparse_point() && (attributes->reparse_tag & kNameSurrogateTag)) return EntryKind::other;
  return attributes->is_directory() ? EntryKind::folder : EntryKind::file;
}

// Empty when there is no candidate or more than one; an error as soon as a look fails, since an
// unseen entry could be the runtime or a second one.
Result<std::optional<std::string>> fixed_runtime_folder(const WebView2Probe& probe,
                                                        const std::string& component_folder) {
  using Found = std::optional<std::string>;
  const std::string root = platform::paths::join(platform::paths::join(component_folder, "runtime"), "webview2");
  auto root_kind = runtime_entry_kind(probe.files, root);
  if (!root_kind) return std::unexpected(root_kind.error());
  if (*root_kind != EntryKind::folder) return Found{};
  auto entries = storage::list_if_present(probe.directories, root);
  if (!entries) return fail(std::string(kWebView2LookFailed) + root + "：" + platform::os_error_text(entries.error()));
  if (!*entries) return Found{};
  Found found;
  bool several = false;
  for (const platform::DirectoryEntry& entry : **entries) {
    if (entry.name.size() <= kFixedRuntimePrefix.size() || !entry.name.starts_with(kFixedRuntimePrefix)) continue;
    const std::string folder = platform::paths::join(root, entry.name);
    auto folder_kind = runtime_entry_kind(probe.files, folder);
    if (!folder_kind) return std::unexpected(folder_kind.error());
    if (*folder_kind != EntryKind::folder) continue;
    // A folder counts only with the browser program in it, so an empty one is passed over and does
    // not make a second.
    auto browser_kind = runtime_entry_kind(probe.files, platform::paths::join(folder, "msedgewebview2.exe"));
    if (!browser_kind) return std::unexpected(browser_kind.error());
    if (*browser_kind != EntryKind::file) continue;
    // Must come before found is overwritten: the first hit leaves several false, the second sees
    // the first and sets it.
    several |= found.has_value();
    found = folder;
  }
  // Two runtimes: neither is taken.
  if (several) return Found{};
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
  // One version and at most one channel word: "120.0.2210.91 beta" passes, "120.0.2210.91 stable"
  // does not.
  if (words.empty() || words.size() > 2 || !is_runtime_version(words[0])) return std::nullopt;
  if (words.size() == 2 && !is_channel_word(words[1])) return std::nullopt;
  return std::string(trimmed);
}

Result<std::optional<std::string>> webview2_runtime_status(const WebView2Probe& probe,
                                                           const std::string& component_folder) {
  if (auto installed = probe_webview2_version(probe.loader, std::nullopt)) return installed;
  auto folder = fixed_runtime_folder(probe, component_folder);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return std::optional<std::string>{};
  // A folder the loader names no usable version for ends as none, not as an error.
  return probe_webview2_version(probe.loader, *folder);
}

WebView2RuntimeStatus refresh_webview2_runtime_status(const WebView2Probe& probe, LivePlayerState& state,
                                                      const std::string& component_folder) {
  // The disk and the loader are asked before the lock is taken, so other users of the status do
  // not wait for them.
  const auto detected = webview2_runtime_status(probe, component_folder);
  // A failed look counts as no version here; detected keeps the error for the message below.
  const std::optional<std::string> version = detected.value_or(std::nullopt);
  std::lock_guard lock(state.runtime_mutex);
  WebView2RuntimeStatus& status = state.runtime;
  status.installed = version.has_value();
  status.version = version;
  // When a version is found while a task runs, installed and version are updated, but phase and
  // message stay the task's own.
  if (!state.task_running.load() && version) {
    status.phase = "ready";
    status.can_install = false;
    status.message = kWebView2ReadyMessage;
  } else if (!version && (status.phase == "ready" || status.phase == "missing")) {
    // "missing" holds nothing but its message, which a failed look may have replaced.
    status = WebView2RuntimeStatus{};
  }
  // Shown only: a runtime that could not be looked for is not found, and the message
  // says why (a running task keeps its own).
  if (!detected && !state.task_running.load()) status.message = detected.error().message;
  return status;
}

}  // namespace kova::update
