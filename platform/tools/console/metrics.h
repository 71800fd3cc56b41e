// metrics.h - the Prometheus text exposition (format 0.0.4) of a snapshot of
// the platform root: one family per fact, counters named *_total, times in
// seconds, every series labelled by its queue manager (qmgr) and, where it
// has one, its queue, channel or program.
//
// Threads: a plain function of its argument.
#pragma once

#include <string>

#include "console_facts.h"

namespace vzconsole {

// The exposition of `s`; scrapeSeconds, when not negative, is reported as
// the time the snapshot took to read.
std::string metricsText(const Snapshot& s, double scrapeSeconds = -1);

// A label value with backslash, double quote and line feed escaped.
std::string labelValue(const std::string& v);

}  // namespace vzconsole
