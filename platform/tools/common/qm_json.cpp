// qm_json.cpp - queue manager objects, connections and messages as JSON and
// words, shared by vzqm and the console.
#include "qm_json.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>

#include "qm_indoubt.h"
#include "qm_paths.h"

namespace vztools::qmjson {

namespace {

using vz::Int32;

// What the numbers of an enumerated attribute mean.
struct Meaning {
  std::int64_t value;
  const char* word;
};
// One row of the table below: an attribute's selector and the words of its codes. Adding a row
// here is enough for attributeWords, shownValue and objectJson to show words for that attribute.
struct Decoding {
  Int32 selector;
  std::vector<Meaning> meanings;
};

// The table is a function-local static, built on the first call and unchanged afterwards. C++
// makes that first initialisation thread-safe, and pointers into the table stay valid while the
// program runs, which decodingOf relies on.
const std::vector<Decoding>& decodings() {
  // The two shared word lists have to come before the table, because its initialiser copies them
  // into each row that names them.
  static const std::vector<Meaning> enabled = {{0, "disabled"}, {1, "enabled"}};
  static const std::vector<Meaning> allowed = {{vz::kAllowed, "enabled"},
                                               {vz::kInhibited, "inhibited"}};
  static const std::vector<Decoding> table = {
      {vz::kSelQueueType,
       {{vz::kQueueTypeLocal, "local"}, {vz::kQueueTypeModel, "model"},
        {vz::kQueueTypeAlias, "alias"}, {vz::kQueueTypeRemote, "remote"}}},
      {vz::kSelDefaultPersistence, {{vz::kNotPersistent, "not persistent"}, {vz::kPersistent, "persistent"}}},
      {vz::kSelInhibitGet, allowed},
      {vz::kSelInhibitPut, allowed},
      {vz::kSelScope, {{1, "queue manager"}, {2, "cell"}}},
      {vz::kSelDefaultInputOpenOption,
       {{vz::kDefaultInputShared, "shared"}, {vz::kDefaultInputExclusive, "exclusive"}}},
      {vz::kSelShareability, {{0, "not shareable"}, {1, "shareable"}}},
      {vz::kSelMessageDeliverySequence, {{0, "priority"}, {1, "fifo"}}},
      {vz::kSelDefinitionType,
       {{vz::kDefinitionPredefined, "predefined"},
        {vz::kDefinitionPermanentDynamic, "permanent dynamic"},
        {vz::kDefinitionTemporaryDynamic, "temporary dynamic"}}},
      {vz::kSelHardenGetBackout, {{0, "not hardened"}, {1, "hardened"}}},
      {vz::kSelUsage, {{vz::kUsageNormal, "normal"}, {vz::kUsageTransmission, "transmission"}}},
      {vz::kSelTriggerControl, {{vz::kTriggerOff, "off"}, {vz::kTriggerOn, "on"}}},
      {vz::kSelTriggerType,
       {{vz::kTriggerTypeNone, "none"}, {vz::kTriggerTypeFirst, "first"},
        {vz::kTriggerTypeEvery, "every"}, {vz::kTriggerTypeDepth, "depth"}}},
      {vz::kSelDistributionLists, {{0, "not supported"}, {1, "supported"}}},
      {vz::kSelSyncPointAvailability, {{0, "not available"}, {1, "available"}}},
      {vz::kSelServiceIntervalEvent, {{0, "none"}, {1, "high"}, {2, "ok"}}},
      {vz::kSelDepthMaximumEvent, enabled},
      {vz::kSelDepthHighEvent, enabled},
      {vz::kSelDepthLowEvent, enabled},
      {vz::kSelAuthorityEvent, enabled},
      {vz::kSelInhibitEvent, enabled},
      {vz::kSelLocalEvent, enabled},
      {vz::kSelRemoteEvent, enabled},
      {vz::kSelStartStopEvent, enabled},
      {vz::kSelPerformanceEvent, enabled},
      {vz::kSelApplicationType, {{9, "started by the trigger monitor"},
                                 {11, "started by the trigger monitor"}}},
  };
  return table;
}

// A null result means the attribute is not enumerated at all. attributeWords keeps that case apart
// from an enumerated attribute holding a code without a word.
const Decoding* decodingOf(Int32 selector) {
  for (const auto& d : decodings())
    if (d.selector == selector) return &d;
  return nullptr;
}

// An interval of `unit`s, where the largest value means no limit.
std::string interval(std::int64_t v, const char* unit) {
  // The test is >=, so larger values count as unlimited too. Below it, 1 gives "1 hour" while 0
  // and 2 give "0 hours" and "2 hours".
  if (v >= 999999999) return "unlimited";
  return std::to_string(v) + " " + unit + (v == 1 ? "" : "s");
}

// True only when the whole text is a decimal number: "12" passes, "12x" and "18.40.45" do not. *v
// may be overwritten even when the result is false, so callers must test the result before using
// it.
bool asInteger(const std::string& text, std::int64_t* v) {
  // strtoll on an empty text stops at the terminating null and returns 0, which the check below
  // would accept as the number 0.
  if (text.empty()) return false;
  char* end = nullptr;
  *v = std::strtoll(text.c_str(), &end, 10);
  return *end == '\0';
}

// Integer attributes have selectors below 2000; the counts and states that
// describeObject adds have selector 0.
bool integerSelector(Int32 selector) { return selector > 0 && selector < 2000; }

// The words of an interval attribute, or "".
std::string intervalWords(Int32 selector, std::int64_t v) {
  // Intervals are worded by unit instead of through the table, as their values are quantities and
  // not codes. The empty result for other selectors sends attributeWords on to the table.
  if (selector == vz::kSelRetentionInterval) return interval(v, "hour");
  if (selector == vz::kSelTriggerInterval || selector == vz::kSelServiceInterval)
    return interval(v, "millisecond");
  return "";
}

// "2027-01-04" (or "20270104") and "18.40.45", local time -> ISO 8601 with
// the local offset ("2027-01-04T18:40:45+01:00"); "" when not in that form.
std::string isoFromLocal(std::string date, const std::string& time) {
  // Without the hyphens both accepted date forms are the same eight characters, so the fixed
  // positions below fit either one. The date is taken by value because it is changed here.
  date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
  if (date.size() != 8 || time.size() != 8) return "";
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so "20270104" becomes year 127, month 0, day
  // 4.
  tm.tm_year = std::atoi(date.substr(0, 4).c_str()) - 1900;
  tm.tm_mon = std::atoi(date.substr(4, 2).c_str()) - 1;
  tm.tm_mday = std::atoi(date.substr(6, 2).c_str());
  tm.tm_hour = std::atoi(time.substr(0, 2).c_str());
  tm.tm_min = std::atoi(time.substr(3, 2).c_str());
  tm.tm_sec = std::atoi(time.substr(6, 2).c_str());
  // A negative value makes mktime work out for itself whether daylight saving time applied on that
  // date. A fixed 0 or 1 could shift the hour and give the wrong offset.
  tm.tm_isdst = -1;
  // mktime also normalises tm and settles its daylight saving state, which the offset printed
  // below depends on, so it must run before both strftime calls.
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return "";
  char buf[40], zone[8];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);  // "+0100"
  std::string z = zone;
  // strftime writes the offset without a colon, so "+0100" is split after three characters into
  // "+01:00". A zero offset becomes "Z".
  if (z.size() == 5) z = z == "+0000" ? "Z" : z.substr(0, 3) + ":" + z.substr(3);
  return std::string(buf) + z;
}

// Words for the queueType code of a list row, taken from the queue summary. The table above has
// the same words for the attribute, so a change to one has to be made in the other as well.
const char* queueTypeName(Int32 t) {
  switch (t) {
    case vz::kQueueTypeLocal: return "local";
    case vz::kQueueTypeModel: return "model";
    case vz::kQueueTypeAlias: return "alias";
    case vz::kQueueTypeRemote: return "remote";
    default: return "unknown";
  }
}

const char* messageTypeName(Int32 t) {
  switch (t) {
    case vz::kMsgTypeRequest: return "request";
    case vz::kMsgTypeReply: return "reply";
    case vz::kMsgTypeReport: return "report";
    case vz::kMsgTypeDatagram: return "datagram";
    default: return "unknown";
  }
}

const char* persistenceName(Int32 p) {
  if (p == vz::kPersistent) return "persistent";
  if (p == vz::kNotPersistent) return "not persistent";
  if (p == vz::kPersistenceAsQueueDefault) return "as queue default";
  return "unknown";
}

}  // namespace

std::string attributeWords(Int32 selector, std::int64_t value) {
  // Intervals are tried first because they have no row in the table and would otherwise come back
  // without words.
  if (std::string w = intervalWords(selector, value); !w.empty()) return w;
  const Decoding* d = decodingOf(selector);
  if (!d) return "";
  for (const auto& m : d->meanings)
    if (m.value == value) return m.word;
  // The attribute is enumerated but this code is not in its list. The word "unknown" keeps this
  // apart from "", which means that the attribute has no words at all.
  return "unknown";
}

// Builds the text in two steps: find the words for the value, then set the stored value beside
// them. Shareability 1 gives "shareable (1)", while a plain number or a text is returned as it is
// stored.
std::string shownValue(const vzqm::admin::Line& l) {
  std::string word;
  std::int64_t v = 0;
  // The creation time is text, so attributeWords cannot word it. Only the separators change:
  // "18.40.45" is shown as "18:40:45 (18.40.45)".
  if (l.selector == vz::kSelCreationTime && l.value.size() == 8) {
    word = l.value;  // HH.MM.SS, local time
    std::replace(word.begin(), word.end(), '.', ':');
  } else if (asInteger(l.value, &v) && (l.selector == 0 || integerSelector(l.selector))) {
    word = attributeWords(l.selector, v);
  }
  // With no words, or with words equal to the stored value, the value stands alone, so nothing is
  // printed twice.
  return word.empty() || word == l.value ? l.value : word + " (" + l.value + ")";
}

// Turns each line of describeObject into one key, choosing number, code with words, null or text
// by selector and content. The creation date and time are also gathered on the way for the
// combined "created" key.
Json objectJson(const std::string& qm, Int32 objectType, const std::string& name) {
  Json out = Json::object();
  std::string creationDate, creationTime;
  for (const auto& l : vzqm::admin::describeObject(qm, objectType, name)) {
    std::int64_t v = 0;
    // The selector is tested as well as the text, so that a character attribute made only of
    // digits stays a string: a description "0012" must not turn into the number 12.
    if ((l.selector == 0 || integerSelector(l.selector)) && asInteger(l.value, &v)) {
      std::string words = attributeWords(l.selector, v);
      if (words.empty()) out[l.name] = v;
      else putCode(out, l.name, v, words);
    } else if (l.selector == 0 && l.value.empty()) {
      // An empty line with selector 0 is a count or state without a value, so it becomes null. An
      // empty character attribute falls to the next branch and stays "".
      out[l.name] = nullptr;
    } else {
      out[l.name] = l.value;
    }
    if (l.selector == vz::kSelCreationDate) creationDate = l.value;
    if (l.selector == vz::kSelCreationTime) creationTime = l.value;
  }
  // The date and the time arrive on separate lines, so they can be joined only after the loop,
  // whatever their order. An object without a creation date gets no "created" key; one whose stamp
  // cannot be converted gets null.
  if (!creationDate.empty()) {
    std::string iso = isoFromLocal(creationDate, creationTime);
    out["created"] = iso.empty() ? Json(nullptr) : Json(iso);
  }
  if (objectType == vz::kObjectTypeQueueManager) out["unitsInDoubt"] = unitsInDoubtJson(qm);
  return out;
}

Json queueRowJson(const std::string& qm, const vzqm::admin::QueueSummary& q) {
  // The lines are indexed by name because the row needs only a few of them, and a missing name is
  // how the code below sees that this queue lacks the attribute.
  std::map<std::string, std::string> at;
  for (const auto& l : vzqm::admin::describeObject(qm, vz::kObjectTypeQueue, q.name))
    at[l.name] = l.value;
  Json row = Json::object();
  row["name"] = q.name;
  putCode(row, "queueType", q.queueType, queueTypeName(q.queueType));
  for (const char* k : {"currentDepth", "maximumDepth", "openInputCount", "openOutputCount",
                        "uncommittedPuts", "uncommittedGets"}) {
    std::int64_t v = 0;
    auto it = at.find(k);
    // asInteger fills v before Json(v) is built, since the condition of ?: is evaluated first. A
    // missing or non-numeric attribute gives null, which a reader can tell from a real 0.
    row[k] = it != at.end() && asInteger(it->second, &v) ? Json(v) : Json(nullptr);
  }
  // Three outcomes are kept apart: null for a queue without the triggerControl attribute, "off"
  // when triggering is not on, and otherwise the words of the trigger type. The empty string
  // serves here only as the mark for null. If the type is missing, at[] yields an empty text,
  // asInteger refuses it, and the row says "on".
  std::string trigger = "off";
  std::int64_t control = 0, type = 0;
  if (!at.count("triggerControl")) trigger = "";
  else if (asInteger(at["triggerControl"], &control) && control == vz::kTriggerOn)
    trigger = asInteger(at["triggerType"], &type) ? attributeWords(vz::kSelTriggerType, type) : "on";
  row["trigger"] = trigger.empty() ? Json(nullptr) : Json(trigger);
  return row;
}

Json connectionJson(const vzqm::admin::ConnectionInfo& c) {
  return Json{{"id", c.id},
              {"pid", c.pid},
              {"program", c.program},
              {"started", isoFromUtcText(c.started)}};
}

Json queueManagerJson(const std::string& qm, bool withConnectionList) {
  std::string description;
  for (const auto& l : vzqm::admin::describeObject(qm, vz::kObjectTypeQueueManager, qm))
    if (l.name == "description") description = l.value;
  // Only two states are reported: anything other than kRunning is shown as "stopped".
  const bool running = vzqm::admin::queueManagerState(qm) == vzqm::RunState::kRunning;
  // The connections are read once, so the count and the optional list below come from the same
  // reading and cannot disagree.
  const auto connections = vzqm::admin::listConnections(qm);
  Json out = Json::object();
  out["name"] = qm;
  out["default"] = qm == vzqm::defaultQueueManager();
  out["state"] = running ? "running" : "stopped";
  out["connections"] = connections.size();
  out["description"] = description;
  // The key is left out entirely when no list was asked for, whereas a queue manager without
  // connections gives an empty array.
  if (withConnectionList) {
    Json list = Json::array();
    for (const auto& c : connections) list.push_back(connectionJson(c));
    out["connectionList"] = list;
  }
  return out;
}

Json descriptorJson(const vz::MessageDescriptor& md) {
  Json o = Json::object();
  o["version"] = md.version;
  o["report"] = md.report;
  putCode(o, "messageType", md.messageType, messageTypeName(md.messageType));
  o["expiry"] = md.expiry;
  o["feedback"] = md.feedback;
  o["encoding"] = md.encoding;
  o["characterSet"] = md.characterSet;
  o["format"] = vz::readField(md.format);
  o["priority"] = md.priority;
  putCode(o, "persistence", md.persistence, persistenceName(md.persistence));
  // The identifiers and the accounting token are binary, so they are written as hex over their
  // full array size, zero bytes included, and not read as text.
  o["messageId"] = hex(md.messageId, sizeof md.messageId);
  o["correlationId"] = hex(md.correlationId, sizeof md.correlationId);
  o["backoutCount"] = md.backoutCount;
  o["replyToQueueName"] = vz::readField(md.replyToQueueName);
  o["replyToQueueManagerName"] = vz::readField(md.replyToQueueManagerName);
  o["userId"] = vz::readField(md.userId);
  o["accountingToken"] = hex(md.accountingToken, sizeof md.accountingToken);
  o["applicationIdData"] = vz::readField(md.applicationIdData);
  o["putApplicationType"] = md.putApplicationType;
  o["putApplicationName"] = vz::readField(md.putApplicationName);
  o["putDate"] = vz::readField(md.putDate);
  o["putTime"] = vz::readField(md.putTime);
  // The raw putDate and putTime stay in the object beside this derived value, so nothing is lost
  // when they do not form a stamp and putDateTime is null.
  std::string iso = isoFromPutStamp(vz::readField(md.putDate), vz::readField(md.putTime));
  o["putDateTime"] = iso.empty() ? Json(nullptr) : Json(iso);
  o["applicationOriginData"] = vz::readField(md.applicationOriginData);
  o["groupId"] = hex(md.groupId, sizeof md.groupId);
  o["messageSequenceNumber"] = md.messageSequenceNumber;
  o["offset"] = md.offset;
  o["messageFlags"] = md.messageFlags;
  o["originalLength"] = md.originalLength;
  return o;
}

// Walks the data one UTF-8 sequence at a time and stops at the first byte that does not fit. Empty
// data counts as text, so putData writes it as "" without a hex copy.
bool isText(const std::string& data) {
  std::size_t i = 0;
  while (i < data.size()) {
    auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      if (c == 0x7f) return false;
      ++i;
      continue;
    }
    // The lead byte gives the sequence length: C2 to DF two bytes, E0 to EF three, F0 to F4 four,
    // and 0 for a byte that cannot start a sequence. F5 and above also match the three-byte test,
    // so the next line refuses them separately. It also refuses a sequence cut off by the end of
    // the data, which keeps the inner loop within bounds.
    std::size_t n = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    if (n == 0 || c >= 0xf5 || i + n > data.size()) return false;
    // Every following byte must have the form 10xxxxxx. For C3 A9, n is 2 and A9 & C0 is 80, so
    // the pair is accepted.
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(data[i + k]) & 0xc0) != 0x80) return false;
    i += n;
  }
  return true;
}

Json messageJson(std::int64_t position, const vz::MessageDescriptor& md, const std::string& data) {
  Json o = Json::object();
  o["position"] = position;
  const Json descriptor = descriptorJson(md);  // items() refers to it: keep it alive
  for (const auto& [k, v] : descriptor.items()) o[k] = v;
  // This is the number of bytes in the message, not of characters, so it can differ from the
  // length of "data".
  o["length"] = data.size();
  putData(o, data);
  return o;
}

void putData(Json& o, const std::string& data, bool hexOnly) {
  // Text goes out as it is and without dataHex, so the presence of that key tells a reader that
  // "data", if there, is not the message's literal text.
  if (!hexOnly && isText(data)) {
    o["data"] = data;
    return;
  }
  if (!hexOnly) {
    std::string latin;  // each byte as the code point of its value, in UTF-8
    for (unsigned char c : data) {
      if (c < 0x80) {
        latin += static_cast<char>(c);
      } else {
        // Two bytes are enough for any value from 80 to FF. Byte E9 gives C0 | 3 = C3 and 80 | 29
        // = A9, the UTF-8 form of code point E9.
        latin += static_cast<char>(0xc0 | (c >> 6));
        latin += static_cast<char>(0x80 | (c & 0x3f));
      }
    }
    o["data"] = latin;
  }
  o["dataHex"] = hex(data.data(), data.size());
}

Json unitsInDoubtJson(const std::string& qm) {
  Json list = Json::array();
  // Each inner pair starts with a string, so the JSON library reads the braces as an object. With
  // no units in doubt the result is an empty array, not null.
  for (const auto& u : vzqm::listInDoubt(qm))
    list.push_back({{"number", vzqm::unitNumberText(u.number)},
                    {"transaction", vzqm::transactionIdText(u.xid)},
                    {"puts", u.puts},
                    {"gets", u.gets},
                    {"prepared", isoFromUtcText(u.prepared)},
                    {"program", u.program}});
  return list;
}

}  // namespace vztools::qmjson
