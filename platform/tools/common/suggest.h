// suggest.h - the nearest known word to a mistyped one, for the admin
// commands' "unknown option --defualt; did you mean --default?".
//
// Threads: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vztools {

// Edit distance (insertions, deletions, substitutions) between a and b.
std::size_t editDistance(const std::string& a, const std::string& b);

// "; did you mean PREFIXWORD?" for the known word nearest to `given`, or ""
// when none is near enough to be what was meant. A known word that starts
// with `given` counts as near.
std::string didYouMean(const std::string& given, const std::vector<std::string>& known,
                       const std::string& prefix);

}  // namespace vztools
