#include "platform/pages_ahead.h"

namespace kova::platform {

struct PagesAhead::State {};

// Windows has no request that makes fresh private pages present without writing
// them, and a helper that wrote them would race the writer: the writer takes each
// page's first touch itself, as it would without the helper.
PagesAhead::PagesAhead(void*, std::size_t) {}
PagesAhead::~PagesAhead() = default;
void PagesAhead::tell(std::size_t) {}

}  // namespace kova::platform
