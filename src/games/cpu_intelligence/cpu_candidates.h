#pragma once
// Candidate CPU selections for games built from the topology alone, and the
// recommendation that a calibration makes of the first one.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "games/cpu_intelligence/cpu_records.h"
#include "games/cpu_sets/cpu_set_topology.h"

namespace kova::games {

// How many of `c` ascending ids stay in a candidate on `n` available CPU Sets: the
// system keeps one, or a quarter from 8 on, but a candidate keeps at least two.
std::size_t cpu_candidate_keep_count(std::size_t c, std::size_t n);

CpuCandidate make_cpu_candidate(std::string id, std::string label, std::string description,
                                std::vector<std::uint32_t> cpu_set_ids, const std::vector<CpuSetInfo>& available,
                                std::vector<std::string> reasons);

// The CPU Sets whose allocated flag is false, in topology order.
std::vector<CpuSetInfo> available_cpu_sets(const std::vector<CpuSetInfo>& cpu_sets);

// "performance", then "llc-domain" and "physical-core" when they differ from the
// earlier ones; none on fewer than 3 available CPU Sets.
std::vector<CpuCandidate> build_cpu_candidates(const CpuSetTopology& topology);

// Every measured, unallocated CPU Set of the fastest measured class that is not
// severe, scores at least 170 points and is not at risk; ascending. When those touch
// every physical core, the core they score lowest on goes back to the system.
std::vector<std::uint32_t> default_cpu_selection(const std::vector<CpuQuality>& cores,
                                                 const std::set<std::uint32_t>& risk);

// Rewrites the first candidate into the recommendation; answers its id, or "" when
// there is no candidate.
std::string recommend_cpu_candidate(std::vector<CpuCandidate>& candidates, const std::vector<CpuQuality>& cores,
                                    const std::set<std::uint32_t>& risk, const std::vector<CpuSetInfo>& available,
                                    const std::vector<std::string>& failures);

}  // namespace kova::games
