// qm_inquire.h - inquire and set of attributes, whichever store keeps the
// queue manager: which selectors an object answers, how integer and
// character values are laid out in the caller's arrays, which reasons and
// warnings come back, and which new values a set accepts.
#pragma once

#include <cstdint>
#include <string>

#include "qm_objects.h"
#include "qm_session.h"

namespace vzqm {

// The values an inquire reads beyond the definition: kept by the store.
class AttributeValues {
 public:
  virtual ~AttributeValues() = default;
  // Messages on the queue as inquired: committed ones (those got in units of
  // work not committed yet included) and every unit of work's uncommitted puts.
  virtual std::int64_t currentDepth(const std::string& queue) = 0;
  // Handles open on the queue for input (`input`) or for output.
  virtual std::int64_t openCount(const std::string& queue, bool input) = 0;
};

// Answers an inquire of `def` into the caller's arrays (the arguments passed
// checkAttributeArguments): 2067 for a selector no object of its class has,
// before anything is written; warnings 2068 (a selector of another kind of
// the class: -1 or asterisks), 2022 (too few integers), 2008 (too few
// characters), the first one met. `qmgr` and `qm` answer the queue
// manager's name and whether distribution lists are supported.
Outcome inquireAttributes(const ObjectDef& def, const ObjectDef& qmgr, const std::string& qm,
                          AttributeValues& values, Int32 selectorCount, const Int32* selectors,
                          Int32 integerCount, Int32* integers, Int32 characterLength,
                          char* characters);

// Applies a set to `def` (the arguments passed checkAttributeArguments):
// 2067 for a selector it does not have or may not change, 2068 for one of
// another kind of its class, 2022 / 2008 when the arrays are too short,
// the reasons of checkIntegerAttributeValue; nothing changes unless every
// value is good. The caller stores the definition.
void setAttributes(ObjectDef& def, std::int64_t maximumPriority, Int32 selectorCount,
                   const Int32* selectors, Int32 integerCount, const Int32* integers,
                   Int32 characterLength, const char* characters);

}  // namespace vzqm
