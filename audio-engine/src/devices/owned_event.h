#pragma once
// A stream event the engine made (CreateEventW), closed when its owner goes; a close
// that fails is ignored, as nothing could be done about it.
#include <utility>

#include "platform/waits.h"

namespace kova::audio {

class OwnedEvent {
 public:
  OwnedEvent() = default;
  OwnedEvent(platform::Waits& waits, platform::EventHandle handle) : waits_(&waits), handle_(handle) {}
  OwnedEvent(OwnedEvent&& other) noexcept
      : waits_(other.waits_), handle_(std::exchange(other.handle_, platform::EventHandle{0})) {}
  OwnedEvent& operator=(OwnedEvent&& other) noexcept {
    if (this != &other) {
      close();
      waits_ = other.waits_;
      handle_ = std::exchange(other.handle_, platform::EventHandle{0});
    }
    return *this;
  }
  ~OwnedEvent() { close(); }

  platform::EventHandle get() const { return handle_; }
  void close() {
    if (waits_ && handle_) (void)waits_->close_handle(handle_);
    handle_ = 0;
  }

 private:
  platform::Waits* waits_ = nullptr;
  platform::EventHandle handle_ = 0;
};

}  // namespace kova::audio
