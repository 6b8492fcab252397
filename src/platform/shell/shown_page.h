#pragma once
// On the loopback shell the window is a browser page, and several may be open: a
// second tab, or a reload whose old page still reports its own hiding. The window
// follows the page that last connected or was shown. A report that says so
// ("current": true) makes its page that one; a report of any other page is dropped;
// a report that names no page is taken.
#include <mutex>
#include <string>

#include "json/value.h"

namespace kova::platform::shell {

class ShownPage {
 public:
  // Whether the window takes the state report `body` (a JSON object).
  bool take(const json::Value& body);

 private:
  std::mutex mutex_;
  std::string page_;
};

}  // namespace kova::platform::shell
