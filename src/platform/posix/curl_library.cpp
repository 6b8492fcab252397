#include "platform/posix/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace kova::platform::posix {
namespace {

// Resolves `name` into `slot` (typed as the function it names).
template <class Function>
bool resolve(void* handle, const char* name, Function& slot) {
  void* symbol = ::dlsym(handle, name);
  slot = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

std::string loader_text() {
  const char* text = ::dlerror();
  return text ? text : "";
}

}  // namespace

Result<CurlFunctions> load_curl(const char* library) {
  const std::string step = std::string("HTTP 客户端不可用：无法加载 ") + library;
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(step + ": " + loader_text());
  CurlFunctions f{};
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
  if (!complete) {
    std::string missing = loader_text();
    ::dlclose(handle);
    return fail(step + ": " + missing);
  }
  if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    ::dlclose(handle);
    return fail(step + ": curl_global_init");
  }
  return f;
}

}  // namespace kova::platform::posix
