// component_list.cpp - the component dialog's list and rules.
#include "component_list.h"

#include <algorithm>
#include <cstring>

#include "registry_key.h"
#include "texts.h"
#include "vzregistry.h"

namespace pkgremove {

// Reads the components from the registry into two parallel lists and derives from them what the
// dialog may enable and what the worker receives. Load comes first, since the selection rules and
// the worker's input rest on its names, slots and server entry. With ServerBase and components A
// and B, the names are {A, B} and the slots {base, A's data, B's data}.
bool ComponentList::Load(int languageBase) {
  names_.clear();
  slots_.clear();
  serverEntry_ = -1;
  CRegistryKey key;
  if (!key.Open(vzreg::localMachine(), kComponentsKey)) return false;
  std::string serverBase;
  // Slot 0 is filled even without the value, or every component's data would move down one slot.
  if (!key.QueryString("ServerBase", &serverBase, 256)) serverBase.clear();
  slots_.push_back(serverBase);
  for (std::uint32_t index = 0;; ++index) {
    char name[256];
    std::uint32_t nameSize = sizeof name;
    if (vzreg::regEnumValue(key.Handle(), index, name, &nameSize, nullptr, nullptr, nullptr) !=
        vzreg::kRegOk)
      break;
    if (std::strcmp(name, "ServerBase") == 0) continue;
    // The data is read whole, however long.
    std::uint32_t size = 0, type = 0;
    // The first query only gets the size, the second fills a buffer of that size. A value failing
    // either is left out of both lists, which keeps them aligned.
    if (!key.Query(name, nullptr, &size, &type)) continue;
    std::string data(size, '\0');
    if (!key.Query(name, data.data(), &size, &type)) continue;
    // Cuts at the first NUL, so the stored terminator does not become part of the string.
    data.resize(strnlen(data.data(), size));
    slots_.push_back(data);
    names_.push_back(name);
    if (IsServerComponent(name, languageBase)) serverEntry_ = static_cast<int>(names_.size()) - 1;
  }
  return true;
}

std::string ComponentList::OpenFailureText() {
  return std::string("Failed to open Registry Key: ") + kComponentsKey;
}

std::vector<int> ComponentList::InitialSelection() const {
  if (names_.size() == 1) return {0};
  return {};
}

ComponentList::Enables ComponentList::OnSelectionChange(const std::vector<int>& selected,
                                                        int focusEntry) const {
  // With the server entry at 1, rows 0 and 1 selected and the focus on 0, Remove is enabled but
  // the remove type is not.
  Enables e;
  e.remove = !selected.empty();
  e.removeType = serverEntry_ >= 0 && focusEntry == serverEntry_ &&
                 std::find(selected.begin(), selected.end(), serverEntry_) != selected.end();
  return e;
}

ComponentList::Enables ComponentList::Initial() const {
  if (names_.size() == 1) return OnSelectionChange({0}, 0);
  return {};
}

WorkerInput ComponentList::MakeWorkerInput(bool dataFlag, int languageBase) const {
  WorkerInput input;
  input.slots = slots_;
  input.includeData = dataFlag;
  input.languageBase = languageBase;
  input.completionMessage = LoadText(languageBase, kTextRemoved);
  return input;
}

}  // namespace pkgremove
