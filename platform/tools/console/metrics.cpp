// metrics.cpp - the Prometheus exposition of a snapshot (see metrics.h).
#include "metrics.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace vzconsole {

namespace {

// One metric family: its samples are written together, after its HELP and
// TYPE lines, as the format asks.
class Family {
 public:
  // The header goes out on construction, so a family without samples still shows its HELP and TYPE
  // lines. Since families append to one shared string, the samples of one must be finished before
  // the next is constructed, or they would land under the wrong header.
  Family(std::string& out, const char* name, const char* type, const char* help)
      : out_(out), name_(name) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }
  // labels: name="value" pairs, already escaped, joined by commas.
  void sample(const std::string& labels, double value) {
    // Without labels the braces are left out too, giving a line such as "name 0.25".
    out_ += name_;
    if (!labels.empty()) {
      out_ += '{';
      out_ += labels;
      out_ += '}';
    }
    out_ += ' ';
    // Forty bytes cover both formats: a whole number below 1e15 takes at most 16 characters with
    // its sign, and %.17g at most 24.
    char b[40];
    // NaN is tested first because it fails the comparisons below and printf would spell it in its
    // own way. Whole numbers below 1e15 print as plain digits, so 1500000 stays "1500000";
    // anything else gets 17 significant digits, enough to read back the same double.
    if (std::isnan(value)) std::snprintf(b, sizeof b, "NaN");
    else if (value == std::floor(value) && std::fabs(value) < 1e15)
      std::snprintf(b, sizeof b, "%.0f", value);
    else std::snprintf(b, sizeof b, "%.17g", value);
    out_ += b;
    // The format wants each line ended by a line feed, the last one of the text included.
    out_ += '\n';
  }

 private:
  // Not owned: the string must outlive the family, and its owner may append to it only between
  // samples.
  std::string& out_;
  // The pointer is kept, not the text, so the name must outlive the family; the callers here pass
  // string literals, directly or through their tables.
  const char* name_;
};

// Only the value is escaped. The name is written as it stands and must already be a valid label
// name; label("qmgr", "QM1") gives qmgr="QM1".
std::string label(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + labelValue(value) + "\"";
}

std::string qmgrLabel(const std::string& qm) { return label("qmgr", qm); }
// A queue name is unique only within its queue manager, so both labels are needed to tell two
// queues named Q1 apart: qmgr="QM1",queue="Q1" and qmgr="QM2",queue="Q1".
std::string queueLabels(const std::string& qm, const std::string& q) {
  return qmgrLabel(qm) + "," + label("queue", q);
}

}  // namespace

std::string labelValue(const std::string& v) {
  std::string out;
  // This is the least the result can need; each escaped character adds one more byte and the
  // string grows by itself.
  out.reserve(v.size());
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Works from the snapshot alone and reads nothing itself, so all families describe the same set of
// facts. The families are written one after another into one string; their order here is their
// order in the answer.
std::string metricsText(const Snapshot& s, double scrapeSeconds) {
  std::string out;
  // Only a first guess to save reallocations, not a limit.
  out.reserve(256 + s.qmgrs.size() * 1024);
  {
    Family f(out, "norvane_qmgr_up", "gauge",
             "Whether the queue manager is running (1) or not (0); quiescing counts as running.");
    // The states "stopping" and "stopped" both give 0.
    for (const auto& q : s.qmgrs)
      f.sample(qmgrLabel(q.name), q.state == "running" || q.state == "quiescing" ? 1 : 0);
  }
  {
    Family f(out, "norvane_qmgr_info", "gauge",
             "Always 1: the queue manager's store kind and state as labels.");
    // The facts sit in the labels, so a change of state starts a new series and the one with the
    // former state is no longer written.
    for (const auto& q : s.qmgrs)
      f.sample(qmgrLabel(q.name) + "," + label("store", q.store) + "," + label("state", q.state), 1);
  }
  {
    Family f(out, "norvane_qmgr_read_errors", "gauge",
             "1 when the console could not read the queue manager at this scrape, else 0.");
    // An error does not remove the queue manager from the other families; they write whatever its
    // facts hold, so this sample tells whether those values can be relied on.
    for (const auto& q : s.qmgrs) f.sample(qmgrLabel(q.name), q.error.empty() ? 0 : 1);
  }
  {
    Family f(out, "norvane_qmgr_connections", "gauge",
             "Connections of running applications to the queue manager.");
    for (const auto& q : s.qmgrs)
      f.sample(qmgrLabel(q.name), static_cast<double>(q.connections.size()));
  }
  {
    Family f(out, "norvane_qmgr_units_in_doubt", "gauge",
             "Units of work prepared and not yet resolved.");
    for (const auto& q : s.qmgrs) f.sample(qmgrLabel(q.name), static_cast<double>(q.inDoubt.size()));
  }

  // Per queue: local queues only, since only they hold messages.
  using Value = std::function<std::optional<double>(const QueueFacts&)>;
  // One row per family: the header texts and a function that picks the value out of a queue's
  // facts. A function returning no value leaves that queue out of the family, which differs from
  // reporting 0.
  struct QueueFamily {
    const char* name;
    const char* type;
    const char* help;
    Value value;
  };
  // A new per-queue metric needs only a row here; the loop below supplies the header, the labels
  // and the choice of queues.
  const QueueFamily queueFamilies[] = {
      {"norvane_queue_depth", "gauge", "Messages on the queue, uncommitted puts included.",
       [](const QueueFacts& q) { return std::optional<double>(q.depth); }},
      {"norvane_queue_max_depth", "gauge", "The most messages the queue may hold.",
       [](const QueueFacts& q) {
         // With no known maximum the sample is left out, since a 0 would read as a queue that may
         // hold nothing.
         return q.maxDepth ? std::optional<double>(*q.maxDepth) : std::nullopt;
       }},
      {"norvane_queue_uncommitted_puts", "gauge",
       "Messages put to the queue in units of work not yet committed.",
       [](const QueueFacts& q) { return std::optional<double>(q.uncommittedPuts); }},
      {"norvane_queue_uncommitted_gets", "gauge",
       "Messages got from the queue in units of work not yet committed.",
       [](const QueueFacts& q) { return std::optional<double>(q.uncommittedGets); }},
      {"norvane_queue_open_input_handles", "gauge", "Handles open for input on the queue.",
       [](const QueueFacts& q) { return std::optional<double>(q.openInput); }},
      {"norvane_queue_open_output_handles", "gauge", "Handles open for output on the queue.",
       [](const QueueFacts& q) { return std::optional<double>(q.openOutput); }},
      {"norvane_queue_puts_total", "counter",
       "Messages committed onto the queue since the queue manager started.",
       [](const QueueFacts& q) {
         // Unknown traffic must not become 0: Prometheus takes a falling counter for a restart, so
         // readings of 500, 0, 500 would count as 500 new puts.
         return q.hasTraffic ? std::optional<double>(q.puts) : std::nullopt;
       }},
      {"norvane_queue_gets_total", "counter",
       "Messages got from the queue and committed since the queue manager started.",
       [](const QueueFacts& q) {
         // Left out when unknown for the same reason as the puts.
         return q.hasTraffic ? std::optional<double>(q.gets) : std::nullopt;
       }},
      {"norvane_queue_oldest_message_age_seconds", "gauge",
       "Time since the oldest message on the queue was put; 0 when the queue is empty.",
       [](const QueueFacts& q) {
         // Here a missing value does become 0. This is a gauge, so the drop does no harm and the
         // series continues while the queue is empty.
         return std::optional<double>(q.oldestAgeSeconds ? *q.oldestAgeSeconds : 0.0);
       }},
      {"norvane_queue_put_inhibited", "gauge", "1 when puts to the queue are inhibited.",
       [](const QueueFacts& q) { return std::optional<double>(q.putInhibited ? 1 : 0); }},
      {"norvane_queue_get_inhibited", "gauge", "1 when gets from the queue are inhibited.",
       [](const QueueFacts& q) { return std::optional<double>(q.getInhibited ? 1 : 0); }},
  };
  // Families form the outer loop because the samples of one must stay together. Two queue managers
  // with three local queues each give up to six samples under a single header; looping over queues
  // first would scatter them.
  for (const auto& qf : queueFamilies) {
    Family f(out, qf.name, qf.type, qf.help);
    for (const auto& qm : s.qmgrs)
      for (const auto& q : qm.queues) {
        // The other types keep their counts at the default 0, so without this test an alias would
        // appear as an empty queue.
        if (!q.local) continue;
        // The condition tests whether a value is present, not whether it is nonzero, so a depth of
        // 0 is still written.
        if (auto v = qf.value(q)) f.sample(queueLabels(qm.name, q.name), *v);
      }
  }

  // Channels, one series per channel and role.
  auto channelLabels = [](const ChannelFacts& c) {
    // These three labels together must identify a channel entry; two entries agreeing in all of
    // them would produce the same series twice, which the format does not allow.
    return label("qmgr", c.qmgr) + "," + label("channel", c.channel) + "," + label("role", c.role);
  };
  {
    // Each channel gets one sample per state listed here: "retrying" gives 0, 0, 1, 0. A state
    // outside the list gives four zeros, so a new channel state has to be added here to become
    // visible.
    static const char* const states[] = {"starting", "running", "retrying", "stopped"};
    Family f(out, "norvane_channel_state", "gauge",
             "1 for the state the channel is in, 0 for the others.");
    for (const auto& c : s.channels)
      for (const char* st : states) f.sample(channelLabels(c) + "," + label("state", st), c.state == st);
  }
  struct ChannelFamily {
    const char* name;
    const char* help;
    // A pointer to member lets one loop serve all the rows; it can name only fields of exactly
    // this integer type, so an optional or floating-point field needs its own block.
    std::int64_t ChannelFacts::*field;
  };
  const ChannelFamily channelFamilies[] = {
      {"norvane_channel_messages_total", "Messages moved by the channel since it started.",
       &ChannelFacts::messages},
      {"norvane_channel_batches_total", "Batches moved by the channel since it started.",
       &ChannelFacts::batches},
      {"norvane_channel_bytes_total", "Bytes of message data moved by the channel since it started.",
       &ChannelFacts::bytes},
      {"norvane_channel_retries_total", "Times the channel retried its partner since it started.",
       &ChannelFacts::retries},
  };
  // All rows are counters, so the type is fixed here instead of being kept in the table.
  for (const auto& cf : channelFamilies) {
    Family f(out, cf.name, "counter", cf.help);
    for (const auto& c : s.channels) f.sample(channelLabels(c), static_cast<double>(c.*cf.field));
  }
  {
    Family f(out, "norvane_channel_last_batch_timestamp_seconds", "gauge",
             "When the channel's last batch was confirmed, in seconds since 1970.");
    // A channel without a confirmed batch gets no sample; a 0 would claim a batch in 1970.
    for (const auto& c : s.channels)
      if (c.lastBatchTime) f.sample(channelLabels(c), *c.lastBatchTime);
  }

  // The mail link and the trigger monitor, each counter a family of its own.
  struct ProgramFamily {
    // Compared with the program name in the facts, so it has to match that text exactly.
    const char* program;
    // The key looked up in the program's counter map, also an exact match: "deadLettered" is
    // spelled as the map has it, not as the metric name has it.
    const char* counter;
    const char* name;
    const char* help;
  };
  const ProgramFamily programFamilies[] = {
      {"maillink", "requests", "norvane_maillink_requests_total",
       "Mails the mail link turned into request messages."},
      {"maillink", "replies", "norvane_maillink_replies_total",
       "Replies the mail link wrote into documents."},
      {"maillink", "errors", "norvane_maillink_errors_total",
       "Mails and replies the mail link could not handle."},
      {"trigserv", "started", "norvane_trigger_monitor_started_total",
       "Applications the trigger monitor started."},
      {"trigserv", "deadLettered", "norvane_trigger_monitor_dead_lettered_total",
       "Trigger messages the trigger monitor put on the dead-letter queue."},
  };
  {
    Family f(out, "norvane_program_up", "gauge",
             "Whether the mail link or trigger monitor of a queue manager runs (1) or not (0).");
    // Unlike the counters below, this covers whatever programs the snapshot holds, with the
    // program name as a label, so a program without rows in the table still appears.
    for (const auto& p : s.programs)
      f.sample(qmgrLabel(p.qmgr) + "," + label("program", p.program), p.running ? 1 : 0);
  }
  for (const auto& pf : programFamilies) {
    Family f(out, pf.name, "counter", pf.help);
    for (const auto& p : s.programs) {
      // Compares the text, since one side is a std::string. Only the matching program writes a
      // sample, which is why these samples need no program label.
      if (p.program != pf.program) continue;
      // find() is used because the snapshot is const and operator[] would have to insert a missing
      // key.
      auto it = p.counters.find(pf.counter);
      // A counter the program has not reported counts as 0, so its series exists before the first
      // event.
      f.sample(qmgrLabel(p.qmgr), it == p.counters.end() ? 0 : static_cast<double>(it->second));
    }
  }
  // A negative duration means none was measured, and the family is then left out, header included.
  if (scrapeSeconds >= 0) {
    Family f(out, "norvane_console_scrape_duration_seconds", "gauge",
             "Time the console took to read the facts of this scrape.");
    // The value concerns the console as a whole, so it carries no labels.
    f.sample("", scrapeSeconds);
  }
  return out;
}

}  // namespace vzconsole
