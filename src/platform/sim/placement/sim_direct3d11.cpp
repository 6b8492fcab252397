#include "platform/sim/placement/sim_direct3d11.h"

#include <algorithm>

#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

constexpr std::uint32_t kFeatureLevel11_1 = 0xB100;
constexpr std::uint32_t kDxgiErrorUnsupported = 0x887A0004;
constexpr std::uint32_t kFormatB8G8R8A8Unorm = 87;
constexpr std::uint32_t kFormatR16G16B16A16Float = 10;
// A trace gets the presents a quarter of a second at a time (FILETIME units).
constexpr std::uint64_t kFlushInterval = 2'500'000;
// A process keeps the last minute or so of its presents; the machine keeps the logs
// of its last few presenting processes.
constexpr std::size_t kKeptPresents = 8192;
constexpr std::size_t kKeptLogs = 8;

bool flip_model(std::uint32_t effect) {
  return effect == kDxgiSwapEffectFlipSequential || effect == kDxgiSwapEffectFlipDiscard;
}

// What CreateSwapChain refuses with DXGI_ERROR_INVALID_CALL.
bool acceptable(const SwapChainDescription& d) {
  if (d.buffer_count == 0 || d.buffer_count > 16) return false;
  // The older effects are accepted with any format and sampling; only the flip model has the
  // stricter rules below.
  if (!flip_model(d.swap_effect)) return d.swap_effect == kDxgiSwapEffectDiscard || d.swap_effect == 1;
  const bool format = d.format == kDxgiFormatR8G8B8A8Unorm || d.format == kFormatB8G8R8A8Unorm ||
                      d.format == kFormatR16G16B16A16Float;
  // A flip-model chain needs at least two buffers and no multisampling, so one buffer or a sample
  // count of 4 is refused.
  return d.buffer_count >= 2 && d.sample_count == 1 && d.sample_quality == 0 && format;
}

class SimRenderTargetView final : public RenderTargetView {};
class SimSwapChainBuffer final : public SwapChainBuffer {};

class SimGraphicsDevice final : public GraphicsDevice {
 public:
  std::uint32_t create_render_target_view(SwapChainBuffer&, std::unique_ptr<RenderTargetView>& view) override {
    view = std::make_unique<SimRenderTargetView>();
    return kHresultOk;
  }
};

class SimGraphicsContext final : public GraphicsContext {
 public:
  void clear_render_target_view(RenderTargetView&, const std::array<float, 4>&) override {}
};

class SimSwapChain final : public SwapChain {
 public:
  SimSwapChain(SimRunningProcess& self, SimNativeWindows& windows, std::shared_ptr<SimPresentRecorder> recorder,
               SwapChainDescription description)
      : self_(self), windows_(windows), recorder_(std::move(recorder)), description_(description) {
    // Paired with the release in the destructor. The count of live chains decides when the log
    // closes, so each chain must report both exactly once.
    recorder_->swap_chain_made();
  }
  ~SimSwapChain() override { recorder_->swap_chain_released(); }

  // A flip-discard chain lends out its current buffer only.
  std::uint32_t buffer(std::uint32_t index, std::unique_ptr<SwapChainBuffer>& buffer) override {
    // A three-buffer sequential chain lends out indexes 0 to 2, while either discard effect
    // accepts index 0 alone.
    const bool allowed = description_.swap_effect == kDxgiSwapEffectFlipDiscard ||
                                 description_.swap_effect == kDxgiSwapEffectDiscard
                             ? index == 0
                             : index < description_.buffer_count;
    if (!allowed) return kDxgiErrorInvalidCall;
    buffer = std::make_unique<SimSwapChainBuffer>();
    return kHresultOk;
  }

  // A removed device stays removed.
  std::uint32_t present(std::uint32_t sync_interval, std::uint32_t) override {
    // Tested before the fault, so a device once removed keeps failing even after the fault is
    // lifted. Other fault codes are returned without being remembered.
    if (removed_) return removed_;
    if (auto code = self_.machine().faults().check("IDXGISwapChain::Present")) {
      if (*code == kDxgiErrorDeviceRemoved) removed_ = *code;
      return *code;
    }
    // Ownership is tested on each present because the window may be gone since the chain was made.
    // A refused present is not recorded.
    if (sync_interval > 4 || !windows_.owns(description_.output_window)) return kDxgiErrorInvalidCall;
    recorder_->presented();
    return kHresultOk;
  }

 private:
  SimRunningProcess& self_;
  SimNativeWindows& windows_;
  std::shared_ptr<SimPresentRecorder> recorder_;
  SwapChainDescription description_;
  std::uint32_t removed_ = 0;
};

}  // namespace

void SimPresentRecorder::swap_chain_made() {
  std::lock_guard lock(mutex_);
  ++live_swap_chains_;
}

void SimPresentRecorder::presented() {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = self_.now();
  pending_.push_back(now);
  // Flushing happens only on a present or on the last release, so times can wait in the pending
  // list while the process is idle. At 60 presents a second, a batch holds about 15.
  if (now - last_flush_ >= kFlushInterval) flush(false);
}

void SimPresentRecorder::swap_chain_released() {
  std::lock_guard lock(mutex_);
  // With two chains alive, releasing one leaves the log open; the second release writes the
  // remaining times and closes it.
  if (--live_swap_chains_ == 0) flush(true);
}

// Under the recorder's lock.
void SimPresentRecorder::flush(bool close) {
  const std::uint32_t pid = self_.pid();
  const std::uint64_t now = self_.now();
  // Looked up once and then reused, so later flushes go to the same log. It is 0 if the process is
  // not found running.
  if (!creation_)
    creation_ = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) {
      const SimProcess* own = find_running(s, pid, now);
      return own ? own->creation_filetime : 0;
    });
  const std::uint64_t creation = *creation_;
  self_.machine().mutate(MachineArea::graphics, [&](MachineState& s) {
    // The creation time keeps a new process with a reused pid from adding to its predecessor's
    // log.
    auto log = std::ranges::find_if(s.present_logs, [&](const SimPresentLog& l) {
      return l.pid == pid && l.creation_filetime == creation;
    });
    if (log == s.present_logs.end()) {
      // New logs go to the end, so the first is the one created longest ago. Dropping it before
      // adding keeps the total at eight.
      if (s.present_logs.size() >= kKeptLogs) s.present_logs.erase(s.present_logs.begin());
      s.present_logs.push_back(SimPresentLog{pid, creation, {}, 0, false});
      // Adding to the vector may move its elements, so the iterator has to be taken again.
      log = s.present_logs.end() - 1;
    }
    log->presents.insert(log->presents.end(), pending_.begin(), pending_.end());
    // The oldest times go first: 8,190 kept plus 15 new make 8,205, so the first 13 are removed.
    if (log->presents.size() > kKeptPresents)
      log->presents.erase(log->presents.begin(),
                          log->presents.end() - static_cast<std::ptrdiff_t>(kKeptPresents));
    log->through_filetime = now;
    // Written on each flush, so a log closed earlier opens again if the process makes a new chain
    // and presents.
    log->closed = close;
  });
  // Cleared only after the times were copied into the log, so none is lost or written twice.
  pending_.clear();
  last_flush_ = now;
}

// Refusals come in a fixed order: fault, driver type, missing adapter, window ownership, then the
// description. Each returns before any object is made, so a failed call hands out no device,
// context or swap chain.
DeviceAndSwapChain SimDirect3D11::create_device_and_swap_chain(const DeviceCreation& creation) {
  if (auto code = self_.machine().faults().check("D3D11CreateDeviceAndSwapChain")) return {*code};
  if (creation.driver_type != kD3dDriverTypeHardware) return {kDxgiErrorUnsupported};
  const bool adapter =
      self_.machine().with_state(MachineArea::graphics, [](const MachineState& s) { return s.gpu.present; });
  if (!adapter) return {kDxgiErrorUnsupported};
  const SwapChainDescription& d = creation.swap_chain;
  if (!windows_.owns(d.output_window)) return {kDxgiErrorInvalidCall};
  if (!acceptable(d)) return {kDxgiErrorInvalidCall};
  DeviceAndSwapChain made;
  made.hresult = kHresultOk;
  made.device = std::make_unique<SimGraphicsDevice>();
  made.context = std::make_unique<SimGraphicsContext>();
  // Each chain gets the same recorder, so presents from several chains of the process end up in
  // one log.
  made.swap_chain = std::make_unique<SimSwapChain>(self_, windows_, recorder_, d);
  made.feature_level = kFeatureLevel11_1;
  return made;
}

}  // namespace kova::platform::sim
