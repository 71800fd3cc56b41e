// qm_admin.cpp - creating, starting, stopping queue managers and defining
// their objects: the checks of names, access and values, and the definitions
// and lines shown, made here once; the store of the queue manager (an
// AdminStore, qm_admin_store.h) keeps and reads them.
#include "qm_admin.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "qm_admin_store.h"
#include "qm_attributes.h"
#include "qm_checks.h"
#include "qm_error.h"
#include "qm_objects.h"
#include "qm_paths.h"
#include "vzaccess.h"

namespace vzqm::admin {

namespace {

// Checks administration requests, builds definitions from them and hands both to the AdminStore of
// the queue manager named. Calls on an existing queue manager mostly enter through storeOf, which
// checks name, access and existence before it returns a store; creating, listing and asking the
// state take paths of their own. Settings go through apply and checkValue: directly for a new
// queue manager, and through applySettings when a store applies them inside its transaction.
// Failures leave as AdminError, with a reason code where one is given.
constexpr Int32 kMinimumCommandLevel = 100;
constexpr Int32 kDefaultCommandLevel = 530;

// Refuses (2035) a caller who may not use queue managers.
void requireAccess() {
  std::string why;
  if (!vzaccess::mayUse(qmgrsDirectory(), &why))
    throw AdminError("not authorised: " + why, vz::kRcNotAuthorized);
}

// The order of the checks decides what a caller learns: one without access gets the refusal
// whether or not the queue manager exists, and only a valid name reaches the lookup.
void requireExisting(const std::string& qm) {
  if (!validName(qm)) throw AdminError("'" + qm + "' is not a valid queue manager name",
                                    vz::kRcQueueManagerNameError);
  requireAccess();
  if (!queueManagerExists(qm))
    throw AdminError("queue manager " + qm + " does not exist", vz::kRcQueueManagerNotAvailable);
}

// The store of an existing queue manager the caller may use.
std::unique_ptr<AdminStore> storeOf(const std::string& qm) {
  requireExisting(qm);
  return adminStoreOf(qm);
}

const char* kindName(unsigned kind) {
  switch (kind) {
    case kLocal: return "local queue";
    case kModel: return "model queue";
    case kAlias: return "alias queue";
    case kRemote: return "remote queue";
    case kProcess: return "process definition";
    case kQmgr: return "queue manager";
  }
  return "object";
}

// A non-zero width marks a text attribute and zero a number, and the setting must be of the same
// sort. Refusals here carry no reason code, so reason() is 0. A numeric attribute is limited only
// if its selector has a case in the switch, so a new one needs a case to get a range.
void checkValue(const AttributeDef& a, const Setting& s, std::int64_t qmMaxLength) {
  auto bad = [&](const std::string& why) {
    throw AdminError(std::string("bad value for ") + a.name + ": " + why);
  };
  if (a.width) {
    if (!s.isText) bad("text expected");
    if (s.text.size() > static_cast<std::size_t>(a.width))
      bad("longer than " + std::to_string(a.width) + " characters");
    bool isName = a.selector == vz::kSelBaseQueueName || a.selector == vz::kSelInitiationQueueName ||
                  a.selector == vz::kSelProcessName || a.selector == vz::kSelDeadLetterQueueName ||
                  a.selector == vz::kSelBackoutRequeueName ||
                  a.selector == vz::kSelRemoteQueueName ||
                  a.selector == vz::kSelTransmissionQueueName;
    // An empty name passes, so a setting can clear such a reference. The named object is not
    // looked up; only the form of the name is checked.
    if (isName && !s.text.empty() && !validName(s.text)) bad("'" + s.text + "' is not a valid name");
    return;
  }
  if (s.isText) bad("number expected");
  std::int64_t v = s.number;
  // Both ends are allowed. A default priority of 9 passes, while 10 is refused with "10 is not in
  // 0..9".
  auto range = [&](std::int64_t lo, std::int64_t hi) {
    if (v < lo || v > hi) bad(std::to_string(v) + " is not in " + std::to_string(lo) + ".." + std::to_string(hi));
  };
  switch (a.selector) {
    case vz::kSelTriggerControl:
    case vz::kSelInhibitGet:
    case vz::kSelInhibitPut:
    case vz::kSelShareability:
    case vz::kSelDistributionLists:
    case vz::kSelMessageDeliverySequence:
    case vz::kSelHardenGetBackout:
    case vz::kSelUsage: range(0, 1); break;
    case vz::kSelTriggerType: range(0, 3); break;
    case vz::kSelTriggerDepth: range(1, 999999999); break;
    case vz::kSelTriggerMessagePriority:
    case vz::kSelDefaultPriority: range(0, 9); break;
    case vz::kSelDefaultPersistence: range(0, 1); break;
    case vz::kSelMaximumDepth: range(0, 999999999); break;
    case vz::kSelMaximumMessageLength: range(0, qmMaxLength); break;
    case vz::kSelDefaultInputOpenOption:
      if (v != vz::kDefaultInputShared && v != vz::kDefaultInputExclusive) bad("shared or exclusive");
      break;
    case vz::kSelDefinitionType:
      if (v != vz::kDefinitionPermanentDynamic && v != vz::kDefinitionTemporaryDynamic)
        bad("permdyn or tempdyn");
      break;
    case vz::kSelCommandLevel: range(kMinimumCommandLevel, 999); break;
    case vz::kSelBackoutThreshold:
    case vz::kSelRetentionInterval:
    case vz::kSelApplicationType: range(0, 999999999); break;
  }
}

// Settings are applied one by one to def itself, so a throw on the third leaves the first two in
// place: a caller must drop the definition when this throws. If a selector occurs twice, the later
// value wins.
void apply(ObjectDef& def, const std::vector<Setting>& settings, std::int64_t qmMaxLength) {
  unsigned kind = def.kind();
  for (const auto& s : settings) {
    // Computed attributes are refused like foreign ones, since their values are not held in the
    // definition; describeLines works them out when they are shown.
    const AttributeDef* a = findAttribute(s.selector, kind);
    if (!a || a->computed)
      throw AdminError(std::string("attribute ") + std::to_string(s.selector) +
                       " does not belong to a " + kindName(kind));
    if (a->selector == vz::kSelDefinitionType && kind != kModel)
      throw AdminError("only a model queue has a definition type to choose");
    checkValue(*a, s, qmMaxLength);
    // The width picks the map here just as it does in describeLines, so a value stored under the
    // other map would not be found when shown.
    if (a->width) {
      def.texts[a->selector] = s.text;
    } else {
      def.ints[a->selector] = s.number;
    }
  }
}

ObjectDef newQueue(const std::string& name, Int32 queueType) {
  ObjectDef def;
  def.objectType = vz::kObjectTypeQueue;
  def.name = name;
  def.queueType = queueType;
  def.fillDefaults();
  // Comes after fillDefaults so that the defaults cannot overwrite it.
  if (queueType == vz::kQueueTypeModel) def.ints[vz::kSelDefinitionType] = vz::kDefinitionTemporaryDynamic;
  // Only local and model queues are stamped; alias and remote queues get no creation date or time
  // here.
  if (queueType == vz::kQueueTypeLocal || queueType == vz::kQueueTypeModel) {
    std::string date, time;
    creationStamp(&date, &time);
    def.texts[vz::kSelCreationDate] = date;
    def.texts[vz::kSelCreationTime] = time;
  }
  return def;
}

}  // namespace

void applySettings(ObjectDef& def, const std::vector<Setting>& settings, std::int64_t qmMaxLength) {
  apply(def, settings, qmMaxLength);
}

ObjectDef newQueueDefinition(const std::string& name, Int32 queueType) {
  return newQueue(name, queueType);
}

// Only looks at the settings and changes nothing, so a store that calls it before applySettings
// refuses the alter with the definition still untouched.
void checkAlter(const ObjectDef& def, const std::vector<Setting>& settings) {
  for (const auto& s : settings)
    if (s.selector == vz::kSelDefinitionType && def.queueType != vz::kQueueTypeModel)
      throw AdminError("the definition type of a " + std::string(kindName(def.kind())) +
                       " cannot change");
}

void createQueueManager(const std::string& name, const CreateOptions& options) {
  if (!validName(name)) throw AdminError("'" + name + "' is not a valid queue manager name",
                                    vz::kRcQueueManagerNameError);
  // Made before anything is written to disk, so an unknown store option throws without leaving a
  // directory behind.
  auto store = newAdminStore(name, options.store);
  std::string dir = queueManagerDirectory(name);
  // The parent directory has to be there first, because requireAccess asks about that very
  // directory.
  makeDirectories(qmgrsDirectory());
  requireAccess();
  // mkdir is both the test for an existing queue manager and the claim on the name: when two
  // processes create the same one at once, only one mkdir succeeds and the other gets EEXIST.
  if (::mkdir(dir.c_str(), vzaccess::kDataDirectoryMode) != 0) {
    if (errno == EEXIST) throw AdminError("queue manager " + name + " already exists",
                                             vz::kRcObjectAlreadyExists);
    throw AdminError("cannot create " + dir + ": " + std::strerror(errno));
  }
  try {
    // The mode given to mkdir is cut down by the process umask, so the access is set once more
    // explicitly.
    if (!vzaccess::securePath(dir, vzaccess::kDataDirectoryMode))
      throw AdminError("cannot set the access of " + dir + ": " + std::strerror(errno));
    makeDirectories(dir + "/conn");
    makeDirectories(dir + "/errors");
    ObjectDef qm;
    qm.objectType = vz::kObjectTypeQueueManager;
    qm.name = name;
    qm.fillDefaults();
    qm.ints[vz::kSelCommandLevel] = kDefaultCommandLevel;
    std::vector<Setting> settings;
    if (!options.deadLetterQueue.empty())
      settings.push_back({vz::kSelDeadLetterQueueName, true, 0, options.deadLetterQueue});
    // Only a negative number means "not given". A maximum length of 0 is therefore applied as a
    // real value, and a command level of 0 is refused because it is below 100.
    if (options.maximumMessageLength >= 0)
      settings.push_back({vz::kSelMaximumMessageLength, false, options.maximumMessageLength, ""});
    if (options.commandLevel >= 0)
      settings.push_back({vz::kSelCommandLevel, false, options.commandLevel, ""});
    if (!options.description.empty())
      settings.push_back({vz::kSelQueueManagerDescription, true, 0, options.description});
    // There is no queue manager yet to supply a limit, so its own maximum message length is held
    // to 104857600 bytes (100 MiB).
    apply(qm, settings, 100 * 1024 * 1024);

    std::vector<ObjectDef> defaults;
    for (const char* q : {"SYSTEM.DEFAULT.LOCAL.QUEUE", "SYSTEM.DEFAULT.INITIATION.QUEUE",
                          "SYSTEM.ADMIN.COMMAND.QUEUE"})
      defaults.push_back(newQueue(q, vz::kQueueTypeLocal));
    defaults.push_back(newQueue("SYSTEM.DEFAULT.MODEL.QUEUE", vz::kQueueTypeModel));
    store->create(qm, defaults);
  } catch (...) {
    // The directory was made by this call, so any failure after mkdir removes it and the name can
    // be used again. The error_code form keeps a failed removal from throwing in place of the
    // original error.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    throw;
  }
  // Done outside the try block: if setting the default fails, the finished queue manager stays.
  if (options.makeDefault) setDefaultQueueManager(name);
}

void deleteQueueManager(const std::string& name) {
  // The store goes first, so when it refuses, for example because the queue manager still runs,
  // the default is left as it was.
  storeOf(name)->forget();
  if (defaultQueueManager() == name) setDefaultQueueManager("");
}

RunState queueManagerState(const std::string& name) {
  // An invalid name is reported as stopped instead of thrown.
  if (!validName(name)) return RunState::kStopped;
  return adminStoreOf(name)->runState();
}

bool startQueueManager(const std::string& name) { return storeOf(name)->start(); }

bool stopQueueManager(const std::string& name, bool immediate, int timeoutMs,
                      const WaitingFor& waiting) {
  return storeOf(name)->stop(immediate, timeoutMs, waiting);
}

std::vector<std::string> listQueueManagers() {
  std::vector<std::string> names;
  DIR* d = ::opendir(qmgrsDirectory().c_str());
  if (!d) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || n[0] == '@') continue;
    // Directory names carry '&' where the queue manager's name has '/', so the directory A&B is
    // listed as A/B.
    for (char& c : n)
      if (c == '&') c = '/';
    // Tested on the translated name, which drops stray entries that are no queue manager. The sort
    // below is needed because readdir gives no fixed order.
    if (validName(n) && queueManagerExists(n)) names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void defineObject(const std::string& qm, Int32 objectType, const std::string& name,
                  Int32 queueType, const std::vector<Setting>& settings) {
  auto store = storeOf(qm);
  if (!validName(name)) throw AdminError("'" + name + "' is not a valid object name",
                                    vz::kRcObjectNameError);
  ObjectDef def;
  if (objectType == vz::kObjectTypeQueue) {
    // Checked here because newQueue accepts any type it is given.
    if (queueType != vz::kQueueTypeLocal && queueType != vz::kQueueTypeModel &&
        queueType != vz::kQueueTypeAlias && queueType != vz::kQueueTypeRemote)
      throw AdminError("unknown queue type");
    def = newQueue(name, queueType);
  } else if (objectType == vz::kObjectTypeProcess) {
    def.objectType = objectType;
    def.name = name;
    def.fillDefaults();
  } else {
    throw AdminError("only queues and process definitions can be defined");
  }
  // The definition holds only defaults at this point. The settings travel beside it, since their
  // check needs the queue manager's maximum message length, which the store applies inside its
  // transaction.
  store->define(std::move(def), settings);
}

void alterObject(const std::string& qm, Int32 objectType, const std::string& name,
                 const std::vector<Setting>& settings) {
  storeOf(qm)->alter(objectType, name, settings);
}

void deleteObject(const std::string& qm, Int32 objectType, const std::string& name, bool purge) {
  storeOf(qm)->remove(objectType, name, purge);
}

std::vector<Line> describeObject(const std::string& qm, Int32 objectType, const std::string& name) {
  return describeLines(qm, storeOf(qm)->show(objectType, name));
}

std::vector<QueueSummary> listQueues(const std::string& qm) { return storeOf(qm)->queues(); }

std::vector<ConnectionInfo> listConnections(const std::string& qm) {
  return storeOf(qm)->connections();
}

std::vector<std::string> listProcesses(const std::string& qm) { return storeOf(qm)->processes(); }

}  // namespace vzqm::admin
