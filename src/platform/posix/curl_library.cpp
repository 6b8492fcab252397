/*
 * Opens the library, fills a table of function pointers by symbol name, then calls global init
 * through that table. Each step needs the one before it, and the first failure returns at once, so
 * a caller gets either a full table or an error.
 */
#include "platform/posix/curl_library.h"

#include <string>
#include <utility>

#include "platform/posix/shared_library.h"

namespace kova::platform::posix {

Result<CurlFunctions> load_curl(const char* library) {
  // Built up front because every failure below starts with this text.
  const std::string step = std::string("HTTP 客户端不可用：无法加载 ") + library;
  auto opened = open_shared_library(library);
  if (!opened) return fail(step + ": " + opened.error().message);
  void* handle = *opened;
  std::string missing;
  // Resolves `name` into `slot`, keeping the loader's words of the first that is missing.
  const auto resolve = [&](void* from, const char* name, auto& slot) {
    // The auto& slot lets one lambda serve every function pointer type in the table.
    auto resolved = resolve_symbol(from, name, slot);
    if (!resolved) missing = std::move(resolved.error().message);
    return resolved.has_value();
  };
  CurlFunctions f{};
  // The && chain stops at the first failed lookup, so missing is written at most once and names
  // that symbol. A function added to the table needs its own line here, or its pointer stays null
  // from the value-initialization above.
  const bool complete = resolve(handle, "curl_global_init", f.global_init) &&
                        resolve(handle, "curl_easy_init", f.easy_init) &&
                        resolve(handle, "curl_easy_cleanup", f.easy_cleanup) &&
                        resolve(handle, "curl_easy_setopt", f.easy_setopt) &&
                        resolve(handle, "curl_easy_getinfo", f.easy_getinfo) &&
                        resolve(handle, "curl_easy_pause", f.easy_pause) &&
                        resolve(handle, "curl_easy_strerror", f.easy_strerror) &&
                        resolve(handle, "curl_multi_init", f.multi_init) &&
                        resolve(handle, "curl_multi_cleanup", f.multi_cleanup) &&
                        resolve(handle, "curl_multi_add_handle", f.multi_add_handle) &&
                        resolve(handle, "curl_multi_remove_handle", f.multi_remove_handle) &&
                        resolve(handle, "curl_multi_perform", f.multi_perform) &&
                        resolve(handle, "curl_multi_info_read", f.multi_info_read) &&
                        resolve(handle, "curl_multi_poll", f.multi_poll) &&
                        resolve(handle, "curl_slist_append", f.slist_append) &&
                        resolve(handle, "curl_slist_free_all", f.slist_free_all);
  if (!complete) return fail(step + ": " + missing);
  // Callable only now that the table is known to be complete.
  if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail(step + ": curl_global_init");
  return f;
}

}  // namespace kova::platform::posix
