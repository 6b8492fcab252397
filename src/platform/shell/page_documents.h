#pragma once
// On the loopback shell the window is a browser page, and several documents of it may
// be open at once: a second window, a tab, a reload whose old document still reports
// its own hiding. Each document names itself (an id of its own) on its event stream
// and in its state reports. A browser that was killed, crashed or never loaded the page
// says nothing, but its documents' streams end with it; so a document counts while it
// holds an event stream and has not said it went (and, when it reports, while it
// reconnects). The window is shown while any document counts, minimised only while
// every one that counts is hidden, and the page is open while one holds a stream.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kova::platform::shell {

// What the window takes from a report: each field when it changes nothing, nullopt.
struct WindowReport {
  std::optional<bool> visible;
  std::optional<bool> minimized;
};

class PageDocuments {
 public:
  // A document's id as it came (a header or a report's "page"): ids that are too long
  // or not text count as the one unnamed document.
  static std::string id_of(std::string_view given);

  // The state report `body` (a JSON object) of the document it names: what the window
  // becomes. A report that names no document is taken as it stands.
  WindowReport report(const json::Value& body);
  void stream_opened(const std::string& id);
  void stream_ended(const std::string& id);
  // A document that has not said it went holds an event stream.
  bool open() const;

 private:
  struct Document {
    // It said it went (closed, reloading, put away in the history). Kept, so that
    // what it still says on its way out is its own.
    bool gone = false;
    // Shown, but its tab or window is hidden.
    bool hidden = false;
    int streams = 0;
  };
  using Documents = std::map<std::string, Document>;
  WindowReport window_locked(const std::string& reporter) const;
  Documents::iterator add_locked(const std::string& id);

  mutable std::mutex mutex_;
  Documents documents_;
};

}  // namespace kova::platform::shell
