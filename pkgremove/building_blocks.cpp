// building_blocks.cpp - operations of the removal routes.
#include "building_blocks.h"

#include <unistd.h>

#include "dir_walker.h"
#include "paths.h"
#include "registry_key.h"
#include "vzregistry.h"
#include "vzwinsys.h"

namespace pkgremove {

// Carries out the single operations of a removal, mostly on data read from the registry: the
// installation directory, the component's uninstall data and the program folder's name. Paths
// built from that data are checked before an entry, program or folder is touched, and a refused
// one is passed to Skipped, which drops the text when there is no report. Both uninstall programs
// go through RunAndWait with a copy of the context that has no message sink. Most failures just
// end the operation, so the caller can go on with the next.
void RemovalContext::Skipped(const std::string& what) const {
  if (report) report->Skipped(what);
}

namespace {

// One row of the table: a null entrySuffix deletes the whole value, otherwise only the entry made
// of the installation directory plus the suffix is taken out.
struct EnvStep {
  const char* value;
  const char* entrySuffix;  // null: the value is deleted
};

// Applied in this order; the last four are the tool entries.
constexpr EnvStep kEnvironmentSteps[] = {
    {"DVZ_XLAT_PATH", nullptr},
    {"DVZ_PATH", nullptr},
    {"VZCHLLIB", nullptr},
    {"VZCHLTAB", nullptr},
    {"CLASSPATH", "/HELVIO/HELVIO.ZIP"},
    {"CLASSPATH", "/HELVIO/AVZXHV.ZIP"},
    {"CLASSPATH", "/JAVA/LIB"},
    {"CLASSPATH", "/TOOLS/VZBIND/SAMPLES/DE_DE"},
    {"CLASSPATH", "/TOOLS/VZBIND/SAMPLES/EN_US"},
    {"CLASSPATH", "/TOOLS/VZBIND/SAMPLES/ES_ES"},
    {"CLASSPATH", "/TOOLS/VZBIND/SAMPLES/FR_FR"},
    {"CLASSPATH", "/TOOLS/VZBIND/SAMPLES/IT_IT"},
    {"CLASSPATH", "/TOOLS/VZBIND/SAMPLES/JA_JP"},
    {"CLASSPATH", "/TOOLS/VZBIND/SAMPLES/KO_KR"},
    {"CLASSPATH", "/TOOLS/VZBIND/SAMPLES/PT_BR"},
    {"CLASSPATH", "/TOOLS/VZBIND/SAMPLES/ZH_CN"},
    {"CLASSPATH", "/TOOLS/VZBIND/SAMPLES/ZH_TW"},
    {"INCLUDE", "/TOOLS/C/INCLUDE"},
    {"LIB", "/TOOLS/LIB"},
    {"PATH", "/BIN"},
    {"PATH", "/TOOLS/C/SAMPLES/BIN"},
};
// Index of the INCLUDE row: 4 deleted values and 13 CLASSPATH rows (0 to 16) come before it. A row
// added or removed above INCLUDE must change this number too.
constexpr std::size_t kFirstToolStep = 17;

}  // namespace

void EnvironmentCleanup(const std::string& installDir, const RemovalContext& ctx,
                        bool onlyToolEntries) {
  CRegistryKey env;
  if (!env.Open(vzreg::localMachine(), kEnvironmentKey)) return;
  // Checked once before the loop, so an unusable directory is reported once, not per row. The loop
  // still runs, because deleting whole values needs no directory.
  const bool entriesAllowed = UsableDirectory(installDir);
  if (!entriesAllowed)
    ctx.Skipped("environment entries not removed: installation directory \"" + installDir +
                "\" is not usable");
  std::size_t first = onlyToolEntries ? kFirstToolStep : 0;
  for (std::size_t i = first; i < std::size(kEnvironmentSteps); ++i) {
    const EnvStep& step = kEnvironmentSteps[i];
    if (!step.entrySuffix) {
      env.DeleteValue(step.value);
    } else if (entriesAllowed) {
      env.RemoveEnvEntry(step.value, installDir + step.entrySuffix);
    }
  }
}

// The two parts are joined with no space between them, so a caller that needs one must supply it.
// True means only that the process was started and waited for; its exit code is not asked for.
bool RunAndWait(const std::string& first, const std::string& second, const RemovalContext& ctx) {
  vzwin::StartOptions options;
  options.priorityClass = vzwin::kNormalPriorityClass;
  vzwin::Process process;
  if (vzwin::createProcess(first + second, options, &process) != vzwin::kOk) {
    if (ctx.messages)
      ctx.messages->ShowMessage(LoadText(ctx.languageBase, kTextStartFailed), ctx.caption,
                                MessageIcon::Stop);
    return false;
  }
  vzwin::waitProcess(process, nullptr);
  return true;
}

bool RunComponentUninstaller(const std::string& componentName, const RemovalContext& ctx) {
  CRegistryKey components;
  std::string data;
  if (!components.Open(vzreg::localMachine(), kComponentsKey) ||
      !components.QueryString(componentName.c_str(), &data, 260))
    return false;
  // Only the copy loses its sink, so a failed start shows nothing here while the caller's context
  // keeps its messages.
  RemovalContext quiet = ctx;
  quiet.messages = nullptr;
  return RunAndWait(kSetupUninstaller, data, quiet);
}

// For /opt/x this gives /opt/x/bin/artexe.exe -d"/opt/x/bin" -u. Only the -d argument is quoted,
// not the program path.
std::string ArtexeCommandLine(const std::string& installDir) {
  return installDir + "/bin/artexe.exe -d\"" + installDir + "/bin\" -u";
}

bool RunArtexe(const std::string& installDir, const RemovalContext& ctx) {
  if (!UsableDirectory(installDir)) {
    ctx.Skipped("artexe.exe not run: installation directory \"" + installDir + "\" is not usable");
    return false;
  }
  RemovalContext quiet = ctx;
  quiet.messages = nullptr;
  return RunAndWait(ArtexeCommandLine(installDir), "", quiet);
}

void RemoveProgramFolder(const RemovalContext& ctx) {
  CRegistryKey shell, product;
  std::string programs, folder;
  // An empty ProgramFolder ends here as well: the path built below would otherwise be the common
  // Programs directory itself, and its contents would be deleted.
  if (!shell.Open(vzreg::localMachine(), kShellFoldersKey) ||
      !shell.QueryString("Common Programs", &programs, 260) ||
      !product.Open(vzreg::localMachine(), vzreg::kProductKey) ||
      !product.QueryString("ProgramFolder", &folder, 260) || folder.empty())
    return;
  std::string expanded = vzwin::expandEnvironmentStrings(programs);
  if (expanded.size() >= 260) return;
  // Checked after expansion, since the stored text may still hold variable references. The parent,
  // the folder name and the joined path must each pass.
  if (!UsableDirectory(expanded) || !PlainName(folder) || IsSystemPath(expanded + "/" + folder)) {
    ctx.Skipped("program folder \"" + folder + "\" in \"" + expanded + "\" not removed");
    return;
  }
  // Released at the end of the block, the walker removes the emptied folder.
  CDirWalker walker(expanded + "/" + folder);
  walker.DeleteFiles();
}

void RemoveService() {
  vzwin::Result r;
  vzwin::SC_HANDLE manager = vzwin::openSCManager(vzwin::kScManagerAllAccess, &r);
  if (!manager) return;
  // A service that can't be opened leaves just the manager handle to close; the result of the
  // deletion is not passed on.
  if (vzwin::SC_HANDLE service =
          vzwin::openService(manager, kServiceName, vzwin::kServiceAllAccess, &r)) {
    vzwin::deleteService(service);
    vzwin::closeServiceHandle(service);
  }
  vzwin::closeServiceHandle(manager);
}

void RemoveUserGroup() { vzwin::netLocalGroupDel(kUserGroup); }

namespace {
std::string readProductPath(const char* name) {
  CRegistryKey product;
  std::string value;
  if (!product.Open(vzreg::localMachine(), vzreg::kProductKey) ||
      !product.QueryString(name, &value, 260))
    return "";
  return value;
}
}  // namespace

std::string ReadInstallDir() { return readProductPath("FilePath"); }
std::string ReadDataDir() { return readProductPath("WorkPath"); }

}  // namespace pkgremove
