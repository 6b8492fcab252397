#pragma once
// A download's GET in the one request form every client sends: it follows redirects and
// takes any scheme the client speaks, as downloads always have.
#include "platform/http.h"

namespace kova::platform {

inline HttpRequest download_request(const HttpGet& get) {
  HttpRequest request;
  request.url = get.url;
  request.user_agent = get.user_agent;
  request.connect_timeout = get.connect_timeout;
  request.total_timeout = get.total_timeout;
  request.follow_redirects = true;
  request.https_only = false;
  request.stop = get.stop;
  return request;
}

}  // namespace kova::platform
