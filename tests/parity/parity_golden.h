#pragma once
// The outputs both builds must give for the same inputs, kept in one checked-in file
// (tests/fixtures/parity/expected.txt, one "<name>\t<value>" line per output): the
// Linux suite and the Windows build's run under Wine compare against the same lines,
// so the two agree with each other byte for byte. KOVA_UPDATE_GOLDEN=1 rewrites the
// lines (and the media inputs) from the Linux build after an intended change.
#include <string>
#include <string_view>

namespace kova::parity {

// The folder of the inputs and of expected.txt on the machine the test runs on.
std::string fixture_folder();
std::string read_fixture(std::string_view name);

// True while the golden file is being rewritten.
bool updating_golden();

// Compares `actual` with the line named `name` (or, while updating, writes it);
// line ends and backslashes in it are kept as escapes.
void expect_golden(const std::string& name, const std::string& actual);

}  // namespace kova::parity
