#include "tuning/live_session_capture.h"

namespace kova::tuning {

Result<baseline::BaselineCapture> capture_of_live_session_report(std::string_view) {
  return fail("实时报告格式尚未在此版本中提供");
}

}  // namespace kova::tuning
