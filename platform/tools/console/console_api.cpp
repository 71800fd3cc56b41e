// console_api.cpp - routing, checks and answers of the console's requests
// (see console_api.h).
#include "console_api.h"

#include <fnmatch.h>

#include <chrono>
#include <vector>

#include "console_actions.h"
#include "metrics.h"
#include "qm_json.h"
#include "qm_paths.h"
#include "vzcalls.h"

namespace vzconsole {

namespace {

// A refused or failed request.
struct Refusal {
  // An HTTP status. The type is not derived from std::exception, so handle() needs its own catch
  // for it.
  int status;
  std::string text;
  std::int32_t reason = 0;
};

ApiResponse json(const Json& j, int status = 200) {
  ApiResponse r;
  r.status = status;
  // Texts that echo a request may hold any bytes: what is not UTF-8 is
  // replaced, never a reason to fail (message data is escaped in qm_json).
  r.body = j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  r.body += '\n';
  return r;
}

// A reason of 0 means that no reason code applies and is sent as null, so clients find the key in
// each error answer.
ApiResponse error(const Refusal& e) {
  ApiResponse r = json({{"error", e.text}, {"reason", e.reason ? Json(e.reason) : Json(nullptr)}},
                       e.status);
  return r;
}

// The path's segments, decoded; a malformed escape is refused.
std::vector<std::string> segments(const std::string& path) {
  // The path is split before it is decoded, so an escaped slash stays inside its segment:
  // "/api/qmgrs/A%2FB" gives "api", "qmgrs" and "A/B". Trailing slashes are dropped, which makes
  // "/api/qmgrs/" the same as "/api/qmgrs", while an empty segment in the middle is kept and so
  // shifts the ones after it. "/" gives an empty list, the console page.
  std::vector<std::string> out;
  std::size_t i = 1;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    std::string raw = path.substr(i, slash - i), decoded;
    if (!percentDecode(raw, &decoded, false)) throw Refusal{400, "malformed escape in the path"};
    if (!raw.empty() || slash < path.size()) out.push_back(decoded);
    i = slash + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A pair is cut at its first "=", so "filter=a=b" gives the value "a=b"; a key without "=" gets an
// empty value, and a pair without a key is ignored. A repeated key is refused instead of one value
// silently winning.
std::map<std::string, std::string> queryOf(const std::string& query) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  while (i < query.size()) {
    std::size_t amp = query.find('&', i);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(i, amp - i);
    std::size_t eq = pair.find('=');
    std::string k, v;
    if (!percentDecode(pair.substr(0, eq), &k, true) ||
        !percentDecode(eq == std::string::npos ? "" : pair.substr(eq + 1), &v, true))
      throw Refusal{400, "malformed escape in the query"};
    if (!k.empty()) {
      if (out.count(k)) throw Refusal{400, "parameter '" + k + "' given twice"};
      out[k] = v;
    }
    i = amp + 1;
  }
  return out;
}

// A queue manager named in a request: a valid name of one that exists.
std::string knownQueueManager(const std::string& name) {
  // The form is checked before the name is used for a lookup, and the refused name is cut to 64
  // characters in the answer.
  if (!vzqm::validName(name))
    throw Refusal{400, "'" + name.substr(0, 64) + "' is not a valid queue manager name",
                  vz::kRcQueueManagerNameError};
  if (!queueManagerKnown(name))
    throw Refusal{404, "there is no queue manager " + name, vz::kRcQueueManagerNameError};
  return name;
}

// Checks the form only; whether the queue exists is for findQueue() to say.
std::string validQueue(const std::string& name) {
  if (!vzqm::validName(name))
    throw Refusal{400, "'" + name.substr(0, 64) + "' is not a valid queue name",
                  vz::kRcUnknownObjectName};
  return name;
}

// The result refers into f, which must outlive it. The facts must have been read with their
// queues, or each name ends in the 404.
const QueueFacts& findQueue(const QueueManagerFacts& f, const std::string& queue) {
  for (const auto& q : f.queues)
    if (q.name == queue) return q;
  throw Refusal{404, "there is no queue " + queue + " on queue manager " + f.name,
                vz::kRcUnknownObjectName};
}

// Turns an error recorded in the facts into a 503, so callers go on only with facts that were
// read. Pass withQueues as true when the queue list is used afterwards.
QueueManagerFacts readable(const std::string& qm, bool withQueues) {
  QueueManagerFacts f = readQueueManager(qm, withQueues);
  if (!f.error.empty())
    throw Refusal{503, "queue manager " + qm + " cannot be read: " + f.error,
                  vz::kRcQueueManagerNotAvailable};
  return f;
}

std::int64_t countParameter(const std::map<std::string, std::string>& query) {
  auto it = query.find("count");
  if (it == query.end()) return 20;
  const std::string& t = it->second;
  // Six digits at most keep stoll from overflowing, and the digit test refuses signs, blanks and
  // fractions. The range is tested after that, so "0" is refused and "007" counts as 7.
  if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos)
    throw Refusal{400, "count takes a number from 1 to " + std::to_string(Console::kMaxBrowse)};
  std::int64_t n = std::stoll(t);
  if (n < 1 || n > Console::kMaxBrowse)
    throw Refusal{400, "count takes a number from 1 to " + std::to_string(Console::kMaxBrowse)};
  return n;
}

// The JSON body of an action, which must confirm it.
nlohmann::json confirmedBody(const std::string& body) {
  // Parsing is told not to throw; bad JSON comes back as a discarded value and becomes a 400 like
  // a body that is not an object.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw Refusal{400, "the body must be a JSON object"};
  // Only the JSON value true confirms; the text "true" or the number 1 is refused.
  if (!j.contains("confirm") || j["confirm"] != true)
    throw Refusal{400, "the action needs \"confirm\": true"};
  return j;
}

Json queueManagerSummary(const QueueManagerFacts& f) {
  // statusJson() takes a list and answers with an array, so a list of one is passed and its
  // element taken.
  Json o = statusJson({f})[0];
  o["store"] = f.store;
  o["stateDetail"] = f.state;
  o["unitsInDoubt"] = static_cast<std::int64_t>(f.inDoubt.size());
  o["deadLetterQueue"] = f.deadLetterQueue;
  // The error is added as a field and not thrown, so the list of queue managers can show one that
  // cannot be read beside the others.
  if (!f.error.empty()) o["error"] = f.error;
  return o;
}

}  // namespace

// On a false return, out may hold the part decoded so far. plusIsSpace is for query strings; in a
// path a "+" stands for itself.
bool percentDecode(const std::string& in, std::string* out, bool plusIsSpace) {
  out->clear();
  out->reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      // Both digits must lie inside the text: "%41" has size 3 and gives 4 * 16 + 1 = 65, "A",
      // while "%4" is refused.
      if (i + 2 >= in.size()) return false;
      int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
      // A zero byte is refused here when escaped and below when it comes as it is, so decoded
      // texts hold none and can be passed on as C strings.
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
      *out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      *out += ' ';
    } else if (c == '\0') {
      return false;
    } else {
      *out += c;
    }
  }
  return true;
}

void History::record(const Snapshot& s, double now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The new map is built from the queues in this snapshot, and their old samples are moved over. A
  // queue absent from one snapshot, for whatever cause, loses its samples and starts afresh when
  // it returns.
  std::map<std::pair<std::string, std::string>, std::deque<Sample>> next;
  for (const auto& qm : s.qmgrs)
    for (const auto& q : qm.queues) {
      if (!q.local) continue;
      auto key = std::make_pair(qm.name, q.name);
      auto& d = next[key];
      auto it = samples_.find(key);
      // The old samples must be in place before the new one is appended, since this assignment
      // replaces the whole deque. After the append the oldest go: with keep_ at 3, a fourth sample
      // pushes out the first.
      if (it != samples_.end()) d = std::move(it->second);
      d.push_back({now, q.depth, q.puts, q.gets, q.hasTraffic});
      while (d.size() > keep_) d.pop_front();
    }
  // Queues that went away take their history with them.
  samples_ = std::move(next);
}

// Returns a copy made under the lock, so the caller can walk through it while record() replaces
// the map. An unknown queue gives an empty list.
std::deque<History::Sample> History::of(const std::string& qm, const std::string& queue) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = samples_.find({qm, queue});
  return it == samples_.end() ? std::deque<Sample>{} : it->second;
}

// history may be null, in which case the history request answers with no samples; otherwise it
// must stay alive while requests are handled.
Console::Console(std::string token, std::string chartScript, History* history)
    : token_(std::move(token)), chartScript_(std::move(chartScript)), history_(history) {}

bool Console::authorised(const std::string& header) const {
  static const std::string kScheme = "Bearer ";
  // The equal length also keeps the indexes of the loop below inside the header. The scheme must
  // match exactly, including case and its single blank.
  if (header.size() != kScheme.size() + token_.size() || header.compare(0, kScheme.size(), kScheme))
    return false;
  // Compared in full whatever differs, so the time says nothing of the token.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token_.size(); ++i)
    diff |= static_cast<unsigned char>(header[kScheme.size() + i] ^ token_[i]);
  // With an empty token the header "Bearer " alone would compare equal, so an empty token
  // authorises nobody.
  return diff == 0 && !token_.empty();
}

// Turns what route() throws into an answer, so these failures do not reach the caller as
// exceptions. ActionError and bad_alloc must be caught before std::exception, their base, or their
// own statuses and reasons would be lost. A queue manager call that fails during an action becomes
// a 409 with its reason code.
ApiResponse Console::handle(const ApiRequest& request) const {
  try {
    return route(request);
  } catch (const Refusal& e) {
    return error(e);
  } catch (const ActionError& e) {
    return error({409, e.what(), e.reason});
  } catch (const std::bad_alloc&) {
    return error({503, "out of memory", vz::kRcStorageNotAvailable});
  } catch (const std::exception& e) {
    return error({500, e.what()});
  }
}

// The order of the tests matters: sizes first, then the form of the target and the method, then
// the two public pages, then the token, and only then the requests that read or change something.
// A new request that shows facts belongs after the token check.
ApiResponse Console::route(const ApiRequest& request) const {
  if (request.target.size() > kMaxTarget) throw Refusal{414, "the request target is too long"};
  if (request.body.size() > kMaxBody) throw Refusal{413, "the request body is too large"};
  // Without a "?" mark is npos, and substr then takes the whole target as the path.
  const std::size_t mark = request.target.find('?');
  const std::string path = request.target.substr(0, mark);
  if (path.empty() || path[0] != '/') throw Refusal{400, "the request target must be a path"};
  const auto query = queryOf(mark == std::string::npos ? "" : request.target.substr(mark + 1));
  const auto seg = segments(path);
  // HEAD takes the same way as GET and gets the same answer, body included, from this function.
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  if (!get && !post) throw Refusal{405, "method " + request.method.substr(0, 16) + " is not allowed"};

  // The page and its script hold no facts: they are given to anybody who
  // reaches the listener; the page then asks for the token.
  if (get && seg.empty()) {
    ApiResponse r;
    r.contentType = "text/html; charset=utf-8";
    r.body = kConsolePage;
    return r;
  }
  if (get && seg.size() == 1 && seg[0] == "chart.js") {
    if (chartScript_.empty()) throw Refusal{404, "the chart library is not installed"};
    ApiResponse r;
    r.contentType = "application/javascript";
    r.body = chartScript_;
    return r;
  }
  if (!authorised(request.authorization)) {
    ApiResponse r = error({401,
                           request.authorization.empty()
                               ? "this needs the console's token: Authorization: Bearer TOKEN"
                               : "the token given is not the console's",
                           vz::kRcNotAuthorized});
    // These two fields tell the caller of the refusal apart from the answer itself. Method and
    // path are cut to 16 and 200 characters, so a long request cannot make a long text.
    r.unauthorised = true;
    r.refusal = "refused " + request.method.substr(0, 16) + " " + path.substr(0, 200) + " from " +
                request.remote + ": " +
                (request.authorization.empty() ? "no token" : "wrong token");
    return r;
  }

  if (get && seg.size() == 1 && seg[0] == "metrics") {
    // Only the reading is timed, not the making of the text, because the duration is itself part
    // of that text. The steady clock does not jump when the system time is set.
    auto t0 = std::chrono::steady_clock::now();
    Snapshot s = readAll();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ApiResponse r;
    r.contentType = "text/plain; version=0.0.4; charset=utf-8";
    r.body = metricsText(s, took);
    return r;
  }
  if (seg.empty() || seg[0] != "api") throw Refusal{404, "no such page: " + path.substr(0, 200)};

  if (get && seg.size() == 2 && seg[1] == "channels") return json(channelsJson(readChannels()));
  if (get && seg.size() == 2 && seg[1] == "programs") return json(programsJson(readPrograms()));
  if (seg.size() < 2 || seg[1] != "qmgrs") throw Refusal{404, "no such page: " + path.substr(0, 200)};
  if (get && seg.size() == 2) {
    Json a = Json::array();
    // Calls readQueueManager() and not readable(), so one queue manager that cannot be read does
    // not turn the whole list into a 503.
    for (const auto& name : queueManagerNames()) a.push_back(queueManagerSummary(readQueueManager(name, false)));
    return json(a);
  }
  // A GET of the list has been answered above, so a path this short can only be a POST here.
  if (seg.size() < 3) throw Refusal{405, "/api/qmgrs takes GET only"};
  // The requests below all depend on this check and can take qm as the name of an existing queue
  // manager.
  const std::string qm = knownQueueManager(seg[2]);
  if (get && seg.size() == 3) {
    QueueManagerFacts f = readable(qm, false);
    Json o = queueManagerSummary(f);
    o["unitsInDoubtList"] = inDoubtJson(f.inDoubt);
    return json(o);
  }
  if (get && seg.size() == 4 && seg[3] == "connections")
    return json(statusJson({readable(qm, false)})[0]["connectionList"]);
  if (get && seg.size() == 4 && seg[3] == "indoubt") return json(inDoubtJson(readable(qm, false).inDoubt));
  if (get && seg.size() == 4 && seg[3] == "queues") {
    QueueManagerFacts f = readable(qm, true);
    // An absent and an empty filter both mean all queues. The pattern is a shell pattern matched
    // against the whole name: "DEV.*" finds "DEV.A" but not "MYDEV.A".
    std::string pattern = query.count("filter") && !query.at("filter").empty() ? query.at("filter") : "*";
    if (pattern.size() > 64) throw Refusal{400, "filter takes at most 64 characters"};
    std::vector<QueueFacts> shown;
    for (auto& q : f.queues)
      if (fnmatch(pattern.c_str(), q.name.c_str(), 0) == 0) shown.push_back(std::move(q));
    return json(queueListJson(shown));
  }
  if (seg.size() >= 5 && seg[3] == "queues") {
    const std::string queue = validQueue(seg[4]);
    // The facts are a temporary that lives until the end of this full statement, long enough for
    // the reference findQueue() returns; keeping that reference in a variable would need the facts
    // in one too.
    if (get && seg.size() == 5) return json(queueJson(findQueue(readable(qm, true), queue)));
    if (get && seg.size() == 6 && seg[5] == "messages") {
      const std::int64_t count = countParameter(query);
      const QueueManagerFacts facts = readable(qm, true);  // q refers into it
      const QueueFacts& q = findQueue(facts, queue);
      if (!q.local) throw Refusal{400, "queue " + queue + " is not a local queue",
                                  vz::kRcUnknownObjectName};
      return json(browseJson(readMessages(qm, queue, count)));
    }
    if (get && seg.size() == 6 && seg[5] == "history") {
      // Called only for its 404 when the queue does not exist; otherwise an unknown queue would
      // look like one without samples yet.
      findQueue(readable(qm, true), queue);
      Json a = Json::array();
      // Samples taken without traffic figures give null for puts and gets, so a chart can tell
      // "not known" from zero.
      if (history_)
        for (const auto& s : history_->of(qm, queue))
          a.push_back({{"time", s.time},
                       {"depth", s.depth},
                       {"puts", s.hasTraffic ? Json(s.puts) : Json(nullptr)},
                       {"gets", s.hasTraffic ? Json(s.gets) : Json(nullptr)}});
      return json({{"qmgr", qm}, {"queue", queue}, {"samples", a}});
    }
    if (post && seg.size() == 6 && seg[5] == "clear") {
      // Confirmation and existence are both checked before clearQueue() runs, because the batches
      // it commits cannot be brought back.
      confirmedBody(request.body);
      findQueue(readable(qm, true), queue);
      std::int64_t removed = clearQueue(qm, queue);
      return json({{"done", std::to_string(removed) + " message" + (removed == 1 ? "" : "s") +
                                " removed from queue " + queue + " on queue manager " + qm},
                   {"removed", removed}});
    }
  }
  if (post && seg.size() == 5 && seg[3] == "deadletters" && seg[4] == "retry") {
    nlohmann::json body = confirmedBody(request.body);
    std::vector<std::string> ids;
    if (body.contains("messageIds")) {
      if (!body["messageIds"].is_array() || body["messageIds"].size() > kMaxBrowse)
        throw Refusal{400, "messageIds must be a list of at most " + std::to_string(kMaxBrowse) + " ids"};
      for (const auto& id : body["messageIds"]) {
        // Only type and length are tested here; the digits are checked by retryDeadLetters(),
        // whose ActionError becomes a 409 and not a 400.
        if (!id.is_string() || id.get<std::string>().size() != 48)
          throw Refusal{400, "each message id is a text of 48 hexadecimal digits"};
        ids.push_back(id.get<std::string>());
      }
      // retryDeadLetters() takes an empty list as "all", so an empty selection sent by a client
      // must be stopped here or it would move the whole queue. Leaving the key out is the way to
      // ask for that.
      if (ids.empty()) throw Refusal{400, "messageIds is empty; leave it out to move them all"};
    }
    // The queue's name comes from the queue manager's own facts and not from the request, so a
    // retry cannot be pointed at another queue.
    QueueManagerFacts f = readable(qm, false);
    if (f.deadLetterQueue.empty())
      throw Refusal{409, "queue manager " + qm + " has no dead-letter queue",
                    vz::kRcUnknownObjectName};
    // Messages that could not be moved do not make the request fail: the answer is still 200, with
    // each one and its cause under "left".
    RetryResult r = retryDeadLetters(qm, f.deadLetterQueue, ids);
    Json left = Json::array();
    for (const auto& [id, why] : r.left) left.push_back({{"messageId", id}, {"why", why}});
    return json({{"done", std::to_string(r.moved) + " message" + (r.moved == 1 ? "" : "s") +
                              " moved back from " + f.deadLetterQueue +
                              (r.left.empty() ? "" : ", " + std::to_string(r.left.size()) + " left")},
                 {"moved", r.moved},
                 {"left", left}});
  }
  if (post && seg.size() == 6 && seg[3] == "indoubt" && seg[5] == "resolve") {
    nlohmann::json body = confirmedBody(request.body);
    // There is no default outcome: a missing or misspelt one is refused, since the choice settles
    // the unit of work.
    if (!body.contains("outcome") || !body["outcome"].is_string() ||
        (body["outcome"] != "commit" && body["outcome"] != "backout"))
      throw Refusal{400, "outcome must be \"commit\" or \"backout\""};
    const bool commit = body["outcome"] == "commit";
    // The segment is passed on as decoded text; resolveInDoubt() checks its "N1,N2" form, and a
    // bad one comes back as a 409.
    resolveInDoubt(qm, seg[4], commit);
    return json({{"done", "unit of work " + seg[4] + (commit ? " committed" : " backed out") +
                              " on queue manager " + qm}});
  }
  if (get || post) {
    // Known path, other method?
    throw Refusal{404, "no such page: " + path.substr(0, 200)};
  }
  throw Refusal{405, "method not allowed"};
}

}  // namespace vzconsole
