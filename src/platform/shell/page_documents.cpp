#include "platform/shell/page_documents.h"

namespace kova::platform::shell {
namespace {

// A page's ids are 32 hex digits; the bound keeps what a page can make us hold small.
constexpr std::size_t kLongestId = 64;
constexpr std::size_t kMostDocuments = 256;

}  // namespace

std::string PageDocuments::id_of(std::string_view given) {
  return given.size() <= kLongestId ? std::string(given) : std::string();
}

WindowReport PageDocuments::report(const json::Value& body) {
  const json::Value* visible_value = body.find("visible");
  const json::Value* minimized_value = body.find("minimized");
  const std::optional<bool> visible = visible_value ? visible_value->as_bool() : std::nullopt;
  const std::optional<bool> minimized = minimized_value ? minimized_value->as_bool() : std::nullopt;
  const json::Value* page = body.find("page");
  const std::string* named = page ? page->as_string() : nullptr;
  if (!named) return {visible, minimized};
  const std::string id = id_of(*named);
  std::lock_guard lock(mutex_);
  auto at = documents_.find(id);
  if (at == documents_.end()) at = add_locked(id);
  if (visible) at->second.gone = !*visible;
  if (minimized) at->second.hidden = *minimized;
  WindowReport window = window_locked(id);
  // With nothing shown the window is hidden; a document's last word on it (a closing
  // tab's hiding may arrive after its going) still says whether it was minimised.
  if (window.visible == false) window.minimized = minimized;
  return window;
}

PageDocuments::Documents::iterator PageDocuments::add_locked(const std::string& id) {
  // Past the cap, a document without a stream makes room, one that went first.
  if (documents_.size() >= kMostDocuments) {
    auto drop = documents_.end();
    for (auto it = documents_.begin(); it != documents_.end(); ++it) {
      if (it->second.streams > 0) continue;
      if (drop == documents_.end() || (it->second.gone && !drop->second.gone)) drop = it;
    }
    if (drop != documents_.end()) documents_.erase(drop);
  }
  return documents_.emplace(id, Document{}).first;
}

void PageDocuments::stream_opened(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto at = documents_.find(id);
  if (at == documents_.end()) at = add_locked(id);
  ++at->second.streams;
}

void PageDocuments::stream_ended(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto at = documents_.find(id);
  if (at == documents_.end()) return;
  if (at->second.streams > 0) --at->second.streams;
}

bool PageDocuments::open() const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, document] : documents_)
    if (!document.gone && document.streams > 0) return true;
  return false;
}

WindowReport PageDocuments::window_locked(const std::string& reporter) const {
  bool shown = false;
  bool all_hidden = true;
  for (const auto& [id, document] : documents_) {
    if (document.gone || (document.streams == 0 && id != reporter)) continue;
    shown = true;
    all_hidden = all_hidden && document.hidden;
  }
  if (!shown) return {false, std::nullopt};
  return {true, all_hidden};
}

}  // namespace kova::platform::shell
