// vzwinsys.h - system services of the platform stand-in beside the registry:
// processes, the service-control layer, local groups, private-profile (INI)
// files, environment references, the administrator check and the file-in-use
// check.
//
// Results are the Win32 error numbers that callers test for (0 is success);
// the constants below name the ones each call can give.
//
// Processes: a command line is split as the platform's programs split their
// own (blanks separate arguments; double quotes group; backslashes escape a
// quote only when they stand before one). The first word names the program:
// with a "/" in it, that path; otherwise the first directory of $PATH that has
// a program of that name. The started program finds the whole command line,
// as it was given, in its environment variable VZ_CMDLINE. Priority classes
// map onto nice values (idle 19, below normal 10, normal 0, above normal -5,
// high -10, realtime -20); the idle thread priority also puts the process
// under the idle scheduling policy. Raising a priority needs root; a refused
// raise is not an error.
//
// Services and event-log sources are registry keys under
// "SYSTEM\CurrentControlSet\Services"; a service is a subkey of it that has
// the value "Type". Local groups live in $VZ_ROOT/groups (one line per group:
// name, a colon, members separated by commas), changed under a lock and
// replaced atomically like the registry file.
//
// Threads: every call may be made from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vzwin {

using Result = long;
inline constexpr Result kOk = 0;
inline constexpr Result kFileNotFound = 2;
inline constexpr Result kPathNotFound = 3;
inline constexpr Result kAccessDenied = 5;
inline constexpr Result kInvalidHandle = 6;
inline constexpr Result kSharingViolation = 32;
inline constexpr Result kInvalidParameter = 87;
inline constexpr Result kServiceDoesNotExist = 1060;
inline constexpr Result kServiceExists = 1073;
inline constexpr Result kGroupNotFound = 2220;   // no such local group
inline constexpr Result kGroupExists = 2223;     // the local group exists already
inline constexpr Result kMemberInAlias = 1378;   // already a member of the group

// ---- Processes --------------------------------------------------------------

inline constexpr std::uint32_t kIdlePriorityClass = 0x40;
inline constexpr std::uint32_t kBelowNormalPriorityClass = 0x4000;
inline constexpr std::uint32_t kNormalPriorityClass = 0x20;
inline constexpr std::uint32_t kAboveNormalPriorityClass = 0x8000;
inline constexpr std::uint32_t kHighPriorityClass = 0x80;
inline constexpr std::uint32_t kRealtimePriorityClass = 0x100;

inline constexpr int kThreadPriorityIdle = -15;
inline constexpr int kThreadPriorityNormal = 0;
inline constexpr int kThreadPriorityTimeCritical = 15;

struct StartOptions {
  std::uint32_t priorityClass = kNormalPriorityClass;
  bool suspended = false;           // stopped before the program runs; see resumeProcess
  std::string currentDirectory;     // "" keeps the caller's
  bool hidden = false;              // no window; the program's output goes to /dev/null
};

struct Process {
  pid_t pid = -1;
};

// The words of a command line, split by the rules above.
std::vector<std::string> splitCommandLine(const std::string& commandLine);
// The program file that the first word names: a path as given, or the $PATH
// search. "" when there is none (or it is not executable).
std::string findProgram(const std::string& name);

// kOk and *process set, kFileNotFound when the program can't be found,
// kInvalidParameter for an empty command line, kAccessDenied when it can't be
// executed.
Result createProcess(const std::string& commandLine, const StartOptions& options,
                     Process* process);
// Lets a process made suspended run.
Result resumeProcess(const Process& process);
// Waits without a time limit; *exitCode gets the exit status (128 + signal
// number when killed). The process is reaped.
Result waitProcess(const Process& process, int* exitCode);
// Priority of a process (0 for the caller) by class, and of the calling
// thread (or of a single-threaded process) by thread priority.
Result setPriorityClass(pid_t pid, std::uint32_t priorityClass);
Result setThreadPriority(pid_t threadOrProcess, int priority);
// The running program's full file name.
std::string moduleFileName();

// ---- Services ---------------------------------------------------------------

inline constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
inline constexpr std::uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;

struct ServiceHandle;
using SC_HANDLE = ServiceHandle*;

// Needs administrator rights (kAccessDenied otherwise); null on failure with
// the reason in *result.
SC_HANDLE openSCManager(std::uint32_t access, Result* result);
SC_HANDLE openService(SC_HANDLE manager, const char* name, std::uint32_t access, Result* result);
// Makes the service key with "Type" 16 (own process), "Start" 3 (on demand),
// "ImagePath" and "DisplayName"; kServiceExists when it is there.
SC_HANDLE createService(SC_HANDLE manager, const char* name, const char* displayName,
                        const char* imagePath, Result* result);
// Removes the service's key with everything under it.
Result deleteService(SC_HANDLE service);
Result closeServiceHandle(SC_HANDLE handle);

// ---- Local groups -----------------------------------------------------------

// Adding and deleting need administrator rights (kAccessDenied otherwise).
Result netLocalGroupAdd(const std::string& name);
Result netLocalGroupDel(const std::string& name);
Result netLocalGroupAddMember(const std::string& group, const std::string& member);
// kOk with the members, or kGroupNotFound.
Result netLocalGroupMembers(const std::string& group, std::vector<std::string>* members);
std::vector<std::string> netLocalGroups();
// $VZ_ROOT/groups
std::string groupFile();

// ---- Private-profile files --------------------------------------------------
//
// Lines are "[section]" or "key=value"; blanks around names and values are
// dropped, a value in double quotes loses them, lines beginning with ";" and
// lines of any other shape are ignored. Sections and keys compare ignoring
// the case of A-Z; the first section or key of a name is the one found.
// Keys before the first section belong to no section and are never found.

struct ProfileSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};
// Parses outside bytes of any content; never fails.
std::vector<ProfileSection> parseProfile(const std::string& text);

// The section names, each ended by a NUL and the list by one more, cut to
// the buffer like the platform does: the count of bytes copied without the
// last NUL, size - 2 when the list did not fit. A missing file gives 0.
std::uint32_t getPrivateProfileSectionNames(char* buffer, std::uint32_t size,
                                            const char* fileName);
// The value of key in section, or the default; NUL-terminated and cut to
// size - 1 characters. Gives the count of characters copied.
std::uint32_t getPrivateProfileString(const char* section, const char* key,
                                      const char* defaultValue, char* buffer,
                                      std::uint32_t size, const char* fileName);

// ---- Environment references -------------------------------------------------

// Replaces each "%NAME%" whose NAME is set in the process environment by its
// value; other "%" texts stay as they are.
std::string expandEnvironmentStrings(const std::string& text);

// ---- Security and files -----------------------------------------------------

// True when the process runs as root (effective uid 0) or has group 0 among
// its groups.
bool isAdministrator();
// Opens nothing: says what an exclusive open for writing of an existing file
// would give. kOk when it would succeed; kFileNotFound / kPathNotFound when
// the file is missing; kSharingViolation when any process has it open,
// mapped or locked (flock or record lock); kAccessDenied when it may not be
// written.
Result checkExclusiveOpen(const std::string& path);

}  // namespace vzwin
