// routes.h - the three removal routes: the dialog route's worker, the
// script route and the unattended route.
#pragma once

#include <string>
#include <vector>

#include "building_blocks.h"

namespace pkgremove {

// What the dialog route's worker sees of the dialog. The worker runs on its
// own thread: an implementation on a widget toolkit hands each call to the
// dialog's thread and waits for it.
class WorkerView {
 public:
  virtual ~WorkerView() = default;
  virtual int EntryCount() = 0;
  virtual std::string EntryText(int index) = 0;
  // Indices of the selected entries, ascending.
  virtual std::vector<int> SelectedEntries() = 0;
  virtual void DeleteEntry(int index) = 0;
  virtual void SetTitle(const std::string& title) = 0;
};

// The worker's inputs, taken from the dialog when Remove was pressed; the
// dialog leaves them alone while the worker runs.
struct WorkerInput {
  // Slot 0: data of the "ServerBase" value ("" when there is none); slot
  // k + 1: data of list entry k.
  std::vector<std::string> slots;
  bool includeData = false;  // the executables-and-data button was chosen
  int languageBase = kEnglishBase;
  std::string completionMessage;  // text 2 at first; the worker may replace it
};

// Why the routes must not work in these directories at all (a system
// directory, or one that does not look like the product's; see
// RefusedDirectory), as a numbered message, or "" when they may. An empty
// text is not checked.
std::string RefusedDirectories(const std::string& installDir, const std::string& dataDir);

// Removes the selected components, highest list index first, and, when the
// list is then empty, everything else of the product. Returns when done;
// the caller posts the completion notice. When the product's directories
// are refused, nothing is removed and the completion message becomes the
// refusal; false then.
bool RemovalWorker(WorkerView& view, WorkerInput& input, const RemovalContext& ctx);

// The script route: a private-profile file whose sections name components.
class CScriptRemover {
 public:
  // Reads "FilePath" and "WorkPath" of the product key.
  explicit CScriptRemover(const RemovalContext& ctx);
  CScriptRemover(const std::string& installDir, const std::string& dataDir,
                 const RemovalContext& ctx);
  // False, with the refusal shown (through the context's message sink,
  // which the route otherwise leaves silent) and nothing removed, when the
  // product's directories are refused.
  bool RemoveByScript(const std::string& file);
  void FullRemoval(bool full);

  const std::string& InstallDir() const { return installDir_; }
  const std::string& DataDir() const { return dataDir_; }

 private:
  std::string installDir_, dataDir_;
  RemovalContext ctx_;
  MessageSink* refusals_ = nullptr;
};

enum RemoveType : int {
  kRemoveExecutablesAndData = 0,  // option f
  kRemoveExecutablesOnly = 1,     // option p, and the default
};

// The unattended route: the product key, the tool entries of the
// environment and the directory groups of productDir (and dataDir with type
// 0). False, with the refusal shown and nothing removed, when a directory
// is refused.
bool RemoveByCommandLine(int removeType, const std::string& dataDir, const std::string& productDir,
                         const RemovalContext& ctx);

// The directory groups and key lists of the routes.
void RemoveDataFiles(const std::string& dataDir, bool withConv, bool pruneRoot);
void RemoveProductFiles(const std::string& installDir, bool pruneRoot);
// Deletes each key tree that opens.
void DeleteProductKeys(bool withServiceKey);

}  // namespace pkgremove
