// suggest.cpp - nearest-word suggestions for the admin commands.
#include "suggest.h"

#include <algorithm>

namespace vztools {

// Finds the known word nearest to a typed one: didYouMean scores the candidates with editDistance,
// which keeps a single row of the distance table, and the first of equally near words wins.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before the overwrite; the next column needs it as its diagonal.
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string didYouMean(const std::string& given, const std::vector<std::string>& known,
                       const std::string& prefix) {
  // Near enough: about one edit in three characters, at least two.
  std::string best;
  // One above the limit because the comparison is strict: 12 characters allow 4 edits, so this
  // starts at 5.
  std::size_t bestDistance = std::max<std::size_t>(2, given.size() / 3) + 1;
  for (const auto& k : known) {
    std::size_t d = editDistance(given, k);
    if (!given.empty() && k.rfind(given, 0) == 0) d = std::min<std::size_t>(d, 1);
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best.empty() ? "" : "; did you mean " + prefix + best + "?";
}

}  // namespace vztools
