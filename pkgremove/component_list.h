// component_list.h - what the component dialog decides, without widgets:
// the list read from the registry, the selection rule, and the worker's
// inputs when Remove is pressed. The dialog shows this state and forwards
// the user's actions to it.
//
// Threads: used by the dialog's thread only; the worker gets copies.
#pragma once

#include <string>
#include <vector>

#include "routes.h"

namespace pkgremove {

inline constexpr char kRegistryFailureCaption[] = "Norvane - Windows NT - Uninstall";
inline constexpr int kComponentIcon = 135;

class ComponentList {
 public:
  // Reads the Components key: "ServerBase" into slot 0 (256 bytes; "" when
  // it has none) and every other value whose data can be read as the next
  // entry, in the key's order. False when the key can't be opened.
  bool Load(int languageBase);
  // "Failed to open Registry Key: <path>" (in English whatever the language).
  static std::string OpenFailureText();

  const std::vector<std::string>& Names() const { return names_; }
  // Slot 0: "ServerBase"; slot k + 1: entry k.
  const std::vector<std::string>& Slots() const { return slots_; }
  int ServerEntry() const { return serverEntry_; }

  // The selection when the dialog opens: the only entry, if there is one.
  std::vector<int> InitialSelection() const;

  struct Enables {
    bool remove = false;      // 1004
    bool removeType = false;  // 1005, 1006, 1007
  };
  // Remove needs a selection; the remove type needs the server entry to be
  // both the focus entry and selected.
  Enables OnSelectionChange(const std::vector<int>& selected, int focusEntry) const;
  // The controls when the dialog opens, before any selection change.
  Enables Initial() const;

  // The worker's inputs for the data flag stored when Remove was pressed.
  WorkerInput MakeWorkerInput(bool dataFlag, int languageBase) const;

 private:
  std::vector<std::string> names_;
  std::vector<std::string> slots_;
  int serverEntry_ = -1;
};

}  // namespace pkgremove
