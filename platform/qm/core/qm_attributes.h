// qm_attributes.h - every attribute the queue manager keeps, by selector.
//
// One table says, for each selector, its name (as the object classes name
// their accessors), whether it is an integer or a character attribute of a
// fixed width, which kinds of object have it, which of them may change it
// with VZSET, and its default. The same selector may appear twice with
// disjoint kinds (maximumMessageLength of a queue and of the queue manager).
//
// Threads: the table is constant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vzcalls.h"

namespace vzqm {

using vz::Int32;

// Kinds of object, as bits.
enum Kind : unsigned {
  kLocal = 1,
  kModel = 2,
  kAlias = 4,
  kRemote = 8,
  kProcess = 16,
  kQmgr = 32,
  kAnyQueue = kLocal | kModel | kAlias | kRemote,
};

struct AttributeDef {
  Int32 selector;
  const char* name;
  int width;          // 0 for an integer attribute, else characters
  unsigned kinds;     // kinds of object that have it
  unsigned settable;  // kinds on which VZSET may change it
  bool computed;      // answered from the object's state, never stored
  std::int64_t intDefault;
  const char* textDefault;
};

// Kind bit of an object: objectType 1 with its queue type, 3, or 5.
unsigned kindOf(Int32 objectType, Int32 queueType);

// The definition of `selector` for an object of `kind`, or null. When null,
// *sameClass tells whether the selector exists for another kind of the same
// class (a queue selector asked of a queue of another type: reason 2068)
// rather than not at all for this class (reason 2067).
const AttributeDef* findAttribute(Int32 selector, unsigned kind, bool* sameClass = nullptr);
// First definition with this attribute name for `kind`, or null.
const AttributeDef* findAttributeByName(const std::string& name, unsigned kind);
const std::vector<AttributeDef>& allAttributes();

}  // namespace vzqm
