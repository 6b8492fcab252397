#pragma once
// The one stop a child run honours: its request's stop or the starter's ending,
// whichever comes first. A backend registers its own callback (end the child, wake
// its wait) on `token()` alone.
#include <stop_token>

namespace kova::platform {

class RunStop {
 public:
  RunStop(const std::stop_token& request, const std::stop_token& ending)
      : at_request_(request, Forward{&source_}), at_ending_(ending, Forward{&source_}) {}
  RunStop(const RunStop&) = delete;
  RunStop& operator=(const RunStop&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  bool requested() const { return source_.stop_requested(); }

 private:
  struct Forward {
    std::stop_source* to;
    void operator()() const noexcept { to->request_stop(); }
  };
  // Declared first: it outlives the callbacks that forward to it.
  std::stop_source source_;
  std::stop_callback<Forward> at_request_;
  std::stop_callback<Forward> at_ending_;
};

}  // namespace kova::platform
