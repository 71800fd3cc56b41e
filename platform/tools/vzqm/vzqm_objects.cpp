// vzqm_objects.cpp - define, alter, show and delete of queues, process
// definitions and the queue manager's own attributes.
#include <algorithm>
#include <iostream>

#include "qm_indoubt.h"
#include "qm_json.h"
#include "vzqm.h"

namespace vzqmtool {

namespace {

using vzqm::admin::Setting;
using vztools::choice;
using vztools::number;

// The flag tells the two kinds apart: false means the number counts and the string is empty, and
// in text() true means the string counts and the number is 0.
Setting integer(Int32 selector, std::int64_t v) { return {selector, false, v, ""}; }
Setting text(Int32 selector, const std::string& t) { return {selector, true, 0, t}; }

// Attribute settings of define and alter, for an object of the given type.
std::vector<Setting> settingsFrom(const Arguments& a, Int32 objectType, Int32 queueType) {
  // Walks the options in the order they were given and keeps that order in the result. The same
  // name can lead to different selectors, as --descr and --maxmsgl do, so the object type is
  // looked at before the name.
  std::vector<Setting> out;
  for (const auto& [o, v] : a.ordered) {
    // Neither is an attribute: defineOrAlter reads --type and deleteObjectCommand reads --purge.
    if (o == "type" || o == "purge") continue;
    // The process and queue manager branches each end in `continue`, so the long chain below sees
    // queue options only.
    if (objectType == vz::kObjectTypeProcess) {
      if (o == "appltype") out.push_back(integer(vz::kSelApplicationType, number(o, v)));
      else if (o == "applicid") out.push_back(text(vz::kSelApplicationId, v));
      else if (o == "envrdata") out.push_back(text(vz::kSelEnvironmentData, v));
      else if (o == "userdata") out.push_back(text(vz::kSelUserData, v));
      else if (o == "descr") out.push_back(text(vz::kSelProcessDescription, v));
      else throw UsageError("option --" + o + " does not apply to a process definition");
      continue;
    }
    if (objectType == vz::kObjectTypeQueueManager) {
      if (o == "dlq") out.push_back(text(vz::kSelDeadLetterQueueName, v));
      else if (o == "maxmsgl") out.push_back(integer(vz::kSelMaximumMessageLength, number(o, v)));
      else if (o == "command-level") out.push_back(integer(vz::kSelCommandLevel, number(o, v)));
      else if (o == "descr") out.push_back(text(vz::kSelQueueManagerDescription, v));
      else if (o == "defxmitq") out.push_back(text(vz::kSelDefaultTransmissionQueueName, v));
      else throw UsageError("option --" + o + " does not apply to the queue manager");
      continue;
    }
    // The one option whose selector depends on the queue type: for a remote queue it names the
    // queue at the other end, for other types the base queue. This is why alter has to find out
    // the type of the existing queue first.
    if (o == "target") {
      out.push_back(text(queueType == vz::kQueueTypeRemote ? vz::kSelRemoteQueueName
                                                           : vz::kSelBaseQueueName, v));
    } else if (o == "rqmname") {
      out.push_back(text(vz::kSelRemoteQueueManagerName, v));
    } else if (o == "xmitq") {
      out.push_back(text(vz::kSelTransmissionQueueName, v));
    } else if (o == "initq") {
      out.push_back(text(vz::kSelInitiationQueueName, v));
    } else if (o == "process") {
      out.push_back(text(vz::kSelProcessName, v));
    } else if (o == "trigger") {
      // One option makes up to two settings. "off" gives 0 and only switches triggering off,
      // leaving the stored type alone; "depth" gives 3, so triggering is switched on and the type
      // set to 3.
      int t = choice(o, v, {{"off", 0}, {"first", 1}, {"every", 2}, {"depth", 3}});
      out.push_back(integer(vz::kSelTriggerControl, t ? vz::kTriggerOn : vz::kTriggerOff));
      if (t) out.push_back(integer(vz::kSelTriggerType, t));
    } else if (o == "trigger-depth") {
      out.push_back(integer(vz::kSelTriggerDepth, number(o, v)));
    } else if (o == "trigdata") {
      out.push_back(text(vz::kSelTriggerData, v));
    } else if (o == "trigmpri") {
      out.push_back(integer(vz::kSelTriggerMessagePriority, number(o, v)));
    } else if (o == "maxmsgl") {
      out.push_back(integer(vz::kSelMaximumMessageLength, number(o, v)));
    } else if (o == "maxdepth") {
      out.push_back(integer(vz::kSelMaximumDepth, number(o, v)));
    } else if (o == "deftype") {
      // Only the two dynamic kinds can be chosen here; other words are left to choice() to deal
      // with.
      out.push_back(integer(vz::kSelDefinitionType,
                            choice(o, v, {{"permdyn", vz::kDefinitionPermanentDynamic},
                                          {"tempdyn", vz::kDefinitionTemporaryDynamic}})));
    } else if (o == "defsopt") {
      out.push_back(integer(vz::kSelDefaultInputOpenOption,
                            choice(o, v, {{"shared", vz::kDefaultInputShared},
                                          {"exclusive", vz::kDefaultInputExclusive}})));
    } else if (o == "share") {
      out.push_back(integer(vz::kSelShareability, choice(o, v, {{"yes", 1}, {"no", 0}})));
    } else if (o == "descr") {
      out.push_back(text(vz::kSelQueueDescription, v));
    } else if (o == "put") {
      // The attribute says whether puts are inhibited, so "enabled" is 0 and "inhibited" is 1;
      // --get works the same way.
      out.push_back(integer(vz::kSelInhibitPut, choice(o, v, {{"enabled", 0}, {"inhibited", 1}})));
    } else if (o == "get") {
      out.push_back(integer(vz::kSelInhibitGet, choice(o, v, {{"enabled", 0}, {"inhibited", 1}})));
    } else if (o == "defprty") {
      out.push_back(integer(vz::kSelDefaultPriority, number(o, v)));
    } else if (o == "defpsist") {
      out.push_back(integer(vz::kSelDefaultPersistence, choice(o, v, {{"yes", 1}, {"no", 0}})));
    } else if (o == "msgdlvsq") {
      // Priority order is 0 and first in, first out is 1.
      out.push_back(
          integer(vz::kSelMessageDeliverySequence, choice(o, v, {{"priority", 0}, {"fifo", 1}})));
    } else if (o == "boqname") {
      out.push_back(text(vz::kSelBackoutRequeueName, v));
    } else if (o == "bothresh") {
      out.push_back(integer(vz::kSelBackoutThreshold, number(o, v)));
    } else if (o == "usage") {
      out.push_back(integer(vz::kSelUsage, choice(o, v, {{"normal", vz::kUsageNormal},
                                                         {"xmitq", vz::kUsageTransmission}})));
    } else if (o == "distl") {
      out.push_back(integer(vz::kSelDistributionLists, choice(o, v, {{"yes", 1}, {"no", 0}})));
    } else {
      // A mistyped option stops the command here, before the caller has passed any setting to the
      // queue manager.
      throw UsageError("unknown option --" + o);
    }
  }
  return out;
}

}  // namespace

// The words are matched exactly and in lower case. The result steers define, alter, show and
// delete alike, so a new object type has to be handled in each of them.
Int32 objectTypeOf(const std::string& word) {
  if (word == "queue") return vz::kObjectTypeQueue;
  if (word == "process") return vz::kObjectTypeProcess;
  if (word == "qmgr") return vz::kObjectTypeQueueManager;
  throw UsageError("object type must be queue, process or qmgr, not '" + word + "'");
}

namespace {

// One object: every attribute, one "name: value" line each, values in words
// (the queue manager's followed by its units of work in doubt); or, for
// scripts, one JSON object.
void showObject(const std::string& qm, Int32 type, const std::string& name, bool json) {
  // The JSON form returns early; the units in doubt listed further down belong to the text form.
  if (json) {
    vztools::printJson(vztools::qmjson::objectJson(qm, type, name), std::cout);
    return;
  }
  for (const auto& l : vzqm::admin::describeObject(qm, type, name))
    std::cout << l.name << ": " << vztools::qmjson::shownValue(l) << "\n";
  // Units of work in doubt belong to the queue manager as a whole, so queues and processes end
  // here.
  if (type != vz::kObjectTypeQueueManager) return;
  auto units = vzqm::listInDoubt(qm);
  std::cout << "unitsInDoubt: " << units.size() << "\n";
  for (const auto& u : units)
    std::cout << "  " << vzqm::unitNumberText(u.number) << " transaction "
              << vzqm::transactionIdText(u.xid) << ", " << u.puts << " put, " << u.gets
              << " got, prepared " << u.prepared << " UTC by " << u.program << "\n";
}

// Names given to define or alter that lead nowhere: said, not refused, since
// the object named may be defined next.
void warnAboutMissingNames(const std::string& qm, const Arguments& a, Int32 queueType) {
  // Both lists are read once, before the loop. The callers have already made their change by then,
  // so a queue just defined counts as existing: one that names itself as its backout queue brings
  // no warning.
  std::vector<std::string> queues, processes = vzqm::admin::listProcesses(qm);
  for (const auto& q : vzqm::admin::listQueues(qm)) queues.push_back(q.name);
  // Looks for the whole name, with upper and lower case kept apart.
  auto has = [](const std::vector<std::string>& v, const std::string& n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  for (const auto& [o, v] : a.ordered) {
    // An empty value names no object, so there is nothing to look for.
    if (v.empty()) continue;
    const char* what = nullptr;
    bool missing = false;
    // Each branch sets both what the name stands for and whether it is missing. An option that
    // names no local object leaves `what` null and brings no warning; that holds for --target too
    // unless the queue is an alias, as a remote queue's target is not looked up here.
    if (o == "initq") what = "initiation queue", missing = !has(queues, v);
    else if (o == "boqname") what = "backout queue", missing = !has(queues, v);
    else if (o == "dlq") what = "dead-letter queue", missing = !has(queues, v);
    else if (o == "xmitq" || o == "defxmitq") what = "transmission queue", missing = !has(queues, v);
    else if (o == "process") what = "process", missing = !has(processes, v);
    else if (o == "target" && queueType == vz::kQueueTypeAlias)
      what = "base queue", missing = !has(queues, v);
    if (what && missing)
      std::cerr << "vzqm: warning: " << what << " " << v << " does not exist on queue manager "
                << qm << "\n";
  }
}

// define and alter share their arguments; `define` says which one this is.
int defineOrAlter(const Arguments& a, bool define) {
  // Used only in the error messages, so that they name the command the user typed.
  const std::string command = define ? "define" : "alter";
  std::string qm = queueManagerArg(a, 0);
  if (a.words.size() < 2) throw UsageError(command + " needs an object type");
  Int32 type = objectTypeOf(a.words[1]);
  // The queue manager has no separate name argument: it is named by the first word, which is
  // passed both as the place and as the object. The queue type is 0 because no queue option is
  // read for it.
  if (type == vz::kObjectTypeQueueManager) {
    if (define) throw UsageError("the queue manager is made by create");
    if (a.words.size() != 2) throw UsageError("too many arguments");
    vzqm::admin::alterObject(qm, type, qm, settingsFrom(a, type, 0));
    warnAboutMissingNames(qm, a, 0);
    return 0;
  }
  if (a.words.size() != 3) throw UsageError(command + " needs QM, an object type and a name");
  const std::string& name = a.words[2];
  // A queue defined without --type is local.
  Int32 queueType = vz::kQueueTypeLocal;
  // The type of a queue is fixed when it is defined, so alter refuses the option, as does the
  // definition of a process.
  if (a.values.count("type")) {
    if (!define || type != vz::kObjectTypeQueue)
      throw UsageError("--type is given only when a queue is defined");
    queueType = choice("type", a.values.at("type"),
                       {{"local", vz::kQueueTypeLocal}, {"alias", vz::kQueueTypeAlias},
                        {"model", vz::kQueueTypeModel}, {"remote", vz::kQueueTypeRemote}});
  }
  if (define) {
    // Checked before anything is sent, so a process definition is not made without its application
    // type and id.
    if (type == vz::kObjectTypeProcess &&
        (!a.values.count("appltype") || !a.values.count("applicid")))
      throw UsageError("a process definition needs --appltype and --applicid");
    // settingsFrom runs while the arguments are being put together, so an option that does not
    // apply throws before defineObject is entered.
    vzqm::admin::defineObject(qm, type, name, queueType, settingsFrom(a, type, queueType));
    warnAboutMissingNames(qm, a, queueType);
    return 0;
  }
  // Alter takes no --type, so the type is looked up by name. For an existing remote queue
  // `existing` becomes remote, and --target then sets the remote queue name instead of the base
  // queue name. When no queue has the name it stays local and alterObject is still called.
  Int32 existing = queueType;
  if (type == vz::kObjectTypeQueue) {
    for (const auto& q : vzqm::admin::listQueues(qm))
      if (q.name == name) existing = q.queueType;
  }
  vzqm::admin::alterObject(qm, type, name, settingsFrom(a, type, existing));
  warnAboutMissingNames(qm, a, existing);
  return 0;
}

}  // namespace

// Shows one object when a name is given or the queue manager is meant; with just "queue" or
// "process" it lists them all, a line or a JSON row for each.
int commandShow(const Arguments& a) {
  const bool json = a.has("json");
  std::string qm = queueManagerArg(a, 0);
  // With the queue manager as the only word, its own attributes are shown.
  std::string what = a.words.size() > 1 ? a.words[1] : "qmgr";
  Int32 type = objectTypeOf(what);
  if (a.words.size() > 3) throw UsageError("too many arguments");
  // Past this point no name was given and the type is queue or process.
  if (type == vz::kObjectTypeQueueManager || a.words.size() == 3) {
    showObject(qm, type, a.words.size() == 3 ? a.words[2] : qm, json);
    return 0;
  }
  if (type == vz::kObjectTypeQueue) {
    if (json) {
      vztools::Json rows = vztools::Json::array();
      // An empty list still gives an empty array, so a script can read the result either way.
      for (const auto& q : vzqm::admin::listQueues(qm))
        rows.push_back(vztools::qmjson::queueRowJson(qm, q));
      vztools::printJson(rows, std::cout);
      return 0;
    }
    for (const auto& q : vzqm::admin::listQueues(qm)) {
      std::cout << q.name << " " << vztools::qmjson::attributeWords(vz::kSelQueueType, q.queueType);
      // The depth is added for local queues only; lines of other types end after the type.
      if (q.queueType == vz::kQueueTypeLocal) std::cout << " " << q.depth;
      std::cout << "\n";
    }
    return 0;
  }
  // Stays empty and unprinted in the text form, where each name is written as it comes.
  vztools::Json rows = vztools::Json::array();
  for (const auto& p : vzqm::admin::listProcesses(qm)) {
    if (json) rows.push_back({{"name", p}});
    else std::cout << p << "\n";
  }
  if (json) vztools::printJson(rows, std::cout);
  return 0;
}

// Both commands go through one function, so a change to the handling of options reaches them
// together.
int commandDefine(const Arguments& a) { return defineOrAlter(a, true); }
int commandAlter(const Arguments& a) { return defineOrAlter(a, false); }

// Reached from commandDelete when more than one word was given, so the first word is the queue
// manager and the next two name the object.
int deleteObjectCommand(const Arguments& a) {
  std::string qm = queueManagerArg(a, 0);
  if (a.words.size() != 3) throw UsageError("delete needs QM, or QM queue|process NAME");
  Int32 type = objectTypeOf(a.words[1]);
  // A whole queue manager is deleted by the form with one word, which has its own check for
  // messages still held.
  if (type == vz::kObjectTypeQueueManager) throw UsageError("use 'delete QM' for the queue manager");
  // Tested before allowOnly, so that --force gets an answer that points to --purge.
  if (a.has("force")) throw UsageError("--force is for a queue manager; a queue takes --purge");
  vztools::allowOnly(a, {"purge"});
  // --purge is handed on as a flag; this command does not itself look at whether the queue holds
  // messages.
  vzqm::admin::deleteObject(qm, type, a.words[2], a.has("purge"));
  return 0;
}

}  // namespace vzqmtool
