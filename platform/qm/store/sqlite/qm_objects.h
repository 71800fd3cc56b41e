// qm_objects.h - object definitions (queues, process definitions, the queue
// manager) as stored in the attrs table, and their loading and saving.
//
// An ObjectDef holds the values of every stored attribute of one object; an
// attribute without a stored value reads as the table's default. Loading and
// saving happen inside the caller's transaction or snapshot.
//
// Threads: an ObjectDef is plain data; the functions use the caller's
// Database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qm_attributes.h"
#include "qm_database.h"

namespace vzqm {

struct ObjectDef {
  Int32 objectType = 0;  // 1 queue, 3 process, 5 queue manager
  std::string name;
  Int32 queueType = 0;   // for queues
  std::int64_t owner = 0;  // connection owning a temporary dynamic queue, else 0
  std::map<Int32, std::int64_t> ints;
  std::map<Int32, std::string> texts;

  unsigned kind() const { return kindOf(objectType, queueType); }
  // The stored value, or the attribute's default.
  std::int64_t i(Int32 selector) const;
  std::string s(Int32 selector) const;
  // Fills every stored (non-computed) attribute of this kind with its default.
  void fillDefaults();
};

std::shared_ptr<ObjectDef> loadObject(Database& db, Int32 objectType, const std::string& name);
// Inserts (create) or replaces the object and all its attributes.
void storeObject(Database& db, const ObjectDef& def, bool create);
// Deletes the object, and for a queue its messages. The caller removes the
// queue's depth counter (SharedArea::removeDepth).
void deleteObject(Database& db, Int32 objectType, const std::string& name);
// Messages on a queue, counted in the store (uncommitted ones included).
std::int64_t countMessages(Database& db, const std::string& queue);
// Names of the objects of one type, sorted.
std::vector<std::string> objectNames(Database& db, Int32 objectType);

// Current date and time as stored in creationDate ("YYYY-MM-DD") and
// creationTime ("HH.MM.SS").
void creationStamp(std::string* date, std::string* time);

}  // namespace vzqm
