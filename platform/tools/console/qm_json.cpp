// qm_json.cpp - the JSON objects of queue managers, queues and messages (see
// qm_json.h).
#include "qm_json.h"

#include <cstring>

#include "../common/qm_json.h"
#include "toolkit.h"
#include "vzcalls.h"
#include "xcs.h"

namespace vzconsole {

namespace {

// JSON text holds only valid UTF-8; message data and names may not be, so
// every byte outside printable ASCII becomes one \u00XX escape, as vzqm
// writes it, which any reader turns back into the same byte value.
std::string bytesAsText(const std::string& s) {
  // Each byte is taken by itself as a code point from U+0000 to U+00FF, with no attempt to
  // recognise UTF-8 already in the input. A name holding the two bytes C3 A9 therefore comes out
  // as two characters, U+00C3 and U+00A9, and not as one.
  std::string out;
  // Enough for pure ASCII; the string grows when bytes of 0x80 and above take two bytes each.
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // U+0080..U+00FF in UTF-8: the byte's value as a code point.
      out += static_cast<char>(0xC0 | (c >> 6));
      // For the byte 0xE9: 0xE9 >> 6 is 3, which gives 0xC3, and 0xE9 & 0x3F is 0x29, which gives
      // 0xA9. C3 A9 is the UTF-8 form of U+00E9.
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A value that is not known becomes null and the member stays in the object, so a reader can tell
// "not known" from a real 0.
Json orNull(bool known, std::int64_t v) { return known ? Json(v) : Json(nullptr); }

}  // namespace

const char* queueTypeName(std::int32_t t) {
  switch (t) {
    case vz::kQueueTypeLocal: return "local";
    case vz::kQueueTypeModel: return "model";
    case vz::kQueueTypeAlias: return "alias";
    case vz::kQueueTypeRemote: return "remote";
    default: return "?";
  }
}

std::string hexText(const void* data, std::size_t n) { return vztools::hex(data, n); }

// The date is split only when it has exactly 8 characters and the time only when it has at least
// 6; anything else is passed on as it was read. These checks also keep each substr within its
// string.
std::string putStampText(const vz::MessageDescriptor& md) {
  std::string d = vz::readField(md.putDate), t = vz::readField(md.putTime);
  if (d.size() == 8) d = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
  // Characters after the sixth are dropped: "18301599" becomes "18:30:15".
  if (t.size() >= 6) t = t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2);
  return d + " " + t;
}

Json qmgrListJson(const std::vector<QueueManagerFacts>& qmgrs) {
  // Made an array explicitly so that an empty list gives [] and not null; the other list functions
  // do the same.
  Json a = Json::array();
  for (const auto& f : qmgrs)
    a.push_back({{"name", f.name}, {"state", f.state == "running" ? "running" : "stopped"}});
  return a;
}

Json statusJson(const std::vector<QueueManagerFacts>& qmgrs) {
  Json a = Json::array();
  for (const auto& f : qmgrs) {
    Json list = Json::array();
    for (const auto& c : f.connections)
      list.push_back({{"id", c.id}, {"pid", c.pid}, {"program", bytesAsText(c.program)},
                      {"started", vztools::isoFromUtcText(c.started)}});
    // The count comes from the same vector as connectionList, so the two members agree within one
    // answer.
    a.push_back({{"name", f.name},
                 {"default", f.isDefault},
                 {"state", f.state == "running" ? "running" : "stopped"},
                 {"connections", static_cast<std::int64_t>(f.connections.size())},
                 {"description", bytesAsText(f.description)},
                 {"connectionList", std::move(list)}});
  }
  return a;
}

// Json is an ordered_json, which keeps members in the order they are assigned. The order of these
// lines is therefore the order of the output, and a new extra belongs inside the withExtras block.
Json queueJson(const QueueFacts& q, bool withExtras) {
  Json o = Json::object();
  o["name"] = q.name;
  o["queueType"] = q.queueType;
  o["queueTypeText"] = queueTypeName(q.queueType);
  o["currentDepth"] = orNull(q.local, q.depth);
  o["maximumDepth"] = q.maxDepth ? Json(*q.maxDepth) : Json(nullptr);
  o["openInputCount"] = orNull(q.local, q.openInput);
  o["openOutputCount"] = orNull(q.local, q.openOutput);
  o["uncommittedPuts"] = orNull(q.local, q.uncommittedPuts);
  o["uncommittedGets"] = orNull(q.local, q.uncommittedGets);
  o["trigger"] = q.trigger == "-" ? Json(nullptr) : Json(q.trigger);  // none for aliases and remotes
  if (withExtras) {
    // The counters are null unless hasTraffic is set, so a queue without counts is not shown as
    // one with no traffic.
    o["puts"] = orNull(q.hasTraffic, q.puts);
    o["gets"] = orNull(q.hasTraffic, q.gets);
    o["oldestMessageAgeSeconds"] = q.oldestAgeSeconds ? Json(*q.oldestAgeSeconds) : Json(nullptr);
    o["putInhibited"] = q.putInhibited;
    o["getInhibited"] = q.getInhibited;
    o["description"] = bytesAsText(q.description);
  }
  return o;
}

Json queueListJson(const std::vector<QueueFacts>& queues, bool withExtras) {
  Json a = Json::array();
  for (const auto& q : queues) a.push_back(queueJson(q, withExtras));
  return a;
}

Json inDoubtJson(const std::vector<InDoubtFacts>& units) {
  Json a = Json::array();
  for (const auto& u : units)
    a.push_back({{"number", u.number},
                 {"transaction", u.transaction},
                 {"puts", u.puts},
                 {"gets", u.gets},
                 {"prepared", vztools::isoFromUtcText(u.prepared)},
                 {"program", bytesAsText(u.program)}});
  return a;
}

Json descriptorJson(const vz::MessageDescriptor& md) { return vztools::qmjson::descriptorJson(md); }

// The record is filled before its structure id is checked, so its contents mean something only
// when the result is true.
bool deadLetterOf(const vz::MessageDescriptor& md, const std::string& data,
                  vz::DeadLetterRecord* record) {
  if (std::memcmp(md.format, vz::kFormatDeadLetter, 8) != 0) return false;
  // This must come before the copy, which reads a whole record from the data. Data of exactly the
  // record's size passes and leaves an empty message behind the header.
  if (data.size() < sizeof(vz::DeadLetterRecord)) return false;
  // Copied rather than cast, because the string's bytes need not be aligned for the structure.
  std::memcpy(record, data.data(), sizeof *record);
  return std::memcmp(record->structureId, "DLH ", 4) == 0;
}

Json browseJson(const std::vector<MessageFacts>& messages, bool withExtras) {
  Json a = Json::array();
  for (const auto& m : messages) {
    vz::MessageDescriptor md;
    // The bytes are copied only when their size is exactly that of the structure; otherwise md
    // stays as it was constructed.
    if (m.descriptor.size() == sizeof md) std::memcpy(&md, m.descriptor.data(), sizeof md);
    Json o = vztools::qmjson::messageJson(m.position, md, m.data);
    if (withExtras) {
      o["descriptor"] = descriptorJson(md);
      // messageJson may have given dataHex already; that value is kept.
      if (!o.contains("dataHex")) o["dataHex"] = hexText(m.data.data(), m.data.size());
      vz::DeadLetterRecord dl;
      if (deadLetterOf(md, m.data, &dl)) {
        // The text may be a null pointer, which cannot become a JSON string, so an empty string
        // takes its place below. The substr below cannot throw, since deadLetterOf has made sure
        // that the data is at least as long as the header.
        const char* t = xcsReasonText(dl.reason);
        o["deadLetter"] = {
            {"reason", dl.reason},
            {"reasonText", t ? t : ""},
            {"destinationQueue", bytesAsText(vz::readField(dl.destinationQueueName))},
            {"destinationQueueManager", bytesAsText(vz::readField(dl.destinationQueueManagerName))},
            {"format", vz::readField(dl.format)},
            {"putApplicationName", bytesAsText(vz::readField(dl.putApplicationName))},
            {"data", bytesAsText(m.data.substr(sizeof dl))}};
      }
    }
    a.push_back(std::move(o));
  }
  return a;
}

Json channelsJson(const std::vector<ChannelFacts>& channels) {
  Json a = Json::array();
  for (const auto& c : channels) {
    Json err = nullptr;
    // Either a reason or a text is enough to report an error. With a text alone, "reason" is null
    // inside the object; with neither, the whole lastError member is null.
    if (c.lastErrorReason || !c.lastErrorText.empty())
      err = {{"reason", c.lastErrorReason ? Json(*c.lastErrorReason) : Json(nullptr)},
             {"text", c.lastErrorText}};
    a.push_back({{"channel", c.channel},
                 {"role", c.role},
                 {"qmgr", c.qmgr},
                 {"module", c.module},
                 {"state", c.state},
                 {"pid", c.pid},
                 {"partner", c.partner},
                 {"partnerSubject", c.partnerSubject},
                 {"tls", c.tls},
                 {"messages", c.messages},
                 {"batches", c.batches},
                 {"bytes", c.bytes},
                 {"retries", c.retries},
                 {"inDoubtBatch", c.inDoubtBatch ? Json(*c.inDoubtBatch) : Json(nullptr)},
                 {"lastBatchTime", c.lastBatchTimeText.empty() ? Json(nullptr)
                                                               : Json(c.lastBatchTimeText)},
                 {"lastError", std::move(err)},
                 {"started", c.started},
                 {"updated", c.updated}});
  }
  return a;
}

Json programsJson(const std::vector<ProgramFacts>& programs) {
  Json a = Json::array();
  for (const auto& p : programs) {
    // Starts as an object so that a program without counters shows {} and not null.
    Json counters = Json::object();
    for (const auto& [k, v] : p.counters) counters[k] = v;
    a.push_back({{"program", p.program},
                 {"qmgr", p.qmgr},
                 {"pid", p.pid},
                 {"running", p.running},
                 {"counters", std::move(counters)},
                 {"started", p.started},
                 {"updated", p.updated}});
  }
  return a;
}

}  // namespace vzconsole
