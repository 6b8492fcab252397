#include "tweaks/elevation.h"

namespace kova::tweaks {

Result<void> check_admin_rights(platform::Security& security) {
  auto token = security.open_current_process_token(platform::kTokenQuery);
  if (!token) return fail(kElevationUnknownPrefix + platform::win32_hresult_text(token.error()));
  auto elevated = security.token_is_elevated(*token);
  (void)security.close_token(*token);
  if (!elevated) return fail(kElevationUnknownPrefix + platform::win32_hresult_text(elevated.error()));
  if (*elevated == 0) return fail(kNotElevated);
  return {};
}

}  // namespace kova::tweaks
