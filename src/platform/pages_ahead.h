#pragma once
// The pages of a block filled once from front to back (all the decoded samples of a
// source), made present by a helper thread a little ahead of the one writer that
// fills it: the first touch of fresh memory (the system zeroing each page, and on a
// virtual machine the host handing it out again) then runs beside the writer instead
// of in its way. Only a request: the helper never changes a byte of the block, it
// stays at most `kLeadBytes` ahead of the writer's position (a header that overstates
// a source's length commits no more than that), and where the system has no such
// request no helper starts and nothing changes.
#include <cstddef>
#include <memory>

namespace kova::platform {

class PagesAhead {
 public:
  static constexpr std::size_t kStepBytes = std::size_t{2} << 20;
  static constexpr std::size_t kLeadBytes = std::size_t{32} << 20;

  // Starts the helper on the `bytes` at `data`, which must stay mapped until the
  // helper is stopped.
  PagesAhead(void* data, std::size_t bytes);
  // Stops the helper and waits for it.
  ~PagesAhead();
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  // The writer has filled the first `bytes` of the block (called by the writer only;
  // cheap between steps).
  void reached(std::size_t bytes) {
    if (state_ && bytes >= tell_at_) tell(bytes);
  }

 private:
  struct State;
  void tell(std::size_t bytes);

  std::unique_ptr<State> state_;
  std::size_t tell_at_ = 0;
};

}  // namespace kova::platform
