#pragma once
// The page side of the command bridge: the script that gives every page of the
// desktop application `window.__KOVA_SHELL__`, and where it goes into a page.
#include <string>
#include <string_view>

namespace kova::platform::shell {

// Where the host serves the script and the bridge's endpoints.
inline constexpr std::string_view kBridgeScriptPath = "/__bridge/bridge.js";

// The script itself (static: it reads the launch token from the page at call time).
std::string_view bridge_script();

// The page with the token's <meta> first in <head>, then the bridge's script tag, so
// the bridge finds the token and exists before any page script runs; an empty token
// gives an empty <meta> (the page keeps its own, or needs none). A page without <head>
// gets them after <!doctype> and <html> (never before the doctype: that would switch
// the page to quirks mode).
std::string inject_bridge(std::string_view html, std::string_view token);

}  // namespace kova::platform::shell
