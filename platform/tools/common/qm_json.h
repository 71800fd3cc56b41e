// qm_json.h - queue managers, queues, processes, connections and messages as
// JSON and as words, built once for vzqm and for anything else that shows
// them (a web console calls the same functions, so the two agree key for key).
//
// Conventions (see toolkit.h): numbers are numbers; enumerated codes carry
// their words beside them under key + "Text"; times are ISO 8601 UTC. The
// same thing has the same key everywhere: a queue's depth is "currentDepth"
// in `show`, `list` and the console; a message's fields are the descriptor's
// names in `browse` and `get --md`.
//
// Threads: every function may be called from any thread; those that read a
// queue manager go through the administration functions (qm_admin.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qm_admin.h"
#include "toolkit.h"
#include "vzcalls.h"

namespace vztools::qmjson {

// The words of an enumerated attribute's value ("first" for trigger type 1),
// or "" when the attribute is not enumerated or the value has no words.
std::string attributeWords(vz::Int32 selector, std::int64_t value);

// The value of one attribute as `vzqm show` prints it for people: the words
// with the stored value beside them where the two differ ("first (1)").
std::string shownValue(const vzqm::admin::Line& line);

// One object (queue, process or the queue manager): every attribute under
// its name, numbers as numbers, codes with their words; the queue manager's
// object also has "unitsInDoubt". Throws vzqm::admin::AdminError.
Json objectJson(const std::string& qm, vz::Int32 objectType, const std::string& name);

// One row of `vzqm list QM`: name, queueType (+Text), currentDepth,
// maximumDepth, openInputCount, openOutputCount, uncommittedPuts,
// uncommittedGets (null where the queue type has none) and trigger (words).
Json queueRowJson(const std::string& qm, const vzqm::admin::QueueSummary& queue);

// The queue managers for `vzqm list` and `vzqm status`: name, default, state,
// connections (a count), description; with connectionList, each connection.
Json queueManagerJson(const std::string& qm, bool withConnectionList);
Json connectionJson(const vzqm::admin::ConnectionInfo& c);

// A message descriptor, every field under its name (as `get --md` prints it),
// with the words of messageType, persistence and feedback beside them and
// "putDateTime" in ISO 8601.
Json descriptorJson(const vz::MessageDescriptor& md);

// True when the data is UTF-8 text without control bytes other than tab and
// line ends.
bool isText(const std::string& data);
// A message's data as o["data"]: the text itself, or for other bytes each
// byte as the character of that number (so that headers and names inside
// stay searchable), with o["dataHex"] beside it giving the exact bytes.
// With hexOnly, o["dataHex"] alone.
void putData(Json& o, const std::string& data, bool hexOnly = false);

// One row of `vzqm browse`: position, the descriptor's fields (as above),
// length and the data (see putData).
Json messageJson(std::int64_t position, const vz::MessageDescriptor& md, const std::string& data);

// The units of work in doubt of a queue manager.
Json unitsInDoubtJson(const std::string& qm);

}  // namespace vztools::qmjson
