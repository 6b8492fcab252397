#pragma once
// A retired command still reads its inputs, in its listed order, exactly as a live
// one would: the first that fails answers. Only then does the paused message answer.
// Nothing else is read, started or changed.
#include "app/command_inputs.h"
#include "core/result.h"
#include "json/value.h"
#include "tuning/paused_message.h"

namespace kova::ipc {

// retired_after<std::uint64_t, std::uint64_t>(in, "durationMs", "intervalMs")
template <class... Types, class... Keys>
Result<json::Value> retired_after(app::CommandInputs& in, Keys... keys) {
  static_assert(sizeof...(Types) == sizeof...(Keys));
  Result<void> read;
  [[maybe_unused]] auto read_one = [&]<class T>(const char* key) {
    if (!read) return;
    if (auto value = in.required<T>(key); !value) read = std::unexpected(value.error());
  };
  (read_one.template operator()<Types>(keys), ...);
  if (!read) return std::unexpected(read.error());
  return fail(tuning::kHardwareTuningPaused);
}

}  // namespace kova::ipc
