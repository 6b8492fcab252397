#pragma once
// libcurl, loaded when the first outside request starts: a process that never makes
// one (every tool mode, most desktop sessions) never maps libcurl and the TLS,
// Kerberos and LDAP libraries it pulls in. Only its types and constants come from the
// header; every call goes through the table below.
#include <curl/curl.h>

#include "core/result.h"

namespace kova::platform::posix {

// The libcurl functions the HTTP client calls.
struct CurlFunctions {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_pause)(CURL*, int);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Maps `library` (a file name the dynamic loader looks up, or a path), resolves the
// functions and runs libcurl's global init. The library stays loaded for the life of
// the process. Fails when the library is missing or lacks one of the functions.
Result<CurlFunctions> load_curl(const char* library);

}  // namespace kova::platform::posix
