// What varies between two runs of the same tests, masked, so that reports
// can be compared with a golden copy byte for byte (see FORMATS.md).
//
// Thread-safety: pure functions.
#pragma once

#include <string>

namespace quorbel::test_support {

// `report` with every run time replaced by X: the seconds of the pretty and
// terse "finished in N.NNs", of the json "exec_time": N and of the junit
// time="N" attributes, and the junit timestamp="..." of the run's start.
// Works on any mix of the formats.
[[nodiscard]] std::string mask_times(std::string report);

}  // namespace quorbel::test_support
