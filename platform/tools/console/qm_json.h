// qm_json.h - the JSON objects that describe queue managers, queues,
// connections, units in doubt and messages, with the field names and value
// types `vzqm ... --json` prints, built in one place for every program that
// shows them (the console's /api; vzqm can print the same objects).
//
// Each function gives the object or array for one `vzqm` command:
//   qmgrListJson        vzqm list --json
//   statusJson          vzqm status [QM] --json
//   queueListJson       vzqm list QM --json (and vzqm show QM queue --json)
//   inDoubtJson         the "unitsInDoubt" member of vzqm show QM --json
//   browseJson          vzqm browse QM Q --json
//   descriptorJson      the "descriptor" member of vzqm get --md --json
// Members the console adds beside vzqm's (traffic counts, the oldest
// message's age, inhibitions, the data in hexadecimal, a dead letter's
// header) come after vzqm's members, so that a reader of vzqm's output reads
// the console's unchanged.
//
// Threads: plain functions of their arguments.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "console_facts.h"
#include "vzrecords.h"

namespace vzconsole {

using Json = nlohmann::ordered_json;

// "local", "model", "alias", "remote" or "?".
const char* queueTypeName(std::int32_t queueType);
// Upper-case hexadecimal digits, two per byte.
std::string hexText(const void* data, std::size_t length);
// "YYYY-MM-DD HH:MM:SS" from a descriptor's put date and time.
std::string putStampText(const vz::MessageDescriptor& md);

Json qmgrListJson(const std::vector<QueueManagerFacts>& qmgrs);
Json statusJson(const std::vector<QueueManagerFacts>& qmgrs);
// One queue; withExtras false gives vzqm's members only.
Json queueJson(const QueueFacts& q, bool withExtras = true);
Json queueListJson(const std::vector<QueueFacts>& queues, bool withExtras = true);
Json inDoubtJson(const std::vector<InDoubtFacts>& units);
Json descriptorJson(const vz::MessageDescriptor& md);
// The messages of a browse. withExtras adds "descriptor" (descriptorJson),
// "dataHex", and for a message behind a dead-letter header "deadLetter":
// {"reason", "reasonText", "destinationQueue", "destinationQueueManager",
// "putApplicationName"} with "data" then the message's own data.
Json browseJson(const std::vector<MessageFacts>& messages, bool withExtras = true);
// Channels and programs as the console shows them (vzqm has no command for them).
Json channelsJson(const std::vector<ChannelFacts>& channels);
Json programsJson(const std::vector<ProgramFacts>& programs);

// The dead-letter header at the start of a message's data, when its
// descriptor says it has one and the data holds it whole.
bool deadLetterOf(const vz::MessageDescriptor& md, const std::string& data,
                  vz::DeadLetterRecord* record);

}  // namespace vzconsole
