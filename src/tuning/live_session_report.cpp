/*
 * Decodes the text by the field list in LiveSessionReport's json_record.
 */
#include "tuning/live_session_report.h"

namespace kova::tuning {

Result<LiveSessionReport> deserialize_live_session_report(std::string_view text) {
  return json::decode_text<LiveSessionReport>(text);
}

}  // namespace kova::tuning
