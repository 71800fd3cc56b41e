// console_api.h - the console's requests and answers, apart from the HTTP
// server that carries them, so that tests and the fuzz target drive them
// directly.
//
// Routes (every one but the page and its script needs the token, sent as
// "Authorization: Bearer TOKEN"):
//   GET  /                               the page
//   GET  /chart.js                       the chart library the page uses
//   GET  /metrics                        Prometheus text exposition
//   GET  /api/qmgrs                      the queue managers (vzqm status --json, with
//                                        "store" and "unitsInDoubt")
//   GET  /api/qmgrs/QM                   one of them, with "unitsInDoubt" listed and
//                                        "deadLetterQueue"
//   GET  /api/qmgrs/QM/queues[?filter=P] its queues (vzqm list QM P --json, with more)
//   GET  /api/qmgrs/QM/queues/Q          one queue
//   GET  /api/qmgrs/QM/queues/Q/messages[?count=N]  the first N messages (vzqm browse --json)
//   GET  /api/qmgrs/QM/queues/Q/history  depth and rates over the last hour
//   GET  /api/qmgrs/QM/connections       connections (the connectionList of vzqm status)
//   GET  /api/qmgrs/QM/indoubt           units of work in doubt
//   GET  /api/channels                   channels, from their status files
//   GET  /api/programs                   mail links and trigger monitors
//   POST /api/qmgrs/QM/queues/Q/clear    {"confirm": true}
//   POST /api/qmgrs/QM/deadletters/retry {"confirm": true, "messageIds": [...]} (none: all)
//   POST /api/qmgrs/QM/indoubt/N1,N2/resolve {"confirm": true, "outcome": "commit"|"backout"}
// Every error is a JSON object {"error": TEXT, "reason": N or null} with a
// 4xx status (5xx only when the platform itself failed), never a crash.
//
// Threads: handle() may be called from many threads at once.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "console_facts.h"

namespace vzconsole {

struct ApiRequest {
  std::string method;         // "GET", "POST", ...
  std::string target;         // path with its query, still percent-encoded
  std::string authorization;  // the Authorization header, "" when none
  std::string body;
  std::string remote;  // the peer's address, for the log
};

struct ApiResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string refusal;  // set when the request was refused: the line to log
  bool unauthorised = false;  // 401: ask for the token
};

// Depth and traffic of every local queue over the last hour, one sample per
// interval.
class History {
 public:
  struct Sample {
    double time = 0;  // seconds since 1970
    std::int64_t depth = 0, puts = 0, gets = 0;
    bool hasTraffic = false;
  };
  explicit History(std::size_t keep = 360) : keep_(keep) {}
  void record(const Snapshot& s, double now);
  std::deque<Sample> of(const std::string& qm, const std::string& queue) const;

 private:
  mutable std::mutex mutex_;
  std::size_t keep_;
  std::map<std::pair<std::string, std::string>, std::deque<Sample>> samples_;
};

class Console {
 public:
  // token: what the Authorization header must carry. chartScript: the chart
  // library's text ("" when it is not installed: the page shows no chart).
  Console(std::string token, std::string chartScript, History* history);
  ApiResponse handle(const ApiRequest& request) const;

  // Limits on what a request may ask for.
  static constexpr std::size_t kMaxTarget = 4096;
  static constexpr std::size_t kMaxBody = 64 * 1024;
  static constexpr std::int64_t kMaxBrowse = 1000;

 private:
  ApiResponse route(const ApiRequest& request) const;
  bool authorised(const std::string& header) const;

  std::string token_;
  std::string chartScript_;
  History* history_;
};

// The page (console_page.cpp).
extern const char* const kConsolePage;

// Percent-decodes a path segment or query value; false for a malformed or
// NUL escape. plusIsSpace: '+' stands for a blank (query strings).
bool percentDecode(const std::string& in, std::string* out, bool plusIsSpace);

}  // namespace vzconsole
