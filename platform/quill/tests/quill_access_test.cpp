// Who may read the Quill server's databases (users' mail and documents):
// root and the product's group alone. Databases, their WAL and
// shared-memory files and the folders made for them get the group's modes
// whatever the umask; the admin command takes database names below the
// quill folder only. The cases as other users run them with a throw-away
// user made for the test, so those need root and are skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "quill.h"
#include "test_user.h"
#include "vzaccess.h"
#include "vztest.h"

namespace {

class QuillAccessTest : public vztest::RootTest {
 protected:
  void SetUp() override {
    vztest::RootTest::SetUp();
    if (::geteuid() == 0) {
      std::string why;
      ASSERT_TRUE(vzaccess::ensureProductGroup(&why)) << why;
    }
    haveGroup_ = vzaccess::productGroup(&group_);
  }

  void expectGroupOnly(const std::string& path, mode_t mode) {
    SCOPED_TRACE(path);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (haveGroup_ && ::geteuid() == 0) {
      EXPECT_EQ(st.st_gid, group_);
    }
  }

  // A database with one document, made with an umask that would otherwise
  // let everybody read and write.
  void makeDatabase(const char* name, bool keepOpen, QHANDLE* db) {
    mode_t old = ::umask(0);
    ASSERT_EQ(QuillDbCreate(name), kQuillOk);
    ASSERT_EQ(QuillDbOpen(name, db), kQuillOk);
    QHANDLE note = 0;
    ASSERT_EQ(QuillNoteCreate(*db, &note), kQuillOk);
    ASSERT_EQ(QuillItemSetText(note, "Form", "Memo", 4), kQuillOk);
    ASSERT_EQ(QuillNoteUpdate(note, 0), kQuillOk);
    QuillNoteClose(note);
    ::umask(old);
    if (!keepOpen) QuillDbClose(*db);
  }

  gid_t group_ = 0;
  bool haveGroup_ = false;
};

TEST_F(QuillAccessTest, DatabasesTheirSideFilesAndFoldersAreTheGroupsAlone) {
  QHANDLE db = 0;
  makeDatabase("users/app", true, &db);
  const std::string quill = root() + "/quill";
  for (const std::string& dir : {quill, quill + "/users"})
    expectGroupOnly(dir, vzaccess::kDataDirectoryMode);
  for (const char* suffix : {"", "-wal", "-shm"})
    expectGroupOnly(quill + "/users/app.qdb" + suffix, vzaccess::kDataFileMode);
  QuillDbClose(db);
}

TEST_F(QuillAccessTest, AnOutsiderCannotReadADatabaseAMemberCan) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a throw-away user";
  QHANDLE db = 0;
  makeDatabase("users/app", false, &db);
  vztest::TestUser user;
  std::string why;
  ASSERT_TRUE(user.make(&why)) << why;
  ::chmod(root().c_str(), 0755);  // the user must reach the quill folder to be refused there
  const std::string out = root() + "/out";
  std::filesystem::create_directory(out);
  ::chmod(out.c_str(), 0777);
  vztest::RunResult outsider = user.runProgramAs({}, {"quill", "list", "users/app"}, out);
  if (outsider.exitCode == 126 || outsider.exitCode == 127)
    GTEST_SKIP() << "the build's programs cannot be run by an unprivileged user here";
  EXPECT_EQ(outsider.exitCode, 2) << outsider.out << outsider.err;
  EXPECT_EQ(outsider.out.find("Memo"), std::string::npos);
  vztest::RunResult member = user.runProgramAs({group_}, {"quill", "list", "users/app"}, out);
  EXPECT_EQ(member.exitCode, 0) << member.err;
  EXPECT_NE(member.out.find("Memo"), std::string::npos) << member.out;
}

// An absolute path would let the command make or change a database file
// anywhere its user (root, say) may write.
TEST_F(QuillAccessTest, TheCommandTakesNamesBelowTheQuillFolderOnly) {
  const std::string elsewhere = root() + "/etc";
  std::filesystem::create_directory(elsewhere);
  struct Case {
    std::vector<std::string> argv;
  } cases[] = {
      {{"quill", "create", elsewhere + "/x"}},
      {{"quill", "create", "fine", elsewhere + "/x"}},  // refused whole: "fine" is not made
      {{"quill", "add", elsewhere + "/x", "Form=Memo"}},
      {{"quill", "list", elsewhere + "/x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[1] + " " + c.argv[2]);
    vztest::RunResult r = vztest::run(c.argv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("AVZ7973: " + elsewhere + "/x is not the name of a database"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(vztest::listDir(elsewhere).empty());
    EXPECT_FALSE(std::filesystem::exists(root() + "/quill/fine.qdb"));
  }
  EXPECT_EQ(vztest::run({"quill", "create", "fine"}).exitCode, 0);
  EXPECT_EQ(vztest::run({"quill", "add", "fine", "Form=Memo"}).exitCode, 0);
}

}  // namespace
