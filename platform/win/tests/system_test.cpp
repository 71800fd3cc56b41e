// Tests of the system services beside the registry: command lines and
// program starts, private-profile files, local groups, services, the
// file-in-use check and environment references.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vzregistry.h"
#include "vztest.h"
#include "vzwinsys.h"

using namespace vzwin;
namespace fs = std::filesystem;

namespace {

// For tests that need files, processes, groups or services below a root directory; those that only
// transform strings use plain TEST.
class SystemTest : public vztest::RootTest {};

// The table pins down the backslash rules. Before a quote, one backslash makes the quote literal
// and two give a single backslash with the quote still closing the word; elsewhere backslashes
// stay as they are. An empty pair of quotes yields an empty word, while an empty line yields none.
TEST(CommandLine, SplitsLikeThePlatform) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"UNINST.EXE -a -fC:\\x\\y.isu", {"UNINST.EXE", "-a", "-fC:\\x\\y.isu"}},
      {"/opt/p/bin/artexe.exe -d\"/opt/p/bin\" -u", {"/opt/p/bin/artexe.exe", "-d/opt/p/bin", "-u"}},
      {"  a   \"b c\"\t d ", {"a", "b c", "d"}},
      {"a \\\"b\\\" c\\\\d", {"a", "\"b\"", "c\\\\d"}},
      {"a \"x\\\\\" y", {"a", "x\\", "y"}},
      {"a \"\"", {"a", ""}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(splitCommandLine(c.line), c.words);
  }
}

TEST_F(SystemTest, StartsAProgramFoundOnThePathWithItsCommandLine) {
  std::string dir = root() + "/progs";
  fs::create_directories(dir);
  std::string out = root() + "/out.txt";
  // The script writes the unsplit command line, its first two arguments and its working directory,
  // separated by bars, so one comparison covers them together. Exit code 7 cannot be mistaken for
  // the -1 that code starts with.
  vztest::writeFile(dir + "/SHOWME.EXE",
                    "#!/bin/sh\nprintf '%s|%s|%s|%s' \"$VZ_CMDLINE\" \"$1\" \"$2\" \"$(pwd)\" > " +
                        out + "\nexit 7\n");
  fs::permissions(dir + "/SHOWME.EXE", fs::perms::owner_all);
  std::string oldPath = std::getenv("PATH");
  // The new directory goes first and the old PATH stays behind it. The environment belongs to the
  // whole test process, so the old value is put back at the end.
  setenv("PATH", (dir + ":" + oldPath).c_str(), 1);

  Process p;
  StartOptions options;
  options.currentDirectory = "/";
  ASSERT_EQ(createProcess("SHOWME.EXE -a \"-fone two\"", options, &p), kOk);
  int code = -1;
  ASSERT_EQ(waitProcess(p, &code), kOk);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(vztest::readFile(out), "SHOWME.EXE -a \"-fone two\"|-a|-fone two|/");

  // A missing program is reported by createProcess itself and not later as an exit code.
  EXPECT_EQ(createProcess("NOSUCH.EXE -a", options, &p), kFileNotFound);
  EXPECT_EQ(createProcess("   ", options, &p), kInvalidParameter);
  setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(SystemTest, SuspendedProcessRunsOnlyAfterResumeAtItsPriority) {
  std::string marker = root() + "/ran";
  std::string script = root() + "/s.sh";
  // The script splits its own stat line into arguments, and the 19th field is the nice value. The
  // count holds because the script's name, which is field 2, has no spaces.
  vztest::writeFile(script, "#!/bin/sh\nset -- $(cat /proc/$$/stat)\necho ${19} > " + marker + "\n");
  fs::permissions(script, fs::perms::owner_all);
  Process p;
  StartOptions options;
  options.suspended = true;
  options.hidden = true;
  options.priorityClass = kIdlePriorityClass;
  ASSERT_EQ(createProcess(script, options, &p), kOk);
  // It has stopped before its exec: nothing ran yet.
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_EQ(resumeProcess(p), kOk);
  int code = -1;
  ASSERT_EQ(waitProcess(p, &code), kOk);
  EXPECT_EQ(code, 0);
  // The idle class has to arrive as 19, the lowest priority on Linux.
  EXPECT_EQ(std::atoi(vztest::readFile(marker).c_str()), 19);
}

TEST(Profile, ParsesWithThePlatformRules) {
  auto sections = parseProfile(
      "; comment\nstray=1\n[ First ]\r\n Remove = YES \nType=\"FULL\"\nnot a line\n"
      "[Second]\nRemove='q'\nremove=later\n[first]\nRemove=NO\n[open\n");
  // Three sections remain: a repeated name in other case is kept as a section of its own, and
  // "[open" without its bracket starts none. The entry before the first section and the line
  // without an equals sign are dropped.
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].name, "First");
  ASSERT_EQ(sections[0].entries.size(), 2u);
  EXPECT_EQ(sections[0].entries[0], std::make_pair(std::string("Remove"), std::string("YES")));
  EXPECT_EQ(sections[0].entries[1].second, "FULL");
  EXPECT_EQ(sections[1].entries[0].second, "q");
}

TEST_F(SystemTest, ProfileLookUpsAndCutBuffers) {
  std::string file = root() + "/s.ini";
  vztest::writeFile(file, "[Alpha]\nRemove=YES\n[Beta]\nRemove=no\n[ALPHA]\nRemove=NO\n[Gamma]\n");
  char buf[64];
  std::uint32_t n = getPrivateProfileSectionNames(buf, sizeof buf, file.c_str());
  // 6 + 5 + 6 bytes for three names with their NULs make 17. The NUL that closes the list is not
  // counted, so n + 1 bytes are compared. "ALPHA" is left out as a repeat of "Alpha".
  EXPECT_EQ(n, 17u);
  EXPECT_EQ(std::string(buf, n + 1), std::string("Alpha\0Beta\0Gamma\0", 17) + '\0');
  // Cut: the list ends with two NULs inside the buffer.
  std::memset(buf, 'x', sizeof buf);
  // Of 8 bytes the last two are kept for the closing NULs, which leaves 6: "Alpha" and its NUL,
  // with no room for any of "Beta".
  n = getPrivateProfileSectionNames(buf, 8, file.c_str());
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::string(buf, 8), std::string("Alpha\0\0\0", 8));
  EXPECT_EQ(buf[8], 'x');

  struct Case {
    const char *section, *key, *expected;
  } cases[] = {
      {"alpha", "REMOVE", "YES"},  // the first section of a name is searched
      {"Beta", "Remove", "no"},
      {"Gamma", "Remove", "NO"},   // default
      {"Delta", "Remove", "NO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // The default "NO" differs from Beta's stored "no" in case alone, and the comparison is exact,
    // so a default returned by mistake would show.
    n = getPrivateProfileString(c.section, c.key, "NO", buf, sizeof buf, file.c_str());
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(n, std::strlen(c.expected));
  }
  // A buffer of 3 holds two characters and the NUL, and the returned count leaves the NUL out.
  n = getPrivateProfileString("Alpha", "Remove", "NO", buf, 3, file.c_str());
  EXPECT_STREQ(buf, "YE");
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(getPrivateProfileSectionNames(buf, sizeof buf, (root() + "/none.ini").c_str()), 0u);
  // A missing file must still leave an empty list in the buffer, which held "YE" until now.
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(SystemTest, LocalGroups) {
  if (!isAdministrator()) GTEST_SKIP() << "needs administrator rights";
  // Expects to start without the group, so the groups must not carry over from an earlier run.
  EXPECT_EQ(netLocalGroupDel("vzm"), kGroupNotFound);
  ASSERT_EQ(netLocalGroupAdd("vzm"), kOk);
  // Group names ignore case.
  EXPECT_EQ(netLocalGroupAdd("VZM"), kGroupExists);
  ASSERT_EQ(netLocalGroupAdd("other"), kOk);
  ASSERT_EQ(netLocalGroupAddMember("vzm", "alice"), kOk);
  EXPECT_EQ(netLocalGroupAddMember("vzm", "alice"), kMemberInAlias);
  EXPECT_EQ(netLocalGroupAdd("bad:name"), kInvalidParameter);
  std::vector<std::string> members;
  ASSERT_EQ(netLocalGroupMembers("vzm", &members), kOk);
  EXPECT_EQ(members, std::vector<std::string>{"alice"});
  ASSERT_EQ(netLocalGroupDel("vzm"), kOk);
  EXPECT_EQ(netLocalGroups(), std::vector<std::string>{"other"});
  EXPECT_EQ(netLocalGroupMembers("vzm", &members), kGroupNotFound);
}

TEST_F(SystemTest, ServicesAreRegistryKeys) {
  if (!isAdministrator()) GTEST_SKIP() << "needs administrator rights";
  Result r;
  SC_HANDLE scm = openSCManager(kScManagerAllAccess, &r);
  ASSERT_NE(scm, nullptr);
  EXPECT_EQ(openService(scm, "TarvexNorvane", kServiceAllAccess, &r), nullptr);
  EXPECT_EQ(r, kServiceDoesNotExist);
  SC_HANDLE svc = createService(scm, "TarvexNorvane", "Norvane", "/opt/p/bin/svc", &r);
  ASSERT_NE(svc, nullptr);
  // Reads the registry directly, which shows where createService put the value.
  EXPECT_EQ(vzreg::regGetString("SYSTEM\\CurrentControlSet\\Services\\TarvexNorvane", "ImagePath"),
            "/opt/p/bin/svc");
  closeServiceHandle(svc);
  // A key without "Type" (an event-log folder, say) is not a service.
  vzreg::HKEY k = nullptr;
  ASSERT_EQ(vzreg::regCreateKey(vzreg::localMachine(), "SYSTEM\\CurrentControlSet\\Services\\EventLog",
                                vzreg::kKeyAllAccess, &k),
            vzreg::kRegOk);
  vzreg::regCloseKey(k);
  EXPECT_EQ(openService(scm, "EventLog", kServiceAllAccess, &r), nullptr);
  // Service names are found regardless of case, since the lookup is a registry key lookup.
  svc = openService(scm, "tarvexnorvane", kServiceAllAccess, &r);
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(deleteService(svc), kOk);
  // Deleting the service does not free its handle, so it is closed as usual.
  closeServiceHandle(svc);
  EXPECT_EQ(openService(scm, "TarvexNorvane", kServiceAllAccess, &r), nullptr);
  // The neighbouring key must survive the deletion of the service's own tree.
  EXPECT_EQ(vzreg::regOpenKey(vzreg::localMachine(), "SYSTEM\\CurrentControlSet\\Services\\EventLog",
                              vzreg::kKeyRead, &k),
            vzreg::kRegOk);
  vzreg::regCloseKey(k);
  closeServiceHandle(scm);
}

TEST_F(SystemTest, FileInUseByLockOrOpenDescriptorOfAnotherProcess) {
  std::string file = root() + "/avzxcs2.dll";
  vztest::writeFile(file, "lib");
  EXPECT_EQ(checkExclusiveOpen(root() + "/missing.dll"), kFileNotFound);
  EXPECT_EQ(checkExclusiveOpen(file), kOk);

  // Each way another process can hold the file, in a child that signals
  // through a pipe once it holds it and ends when the pipe closes.
  enum Hold { kFlock, kRecordLock, kOpenForWrite };
  for (Hold hold : {kFlock, kRecordLock, kOpenForWrite}) {
    SCOPED_TRACE(static_cast<int>(hold));
    // One pipe tells the parent that the file is held, the other tells the child to let go.
    // Neither side has to rely on sleeping.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // All three children open the file for writing. The last takes no lock, so the open
      // descriptor alone must count as use.
      int fd = ::open(file.c_str(), O_RDWR);
      if (hold == kFlock) ::flock(fd, LOCK_SH);
      if (hold == kRecordLock) {
        // The zeroed start and length make the lock cover the whole file.
        struct flock lk {};
        lk.l_type = F_RDLCK;
        lk.l_whence = SEEK_SET;
        ::fcntl(fd, F_SETLK, &lk);
      }
      char c = 1;
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      _exit(0);
    }
    // The parent gives up its copies of the child's ends. Without this, the read below would wait
    // forever if the child died before writing.
    close(ready[1]);
    close(release[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(checkExclusiveOpen(file), kSharingViolation);
    // This closes the last write end, so the child's read returns and it exits. The wait comes
    // before the next check because the lock and descriptor are gone only once the child has
    // ended.
    close(release[1]);
    int status;
    waitpid(pid, &status, 0);
    close(ready[0]);
    EXPECT_EQ(checkExclusiveOpen(file), kOk);
  }
}

// A percent sign that ends an undefined reference may open the next one. In "50%/%VZ_T_ONE%" the
// name "/" is undefined, so "%/" is copied and the second percent sign starts the defined
// reference, giving "50%//menu". An unclosed reference and "%%" stay as written.
TEST(Environment, ExpandsDefinedReferencesOnly) {
  setenv("VZ_T_ONE", "/menu", 1);
  unsetenv("VZ_T_NONE");
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"%VZ_T_ONE%/Programs", "/menu/Programs"},
      {"%VZ_T_NONE%/x", "%VZ_T_NONE%/x"},
      {"a%%b", "a%%b"},
      {"50%/%VZ_T_ONE%", "50%//menu"},
      {"%VZ_T_ONE", "%VZ_T_ONE"},
      {"x%VZ_T_NONE%VZ_T_ONE%", "x%VZ_T_NONE/menu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(expandEnvironmentStrings(c.in), c.out);
  }
}

}  // namespace
