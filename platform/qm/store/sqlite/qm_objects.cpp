// qm_objects.cpp - loading and saving object definitions.
#include "qm_objects.h"

#include <ctime>

namespace vzqm {

// An explicit entry in ints wins, even when it is 0. Otherwise the attribute table is searched by
// selector and by this object's kind, and 0 comes back if it has no such attribute, so a caller
// cannot tell that case from a real zero.
std::int64_t ObjectDef::i(Int32 selector) const {
  auto it = ints.find(selector);
  if (it != ints.end()) return it->second;
  const AttributeDef* a = findAttribute(selector, kind());
  return a ? a->intDefault : 0;
}

std::string ObjectDef::s(Int32 selector) const {
  auto it = texts.find(selector);
  if (it != texts.end()) return it->second;
  const AttributeDef* a = findAttribute(selector, kind());
  return a && a->textDefault ? a->textDefault : "";
}

// Set objectType and queueType first, since kind() is computed from them and decides which
// attributes apply. emplace leaves existing entries alone, so values set before the call survive
// it.
void ObjectDef::fillDefaults() {
  unsigned k = kind();
  for (const auto& a : allAttributes()) {
    // kinds is a bit mask: an attribute is taken if it shares a bit with k.
    if (!(a.kinds & k) || a.computed) continue;
    if (a.width == 0) {
      ints.emplace(a.selector, a.intDefault);
    } else {
      texts.emplace(a.selector, a.textDefault ? a.textDefault : "");
    }
  }
}

std::shared_ptr<ObjectDef> loadObject(Database& db, Int32 objectType, const std::string& name) {
  auto def = std::make_shared<ObjectDef>();
  {
    Query q = db.query("SELECT qtype, owner FROM objects WHERE type=?1 AND name=?2");
    q.bind(1, objectType).bind(2, name);
    if (!q.step()) return nullptr;
    def->objectType = objectType;
    def->name = name;
    def->queueType = static_cast<Int32>(q.integer(0));
    def->owner = q.isNull(1) ? 0 : q.integer(1);
  }
  Query q = db.query("SELECT sel, ival, sval FROM attrs WHERE type=?1 AND name=?2");
  q.bind(1, objectType).bind(2, name);
  while (q.step()) {
    Int32 sel = static_cast<Int32>(q.integer(0));
    // storeObject fills just one of ival and sval, so a NULL sval marks an integer attribute.
    if (q.isNull(2)) {
      def->ints[sel] = q.integer(1);
    } else {
      def->texts[sel] = q.text(2);
    }
  }
  return def;
}

void storeObject(Database& db, const ObjectDef& def, bool create) {
  if (create) {
    Query q = db.query("INSERT INTO objects(type, name, qtype, owner) VALUES(?1, ?2, ?3, ?4)");
    q.bind(1, def.objectType).bind(2, def.name).bind(3, def.queueType);
    if (def.owner) {
      q.bind(4, def.owner);
    } else {
      // No owner is stored as NULL, not 0, because discardAllConnections deletes every queue whose
      // owner IS NOT NULL. loadObject turns the NULL back into 0.
      q.bindNull(4);
    }
    q.run();
  } else {
    // Clearing the old rows first means an attribute no longer in the maps disappears from the
    // store. The objects row is not rewritten here.
    db.query("DELETE FROM attrs WHERE type=?1 AND name=?2")
        .bind(1, def.objectType)
        .bind(2, def.name)
        .run();
  }
  for (const auto& [sel, value] : def.ints)
    db.query("INSERT INTO attrs(type, name, sel, ival, sval) VALUES(?1, ?2, ?3, ?4, NULL)")
        .bind(1, def.objectType)
        .bind(2, def.name)
        .bind(3, sel)
        .bind(4, value)
        .run();
  for (const auto& [sel, value] : def.texts)
    db.query("INSERT INTO attrs(type, name, sel, ival, sval) VALUES(?1, ?2, ?3, NULL, ?4)")
        .bind(1, def.objectType)
        .bind(2, def.name)
        .bind(3, sel)
        .bind(4, value)
        .run();
}

void deleteObject(Database& db, Int32 objectType, const std::string& name) {
  db.query("DELETE FROM objects WHERE type=?1 AND name=?2").bind(1, objectType).bind(2, name).run();
  db.query("DELETE FROM attrs WHERE type=?1 AND name=?2").bind(1, objectType).bind(2, name).run();
  // Messages are keyed by queue name alone, so deleting another type of object with the same name
  // must not reach them.
  if (objectType == vz::kObjectTypeQueue) {
    db.query("DELETE FROM messages WHERE queue=?1").bind(1, name).run();
  }
}

std::int64_t countMessages(Database& db, const std::string& queue) {
  Query q = db.query("SELECT count(*) FROM messages WHERE queue=?1");
  q.bind(1, queue);
  // count(*) without grouping yields one row even for an empty queue, so there is no "no row" case
  // to handle.
  q.step();
  return q.integer(0);
}

std::vector<std::string> objectNames(Database& db, Int32 objectType) {
  std::vector<std::string> names;
  Query q = db.query("SELECT name FROM objects WHERE type=?1 ORDER BY name");
  q.bind(1, objectType);
  while (q.step()) names.push_back(q.text(0));
  return names;
}

void creationStamp(std::string* date, std::string* time) {
  // The clock is read once so that date and time belong to the same instant, even around midnight.
  std::time_t now = std::time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  char d[16], t[16];
  std::strftime(d, sizeof d, "%Y-%m-%d", &tmv);
  std::strftime(t, sizeof t, "%H.%M.%S", &tmv);
  *date = d;
  *time = t;
}

}  // namespace vzqm
