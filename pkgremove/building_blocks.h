// building_blocks.h - the operations the removal routes are made of:
// environment clean-up, the removal programs, the program-menu folder, the
// service and the user group.
//
// Registry work happens under the local machine with full access. Files,
// keys and values that can't be removed are skipped silently; steps left
// out because a path would reach outside the product's directories are
// reported.
#pragma once

#include <string>

#include "messages.h"
#include "texts.h"

namespace pkgremove {

inline constexpr char kServiceName[] = "TarvexNorvane";
inline constexpr char kUserGroup[] = "vzm";
inline constexpr char kSetupUninstaller[] = "UNINST.EXE -a -f";

// Where messages of a route go. A null sink shows nothing (the script
// route); a null report reports nothing.
struct RemovalContext {
  MessageSink* messages = nullptr;
  Report* report = nullptr;
  int languageBase = kEnglishBase;
  std::string caption = "pkgremove";  // caption of the start-failure message

  void Skipped(const std::string& what) const;
};

// The environment changes of the product: the four values and every entry
// of its directory `installDir` in CLASSPATH, INCLUDE, LIB and PATH. With
// onlyDirectoryEntries, the INCLUDE, LIB and PATH entries alone. Entries are
// left alone when installDir is not a usable directory.
void EnvironmentCleanup(const std::string& installDir, const RemovalContext& ctx,
                        bool onlyToolEntries = false);

// Starts first + second as a command line and waits for its end. When it
// can't be started, text 4 is shown through ctx.messages with a stop icon.
// True when it ran.
bool RunAndWait(const std::string& first, const std::string& second, const RemovalContext& ctx);
// "UNINST.EXE -a -f" with the data of the component's value (260 bytes) in
// the Components key; nothing is shown on any failure.
bool RunComponentUninstaller(const std::string& componentName, const RemovalContext& ctx);
// The command line of the product's own uninstall step for installDir.
std::string ArtexeCommandLine(const std::string& installDir);
// Runs it and waits; nothing shown on failure; skipped for an unusable
// directory.
bool RunArtexe(const std::string& installDir, const RemovalContext& ctx);
// Deletes the product's folder of the Programs menu ("Common Programs" of the
// shell folders, environment references expanded, and "ProgramFolder").
void RemoveProgramFolder(const RemovalContext& ctx);
void RemoveService();
void RemoveUserGroup();

// "FilePath" and "WorkPath" of the product key (260-byte reads; "" when
// unreadable).
std::string ReadInstallDir();
std::string ReadDataDir();

}  // namespace pkgremove
