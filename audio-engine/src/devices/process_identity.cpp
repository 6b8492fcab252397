/*
 * Opens a process, reads its creation time and image path through that single handle, and closes
 * it before answering. Using one handle keeps both facts about the same process, even if its id is
 * reused meanwhile.
 */
#include "devices/process_identity.h"

#include "core/text.h"

namespace kova::audio {
namespace {

std::unexpected<EngineError> query_error(const char* code, const platform::SysError& error) {
  return engine_fail(code, platform::win32_hresult_text(error));
}

}  // namespace

EngineResult<ProcessIdentity> query_process_identity(platform::Processes& processes,
                                                     std::uint32_t process_id) {
  auto handle = processes.open_process(process_id, platform::kProcessQueryLimitedInformation);
  if (!handle) return query_error("process_query_denied", handle.error());
  // A zero handle is refused even when the open reported success.
  if (handle->value == 0) return query_error("process_query_denied", platform::sys_error(platform::win32::kInvalidHandle));
  // The lambda gathers the early returns, so the close below runs whichever query failed.
  const auto identity = [&]() -> EngineResult<ProcessIdentity> {
    auto times = processes.process_times(*handle);
    if (!times) return query_error("process_query_failed", times.error());
    auto image = processes.full_image_name(*handle, kImagePathUnits);
    if (!image) return query_error("process_path_unavailable", image.error());
    // Clamped, so a reported length above the limit cannot widen the view.
    const std::u16string_view units(image->data(), std::min(image->size(), kImagePathUnits));
    return ProcessIdentity{text::utf16_to_utf8(units), times->creation, process_id};
  }();
  (void)processes.close_handle(*handle);
  return identity;
}

}  // namespace kova::audio
