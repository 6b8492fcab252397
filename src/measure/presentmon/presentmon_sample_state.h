#pragma once
// One PresentMon measurement at a time: the flag the frame sampling, the conformance
// check and the long-frame diagnostic share.
#include <atomic>
#include <memory>

namespace kova::measure {

inline constexpr const char* kPresentMonSampleBusy = "已有帧性能采样正在进行，请等待其结束";

struct PresentMonSampleState {
  std::shared_ptr<std::atomic<bool>> in_progress = std::make_shared<std::atomic<bool>>(false);
};

// Holds the flag from a successful claim until it is dropped, on every path.
class PresentMonSampleClaim {
 public:
  // nullopt-like: `held()` is false when another measurement holds the flag.
  explicit PresentMonSampleClaim(const PresentMonSampleState& state) : flag_(state.in_progress) {
    bool expected = false;
    held_ = flag_->compare_exchange_strong(expected, true);
  }
  ~PresentMonSampleClaim() {
    if (held_) flag_->store(false);
  }
  PresentMonSampleClaim(const PresentMonSampleClaim&) = delete;
  PresentMonSampleClaim& operator=(const PresentMonSampleClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  bool held_ = false;
};

}  // namespace kova::measure
