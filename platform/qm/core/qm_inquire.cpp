// qm_inquire.cpp - inquire and set of attributes.
#include "qm_inquire.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qm_checks.h"

namespace vzqm {

namespace {

// Stored attributes come straight from the definition. Computed ones are worked out here, the
// depth and open counts by asking the store through `values` under the object's own name, so a new
// computed integer attribute needs its own case.
std::int64_t integerValue(const AttributeDef& a, const ObjectDef& def, const ObjectDef& qmgr,
                          AttributeValues& values) {
  if (!a.computed) return def.i(a.selector);
  switch (a.selector) {
    case vz::kSelQueueType: return def.queueType;
    case vz::kSelCurrentDepth: return values.currentDepth(def.name);
    case vz::kSelOpenInputCount: return values.openCount(def.name, true);
    case vz::kSelOpenOutputCount: return values.openCount(def.name, false);
    // A property of the queue manager, whatever object is asked.
    case vz::kSelDistributionLists:
      // The answer depends on the queue manager's command level, so it is read from `qmgr` and not
      // from the inquired object.
      return qmgr.i(vz::kSelCommandLevel) >= vz::kCommandLevelVersion2 ? 1 : 0;
  }
  // A computed selector without a case gives -1, the same value the caller sees for an attribute
  // the object does not have.
  return -1;
}

// Only the queue manager's name is singled out; every other computed text attribute answers with
// the object's own name.
std::string textValue(const AttributeDef& a, const ObjectDef& def, const std::string& qm) {
  if (!a.computed) return def.s(a.selector);
  return a.selector == vz::kSelQueueManagerName ? qm : def.name;
}

}  // namespace

Outcome inquireAttributes(const ObjectDef& def, const ObjectDef& qmgr, const std::string& qm,
                          AttributeValues& values, Int32 selectorCount, const Int32* selectors,
                          Int32 integerCount, Int32* integers, Int32 characterLength,
                          char* characters) {
  // Every selector is found first: an unknown one fails the call before
  // anything is written.
  std::vector<const AttributeDef*> found(static_cast<std::size_t>(selectorCount));
  // A selector of another kind of the same class stays in `found` as null, and the second pass
  // turns that into a warning and a filler value.
  for (Int32 i = 0; i < selectorCount; ++i) {
    bool sameClass = false;
    found[i] = findAttribute(selectors[i], def.kind(), &sameClass);
    if (!found[i] && !sameClass) throw QmError(vz::kRcSelectorError);
  }
  Outcome out;
  // Later warnings are dropped, so the reason returned is that of the first problem in selector
  // order.
  auto warn = [&](ReasonCode r) {
    if (out.reason == 0) out = {vz::kCompWarning, r};
  };
  Int32 nextInt = 0, nextChar = 0;
  for (Int32 i = 0; i < selectorCount; ++i) {
    Int32 sel = selectors[i];
    const AttributeDef* a = found[i];
    if (!a) warn(vz::kRcSelectorNotForType);
    // Without a definition to tell integer from text, the number range of the selector decides
    // which array its filler goes to.
    bool isText = a ? a->width > 0 : sel >= kFirstCharacterSelector;
    if (!isText) {
      if (nextInt < integerCount) {
        integers[nextInt] = static_cast<Int32>(a ? integerValue(*a, def, qmgr, values) : -1);
      } else {
        warn(vz::kRcIntAttrCountTooSmall);
      }
      // Counted even when nothing was stored; the loop goes on, so text attributes further along
      // are still answered.
      ++nextInt;
      continue;
    }
    int width = a ? a->width : vz::characterAttributeWidth(sel);
    // An attribute the object does not have is filled with asterisks.
    std::string field(static_cast<std::size_t>(width), a ? ' ' : '*');
    if (a) {
      std::string value = textValue(*a, def, qm);
      // The value overlays the blanks and is cut at `width`: "ABC" in a field of 5 becomes "ABC"
      // and two blanks, with no terminating NUL.
      field.replace(0, std::min<std::size_t>(value.size(), width), value, 0, width);
    }
    // `room` can go negative, because `nextChar` advances by the full width even after a partial
    // copy. With 60 characters and three attributes of 48, the rooms are 60, 12 and -36: 48
    // characters are copied, then 12, then none.
    Int32 room = characterLength - nextChar;
    if (room < width) warn(vz::kRcCharAttrsTooShort);
    if (room > 0)
      std::memcpy(characters + nextChar, field.data(),
                  static_cast<std::size_t>(std::min<Int32>(room, width)));
    nextChar += width;
  }
  return out;
}

void setAttributes(ObjectDef& def, std::int64_t maximumPriority, Int32 selectorCount,
                   const Int32* selectors, Int32 integerCount, const Int32* integers,
                   Int32 characterLength, const char* characters) {
  unsigned kind = def.kind();
  std::vector<const AttributeDef*> found;
  Int32 ints = 0, chars = 0;
  for (Int32 i = 0; i < selectorCount; ++i) {
    bool sameClass = false;
    const AttributeDef* a = findAttribute(selectors[i], kind, &sameClass);
    if (!a) throw QmError(sameClass ? vz::kRcSelectorNotForType : vz::kRcSelectorError);
    // `settable` is a mask of object kinds, so an attribute may be changeable for one kind and
    // fixed for another.
    if (!(a->settable & kind)) throw QmError(vz::kRcSelectorError);
    found.push_back(a);
    if (a->width) {
      chars += a->width;
    } else {
      ++ints;
    }
  }
  // These totals cover every selector, repeated ones included, so the loop below can read both
  // arrays without further bounds checks.
  if (integerCount < ints) throw QmError(vz::kRcIntAttrCountTooSmall);
  if (characterLength < chars) throw QmError(vz::kRcCharAttrsTooShort);
  // Every value is checked before any is changed.
  ObjectDef changed = def;
  Int32 nextInt = 0, nextChar = 0;
  for (const AttributeDef* a : found) {
    if (a->width) {
      // Up to the first NUL, trailing blanks removed.
      changed.texts[a->selector] = vz::readField(characters + nextChar, a->width);
      nextChar += a->width;
      continue;
    }
    Int32 v = integers[nextInt++];
    checkIntegerAttributeValue(a->selector, v, maximumPriority);
    changed.ints[a->selector] = v;
  }
  // The only change to `def`; a throw above leaves it as it was. When a selector is given twice,
  // each takes its own value and the later one stands.
  def = std::move(changed);
}

}  // namespace vzqm
