#pragma once
// What a request to the machine names that the machine does not read: a member with
// no field of its record behind it. The machine refuses such a request, naming the
// member, so a misplaced or mistyped member ({"load": 60} where a thread takes
// {"workload": {"load": 60}}) never passes silently as its default.
#include <string>
#include <vector>

#include "json/value.h"

namespace kova::platform::sim {

// The members of `given` that `read_back` (what was read from `given`, written again in
// full) lacks, as paths under `at` ("threads[0].load"). Where the two take different
// forms (a record given as a positional array), nothing below is compared.
std::vector<std::string> unread_members(const json::Value& given, const json::Value& read_back,
                                        const std::string& at = {});

// "unknown member \"a\"", "unknown members \"a\", \"b\"".
std::string unknown_members_message(const std::vector<std::string>& paths);

}  // namespace kova::platform::sim
