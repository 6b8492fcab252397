/*
 * Decides whether a page's state report counts, remembering under a lock which page last called
 * itself current; a non-string page id counts as unnamed.
 */
#include "platform/shell/shown_page.h"

namespace kova::platform::shell {

bool ShownPage::take(const json::Value& body) {
  const json::Value* page = body.find("page");
  const std::string* id = page ? page->as_string() : nullptr;
  if (!id) return true;
  const json::Value* current = body.find("current");
  std::lock_guard lock(mutex_);
  if (current && current->as_bool() == true) {
    page_ = *id;
    return true;
  }
  return *id == page_;
}

}  // namespace kova::platform::shell
