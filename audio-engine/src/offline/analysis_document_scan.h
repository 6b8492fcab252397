#pragma once
// The analysis document in the form this system writes it, read in one pass without
// the general reader's value tree: every field in its written order, strings of plain
// printable ASCII, integers as plain digits, the two reals with a fraction or an
// exponent. Any other text, valid or not, gives nothing and the general reader answers
// instead, so a document reads the same either way and a faulty one keeps its error.
#include <optional>
#include <string_view>

#include "offline/analysis_result.h"

namespace kova::audio {

std::optional<AnalysisResult> scan_written_analysis_document(std::string_view text);

}  // namespace kova::audio
