// Who may change which registry keys: the keys that say what the product is
// and where it lives (the product's tree, the shell folders) are root's
// alone, the rest is the product group's. Each case runs as a throw-away
// user made for the test, once outside the group and once a member, and
// shows what is refused and that a refusal changes nothing. Needs root; it
// is skipped, saying so, otherwise.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "test_user.h"
#include "vzaccess.h"
#include "vzregistry.h"
#include "vztest.h"

using namespace vzreg;

namespace {

constexpr char kProduct[] = "SOFTWARE\\Tarvex\\Norvane\\CurrentVersion";
constexpr char kShell[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User shell folders";
constexpr char kOther[] = "SOFTWARE\\Other";

class RegistryAccessTest : public vztest::RootTest {
 protected:
  void SetUp() override {
    vztest::RootTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a throw-away user";
    std::string why;
    ASSERT_TRUE(vzaccess::ensureProductGroup(&why)) << why;
    ASSERT_TRUE(vzaccess::productGroup(&group_));
    ASSERT_TRUE(user_.make(&why)) << why;
    ::chmod(root().c_str(), 0755);  // the users must reach the registry to be refused there
    import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kProduct) +
           "]\n\"FilePath\"=\"/opt/norvane\"\n\"WorkPath\"=\"/var/lib/norvane/data\"\n"
           "\n[HKEY_LOCAL_MACHINE\\" + std::string(kProduct) + "\\Components]\n\"A\"=\"a.isu\"\n"
           "\n[HKEY_LOCAL_MACHINE\\" + kShell + "]\n\"Common Programs\"=\"/srv/menu\"\n"
           "\n[HKEY_LOCAL_MACHINE\\" + kOther + "]\n\"Keep\"=\"yes\"\n");
  }

  void import(const std::string& text) {
    std::string file = root() + "/import.reg";
    vztest::writeFile(file, text);
    ::chmod(file.c_str(), 0644);
    ASSERT_EQ(regImport(file.c_str()), kRegOk) << regLastError();
  }

  // Sets a string value as the user; the registry's result.
  long setAs(bool member, const char* key, const char* name, const std::string& data) {
    std::vector<gid_t> groups;
    if (member) groups.push_back(group_);
    return user_.runAs(groups, [&] {
      HKEY k = nullptr;
      Result r = regOpenKey(localMachine(), key, kKeyAllAccess, &k);
      if (r == kRegOk)
        r = regSetValue(k, name, kRegSz, data.c_str(), static_cast<std::uint32_t>(data.size() + 1));
      if (k) regCloseKey(k);
      return static_cast<int>(r > 255 ? 255 : r);
    });
  }

  gid_t group_ = 0;
  vztest::TestUser user_;
};

TEST_F(RegistryAccessTest, OnlyRootChangesTheProductAndShellFolderKeys) {
  struct Case {
    bool member;
    const char* key;
    const char* name;
    long result;
  } cases[] = {
      {true, kProduct, "FilePath", kRegAccessDenied},
      {true, kProduct, "WorkPath", kRegAccessDenied},
      {true, "SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components", "A", kRegAccessDenied},
      {true, kShell, "Common Programs", kRegAccessDenied},
      {false, kProduct, "FilePath", kRegAccessDenied},
      {false, kOther, "Keep", kRegAccessDenied},  // outside the group: nothing at all
      {true, kOther, "Keep", kRegOk},              // the group changes the rest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member ? "member: " : "outsider: ") + c.key + " " + c.name);
    EXPECT_EQ(setAs(c.member, c.key, c.name, "/"), c.result);
  }
  EXPECT_EQ(regGetString(kProduct, "FilePath"), "/opt/norvane");
  EXPECT_EQ(regGetString(kProduct, "WorkPath"), "/var/lib/norvane/data");
  EXPECT_EQ(regGetString("SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components", "A"), "a.isu");
  EXPECT_EQ(regGetString(kShell, "Common Programs"), "/srv/menu");
  EXPECT_EQ(regGetString(kOther, "Keep"), "/");
  std::string why;
  EXPECT_TRUE(regProtectedKeysTrusted(&why)) << why;
  // Root still changes them.
  HKEY k = nullptr;
  ASSERT_EQ(regOpenKey(localMachine(), kProduct, kKeyAllAccess, &k), kRegOk);
  EXPECT_EQ(regSetValue(k, "Language", kRegSz, "French", 7), kRegOk);
  regCloseKey(k);
  EXPECT_EQ(regGetString(kProduct, "Language"), "French");
}

// The group may write its own file by hand, and an import may touch both
// kinds of keys: neither changes what root trusts.
TEST_F(RegistryAccessTest, AMemberCannotSlipTheProductKeyInThroughTheGroupsFile) {
  const std::string hostile =
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kProduct) +
      "]\n\"FilePath\"=\"/usr\"\n\"WorkPath\"=\"/var/log\"\n\n[HKEY_LOCAL_MACHINE\\" + kShell +
      "]\n\"Common Programs\"=\"/usr\"\n\n[HKEY_LOCAL_MACHINE\\" + kOther +
      "]\n\"Keep\"=\"changed\"\n";
  const std::string file = root() + "/hostile.reg";
  vztest::writeFile(file, hostile);
  ::chmod(file.c_str(), 0644);
  // An import of both kinds: refused whole.
  EXPECT_EQ(user_.runAs({group_}, [&] { return static_cast<int>(regImport(file.c_str())); }),
            kRegAccessDenied);
  EXPECT_EQ(regGetString(kOther, "Keep"), "yes");
  // The group's file written by hand (it may: the file is the group's).
  const std::string groupFile = registryFile();
  EXPECT_EQ(user_.runAs({group_}, [&] {
              std::string tmp = groupFile + ".hand";
              std::FILE* f = std::fopen(tmp.c_str(), "w");
              if (!f) return 1;
              std::fputs(hostile.c_str(), f);
              std::fclose(f);
              return std::rename(tmp.c_str(), groupFile.c_str()) == 0 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(regGetString(kOther, "Keep"), "changed");  // the group's own key
  EXPECT_EQ(regGetString(kProduct, "FilePath"), "/opt/norvane");
  EXPECT_EQ(regGetString(kProduct, "WorkPath"), "/var/lib/norvane/data");
  EXPECT_EQ(regGetString(kShell, "Common Programs"), "/srv/menu");
  // The administrator's file itself can't be replaced by a member.
  EXPECT_NE(user_.runAs({group_}, [&] {
              return std::rename(groupFile.c_str(), adminRegistryFile().c_str()) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(regGetString(kProduct, "FilePath"), "/opt/norvane");
}

// What the uninstaller trusts only when root alone could have written it.
TEST_F(RegistryAccessTest, TrustNeedsAFileAndDirectoriesOnlyRootWrites) {
  std::string why;
  ASSERT_TRUE(regProtectedKeysTrusted(&why)) << why;
  const std::string admin = root() + "/admin";
  struct Case {
    const char* name;
    std::function<void()> spoil, mend;
  } cases[] = {
      {"file writable by the group", [&] { ::chmod(adminRegistryFile().c_str(), 0664); },
       [&] { ::chmod(adminRegistryFile().c_str(), 0644); }},
      {"file of another user", [&] { ::chown(adminRegistryFile().c_str(), user_.uid(), 0); },
       [&] { ::chown(adminRegistryFile().c_str(), 0, 0); }},
      {"directory writable by the group", [&] { ::chmod(admin.c_str(), 02775); },
       [&] { ::chmod(admin.c_str(), 0755); }},
      {"platform root writable by others", [&] { ::chmod(root().c_str(), 0777); },
       [&] { ::chmod(root().c_str(), 0755); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    EXPECT_FALSE(regProtectedKeysTrusted(&why));
    EXPECT_FALSE(why.empty());
    c.mend();
    EXPECT_TRUE(regProtectedKeysTrusted(&why)) << why;
  }
}

}  // namespace
