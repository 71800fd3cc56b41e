// routes.cpp - the removal routes.
#include "routes.h"

#include <unistd.h>

#include <cstring>

#include "dir_walker.h"
#include "paths.h"
#include "registry_key.h"
#include "safe_fs.h"
#include "vzregistry.h"
#include "vzwinsys.h"

namespace pkgremove {

namespace {

// Carries out the removal for the dialog, the script file and the command line. The dialog and
// script routes first run the uninstallers of single components, then share RemoveRest and
// DeleteProductKeys to clear what is left, and finish with the environment and the user group.
// Both take their directories before any product key is deleted, because later steps still need
// them. The command-line route works from the directories in its arguments and runs no component
// uninstallers. A directory that fails UsableDirectory has its file steps left out.
const std::vector<std::string> kProductDirs = {"bin",    "book",  "html",   "java", "vzv",
                                               "helvio", "tools", "uninst", "wvz"};
const std::vector<std::string> kDataDirs = {"errors", "exits", "log", "qmgrs"};
const std::vector<std::string> kDataDirsWithConv = {"conv", "errors", "exits", "log", "qmgrs"};

void DeleteQueueManagerIni(const std::string& dataDir) {
  UnlinkFileNoFollow(dataDir + "/vzs.ini");
  UnlinkFileNoFollow(dataDir + "/vzs.ori");
}

void CleanSharedDlls(const std::string& directory, const RemovalContext& ctx) {
  CSharedDllsKey shared;
  shared.CleanSharedDlls(directory, ctx.report);
}

// Removal of what is left once every component is gone: shared-DLL records,
// data and product files, the product's keys, the environment and the group.
void RemoveRest(const std::string& installDir, const std::string& dataDir, bool full,
                bool dialogRoute, const RemovalContext& ctx) {
  if (UsableDirectory(dataDir)) {
    CleanSharedDlls(dataDir + "/CONV/TABLE/", ctx);
    if (full) {
      DeleteQueueManagerIni(dataDir);
      RemoveDataFiles(dataDir, true, true);
    } else if (dialogRoute) {
      UnlinkFileNoFollow(dataDir + "/conv/table/ccsid.bkp");
    }
  } else {
    ctx.Skipped("data directory \"" + dataDir + "\" is not usable; its files stay");
  }
  if (UsableDirectory(installDir)) {
    CleanSharedDlls(installDir + "/BIN/", ctx);
    CleanSharedDlls(installDir + "/JAVA/LIB/", ctx);
    UnlinkFileNoFollow(installDir + "/readme.txt");
    RemoveProductFiles(installDir, full || installDir != dataDir);
  } else {
    ctx.Skipped("installation directory \"" + installDir + "\" is not usable; its files stay");
  }
}

// Shows a refusal through `sink`, or reports it when there is none.
void showRefusal(const std::string& text, MessageSink* sink, const RemovalContext& ctx) {
  if (sink) {
    sink->ShowMessage(text, ctx.caption, MessageIcon::Stop);
  } else {
    ctx.Skipped(text);
  }
}

}  // namespace

std::string RefusedDirectories(const std::string& installDir, const std::string& dataDir) {
  std::uint32_t number = 0;
  std::string why = RefusedDirectory(installDir, ProductDirectory::kInstall, &number);
  if (why.empty()) why = RefusedDirectory(dataDir, ProductDirectory::kData, &number);
  return why.empty() ? "" : NumberedMessage(number, why);
}

// Does not check dataDir itself; the callers here test UsableDirectory first.
void RemoveDataFiles(const std::string& dataDir, bool withConv, bool pruneRoot) {
  RemoveDirectoryGroup(dataDir, withConv ? kDataDirsWithConv : kDataDirs, pruneRoot);
}

void RemoveProductFiles(const std::string& installDir, bool pruneRoot) {
  RemoveDirectoryGroup(installDir, kProductDirs, pruneRoot);
}

void DeleteProductKeys(bool withServiceKey) {
  std::vector<std::string> keys = {
      "SOFTWARE\\Tarvex\\Norvane",
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VZ Base",
      "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Norvane",
  };
  // The script route passes false and calls RemoveService itself; the dialog worker passes true
  // for its final pass.
  if (withServiceKey) keys.push_back(std::string(vzwin::kServicesKey) + "\\" + kServiceName);
  for (const auto& path : keys) {
    CRegistryKey key;
    // A key that does not open is passed over, so a partly removed product does not stop the rest.
    if (key.Open(vzreg::localMachine(), path)) key.DeleteTree();
  }
}

bool RemovalWorker(WorkerView& view, WorkerInput& input, const RemovalContext& ctx) {
  const int base = input.languageBase;
  const std::string removing = LoadText(base, kTextRemoving);
  const std::string pleaseWait = LoadText(base, kTextPleaseWait);

  CRegistryKey product;
  if (!product.Open(vzreg::localMachine(), vzreg::kProductKey)) return true;
  const std::string dataDir = ReadDataDir();
  const std::string installDir = ReadInstallDir();
  if (std::string refused = RefusedDirectories(installDir, dataDir); !refused.empty()) {
    ctx.Skipped(refused);
    input.completionMessage = refused;
    return false;
  }
  const std::vector<int> selected = view.SelectedEntries();
  CRegistryKey components;
  components.Open(vzreg::localMachine(), kComponentsKey);

  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    const int k = *it;
    const std::string name = view.EntryText(k);
    view.SetTitle(removing + " " + name);
    if (IsServerComponent(name, base)) {
      if (UsableDirectory(installDir)) {
        RunAndWait(installDir + "/bin/artexe.exe ", "-d\"" + installDir + "/bin\" -u", ctx);
      } else {
        ctx.Skipped("artexe.exe not run: installation directory \"" + installDir +
                    "\" is not usable");
      }
      input.completionMessage = LoadText(base, kTextRestart);
      RemoveService();
      if (input.includeData && UsableDirectory(dataDir)) {
        DeleteQueueManagerIni(dataDir);
        RemoveDataFiles(dataDir, false, false);
      }
    }
    const std::size_t slot = static_cast<std::size_t>(k) + 1;
    RunAndWait(kSetupUninstaller, slot < input.slots.size() ? input.slots[slot] : "", ctx);
    // Every name begins with the empty text: the key's unnamed value goes
    // alone.
    if (name.empty()) {
      components.DeleteValue("");
    } else {
      components.DeleteValuesWithPrefix(name);
    }
    view.DeleteEntry(k);
  }
  view.SetTitle(removing + " " + pleaseWait);
  if (view.EntryCount() > 0) return true;

  // Every component is gone: the rest of the product goes too.
  RemoveProgramFolder(ctx);
  if (!input.slots.empty() && !input.slots[0].empty()) {
    RunAndWait(kSetupUninstaller, input.slots[0], ctx);
  } else {
    ctx.Skipped("no \"ServerBase\" component value: its setup uninstaller is not run");
  }
  input.completionMessage = LoadText(base, kTextRestart);
  RemoveRest(installDir, dataDir, input.includeData, true, ctx);
  DeleteProductKeys(true);
  EnvironmentCleanup(installDir, ctx);
  RemoveUserGroup();
  return true;
}

CScriptRemover::CScriptRemover(const RemovalContext& ctx)
    : CScriptRemover(ReadInstallDir(), ReadDataDir(), ctx) {}

CScriptRemover::CScriptRemover(const std::string& installDir, const std::string& dataDir,
                               const RemovalContext& ctx)
    : installDir_(installDir), dataDir_(dataDir), ctx_(ctx), refusals_(ctx.messages) {
  ctx_.messages = nullptr;  // the script route shows nothing but a refusal
}

bool CScriptRemover::RemoveByScript(const std::string& file) {
  if (std::string refused = RefusedDirectories(installDir_, dataDir_); !refused.empty()) {
    showRefusal(refused, refusals_, ctx_);
    return false;
  }
  char names[2000];
  vzwin::getPrivateProfileSectionNames(names, sizeof names, file.c_str());
  bool full = false;
  for (const char* section = names; *section; section += std::strlen(section) + 1) {
    char remove[2000], type[2000];
    vzwin::getPrivateProfileString(section, "Remove", "NO", remove, sizeof remove, file.c_str());
    if (std::string(remove) == "NO") continue;
    vzwin::getPrivateProfileString(section, "Type", "NO", type, sizeof type, file.c_str());
    const std::string t = LowerAscii(type);
    if (t == "full") full = true;
    if (t == "full" || t == "partial") RunArtexe(installDir_, ctx_);
    RunComponentUninstaller(section, ctx_);
    if (std::string(section) == "Norvane Common Components") {
      RemoveProgramFolder(ctx_);
      RunComponentUninstaller("ServerBase", ctx_);
      FullRemoval(full);
    }
  }
  return true;
}

void CScriptRemover::FullRemoval(bool full) {
  // With full false and no dialog route, the data directory loses only shared-DLL records and the
  // files those records count as unused.
  RemoveRest(installDir_, dataDir_, full, false, ctx_);
  RemoveService();
  DeleteProductKeys(false);
  EnvironmentCleanup(installDir_, ctx_);
  RemoveUserGroup();
}

bool RemoveByCommandLine(int removeType, const std::string& dataDir, const std::string& productDir,
                         const RemovalContext& ctx) {
  const std::string refused = RefusedDirectories(
      productDir, removeType == kRemoveExecutablesAndData ? dataDir : std::string());
  if (!refused.empty()) {
    showRefusal(refused, ctx.messages, ctx);
    return false;
  }
  {
    CRegistryKey product;
    if (product.Open(vzreg::localMachine(), "SOFTWARE\\Tarvex\\Norvane")) product.DeleteTree();
  }
  EnvironmentCleanup(productDir, ctx, true);
  if (UsableDirectory(productDir)) {
    RemoveDirectoryGroup(productDir, {"bin", "book", "clients", "vzsc", "tools"}, false);
  } else {
    ctx.Skipped("product directory \"" + productDir + "\" is not usable; its files stay");
  }
  if (removeType == kRemoveExecutablesAndData) {
    if (UsableDirectory(dataDir)) {
      RemoveDirectoryGroup(dataDir, {"conv", "errors", "log", "qmgrs"}, false);
    } else {
      ctx.Skipped("data directory \"" + dataDir + "\" is not usable; its files stay");
    }
  }
  return true;
}

}  // namespace pkgremove
