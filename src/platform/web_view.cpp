/*
 * Formats a COM failure by handing its HRESULT and message to hresult_text.
 */
#include "platform/web_view.h"

#include "platform/sys_error.h"

namespace kova::platform {

std::string com_error_text(const ComError& error) {
  return hresult_text(error.hresult, error.message);
}

}  // namespace kova::platform
