// The Quill library in process: database names, documents and items,
// searches, memos and their delivery, mail bodies as lines, the add-in polls
// and fault injection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quill.h"
#include "vztest.h"

namespace {

// Runs the Quill library inside the test process, and the quill command as a second process where
// data must be seen from outside. The fixture supplies a helper that makes and opens a database
// and one that reads a text item; the tests take their note and item handles from there. Document
// ids are expected to count up from 1 in a new database, so the search tests compare them
// directly. Callbacks report through the void pointer that a search hands on, into the small log
// structs between the tests.
class QuillTest : public vztest::RootTest {
 protected:
  // Uses EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns one.
  QHANDLE open(const char* name) {
    EXPECT_EQ(QuillDbCreate(name), kQuillOk);
    QHANDLE db = 0;
    EXPECT_EQ(QuillDbOpen(name, &db), kQuillOk);
    return db;
  }
  std::string text(QHANDLE note, const char* item) {
    char buf[512];
    std::uint16_t n = QuillItemGetText(note, item, buf, sizeof buf);
    return std::string(buf, n);
  }
};

// A name without an extension gets .qdb, while Mail.box keeps its own. Dot parts, empty parts and
// a semicolon are refused. Each case is tried on the path function and on creation, which must
// agree.
TEST_F(QuillTest, DatabaseNamesStayInsideTheQuillFolder) {
  struct Case {
    const char* name;
    QSTATUS status;
    const char* file;  // relative to the root, when allowed
  } cases[] = {
      {"MAILINDB", kQuillOk, "/quill/MAILINDB.qdb"},
      {"users/app", kQuillOk, "/quill/users/app.qdb"},
      {"Mail.box", kQuillOk, "/quill/Mail.box"},
      {"my db.qdb", kQuillOk, "/quill/my db.qdb"},
      {"../escape", kQuillErrBadPath, nullptr},
      {"a/../../b", kQuillErrBadPath, nullptr},
      {"a//b", kQuillErrBadPath, nullptr},
      {"", kQuillErrBadPath, nullptr},
      {"x;rm", kQuillErrBadPath, nullptr},
      {"a/./b", kQuillErrBadPath, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char path[4096];
    EXPECT_EQ(QuillDbFilePath(c.name, path, sizeof path), c.status);
    if (c.file) {
      EXPECT_EQ(std::string(path), root() + c.file);
    }
    EXPECT_EQ(QuillDbCreate(c.name), c.status);
  }
  // An absolute path is taken as it is, outside the quill folder, and still gets the .qdb ending.
  std::string absolute = root() + "/elsewhere/abs";
  EXPECT_EQ(QuillDbCreate(absolute.c_str()), kQuillOk);
  struct stat st;
  EXPECT_EQ(::stat((absolute + ".qdb").c_str(), &st), 0);
  QHANDLE db;
  EXPECT_EQ(QuillDbOpen("missing", &db), kQuillErrNoDatabase);
}

TEST_F(QuillTest, DocumentsKeepTheirItemsAcrossHandlesAndProcesses) {
  QHANDLE db = open("users/app");
  QHANDLE note;
  ASSERT_EQ(QuillNoteCreate(db, &note), kQuillOk);
  // The empty middle entry shows that a list keeps its positions: three stays at index 2 and the
  // count stays 3.
  const char* tags[] = {"one", "", "three"};
  double number = 300;
  ASSERT_EQ(QuillItemSetText(note, "Form", "Order", kQuillLengthToNul), kQuillOk);
  // An explicit length of 3 stores abc out of abcdef.
  ASSERT_EQ(QuillItemSetText(note, "Note", "abcdef", 3), kQuillOk);
  ASSERT_EQ(QuillItemSetTextList(note, "Tags", tags, 3), kQuillOk);
  ASSERT_EQ(QuillItemSetNumber(note, "Qty", &number), kQuillOk);
  ASSERT_EQ(QuillNoteUpdate(note, 0), kQuillOk);
  QNOTEID id;
  unsigned char unid[16];
  ASSERT_EQ(QuillNoteGetIds(note, &id, unid), kQuillOk);
  EXPECT_NE(id, 0u);
  QuillNoteClose(note);
  QuillDbClose(db);

  ASSERT_EQ(QuillDbOpen("users/app", &db), kQuillOk);
  ASSERT_EQ(QuillNoteOpenByUnid(db, unid, 0, &note), kQuillOk);
  EXPECT_EQ(text(note, "form"), "Order");  // item names ignore case
  EXPECT_EQ(text(note, "Note"), "abc");
  EXPECT_EQ(QuillItemGetTextListCount(note, "Tags"), 3);
  char entry[16];
  EXPECT_EQ(QuillItemGetTextListEntry(note, "Tags", 2, entry, sizeof entry), 5);
  EXPECT_STREQ(entry, "three");
  // The result is 0 for the empty entry and for an index past the end alike; the count of 3 is
  // what tells them apart.
  EXPECT_EQ(QuillItemGetTextListEntry(note, "Tags", 1, entry, sizeof entry), 0);
  EXPECT_EQ(QuillItemGetTextListEntry(note, "Tags", 3, entry, sizeof entry), 0);
  double back = 0;
  EXPECT_EQ(QuillItemGetNumber(note, "Qty", &back), kQuillOk);
  EXPECT_EQ(back, 300);
  std::uint16_t kind = 0;
  EXPECT_EQ(QuillItemInfo(note, "Qty", 3, &kind, nullptr, nullptr, nullptr), kQuillOk);
  EXPECT_EQ(kind, kQuillItemNumber);
  EXPECT_EQ(QuillItemInfo(note, "Missing", 0, nullptr, nullptr, nullptr, nullptr), kQuillErrNoItem);
  // A long text is cut to the caller's buffer and terminated.
  char small[4];
  EXPECT_EQ(QuillItemGetText(note, "Form", small, sizeof small), 3);
  EXPECT_STREQ(small, "Ord");

  // The same document from another process.
  char unidText[33];
  QuillUnidToText(unid, unidText);
  vztest::RunResult r = vztest::run({"quill", "show", "users/app", unidText});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Qty#= 300"), std::string::npos) << r.out;

  // The note is deleted while a handle to it is still open. Closing that handle must not bring it
  // back, and a second deletion reports no note.
  EXPECT_EQ(QuillNoteDelete(db, id, 0), kQuillOk);
  QuillNoteClose(note);
  EXPECT_EQ(QuillNoteOpen(db, id, 0, &note), kQuillErrNoNote);
  EXPECT_EQ(QuillNoteDelete(db, id, 0), kQuillErrNoNote);
  QuillDbClose(db);
}

TEST_F(QuillTest, UniversalIdTextPutsTheWordsInItsOrder) {
  // Digits 1-8 are the word at byte 4, 9-16 at byte 0, 17-24 at 12, 25-32 at 8.
  unsigned char unid[16];
  ASSERT_EQ(QuillUnidFromText("0000000100000002000000030000000A", unid), kQuillOk);
  // Copied out as words in the host's byte order, since the parts are compared as numbers and not
  // byte by byte.
  std::uint32_t w[4];
  std::memcpy(w, unid, 16);
  EXPECT_EQ(w[1], 1u);
  EXPECT_EQ(w[0], 2u);
  EXPECT_EQ(w[3], 3u);
  EXPECT_EQ(w[2], 10u);
  char back[33];
  QuillUnidToText(unid, back);
  EXPECT_STREQ(back, "0000000100000002000000030000000A");
  // Thirty digits are too few, and G is no hex digit; both count as bad arguments.
  EXPECT_EQ(QuillUnidFromText("000000010000000200000003000000", unid), kQuillErrBadArgument);
  EXPECT_EQ(QuillUnidFromText("0000000100000002000000030000000G", unid), kQuillErrBadArgument);
}

struct SearchLog {
  QHANDLE db;
  std::vector<QNOTEID> seen;
  // 0 turns the deletion off; document ids here start at 1.
  QNOTEID deleteNext = 0;
  QNOTEID stopAt = 0;
};

// Every visit repeats the deletion and ignores its result, so asking again for a document already
// gone does not end the search.
QSTATUS visit(void* p, const QuillSearchMatch* match, const void*) {
  auto* log = static_cast<SearchLog*>(p);
  log->seen.push_back(match->noteId);
  if (log->deleteNext) QuillNoteDelete(log->db, log->deleteNext, 0);
  return match->noteId == log->stopAt ? 0x4242 : 0;
}

TEST_F(QuillTest, SearchVisitsEveryDocumentAndStopsOnANonZeroAnswer) {
  QHANDLE db = open("MAILINDB");
  for (int i = 0; i < 4; ++i) {
    QHANDLE note;
    QuillNoteCreate(db, &note);
    QuillItemSetText(note, "Form", "Memo", kQuillLengthToNul);
    ASSERT_EQ(QuillNoteUpdate(note, 0), kQuillOk);
    QuillNoteClose(note);
  }
  SearchLog all{db, {}, 0, 0};
  EXPECT_EQ(QuillSearch(db, nullptr, nullptr, 0, kQuillClassDocument, nullptr, visit, &all,
                        nullptr),
            kQuillOk);
  EXPECT_EQ(all.seen, (std::vector<QNOTEID>{1, 2, 3, 4}));
  // A document deleted by a callback is not visited; the answer stops it.
  SearchLog some{db, {}, 2, 3};
  // Visiting 1 deletes 2, so 3 comes next; its answer 0x4242 ends the search before 4 and comes
  // back as the search's own result.
  EXPECT_EQ(QuillSearch(db, nullptr, nullptr, 0, kQuillClassDocument, nullptr, visit, &some,
                        nullptr),
            0x4242);
  EXPECT_EQ(some.seen, (std::vector<QNOTEID>{1, 3}));
  QuillDbClose(db);
}

// A search run again from inside the callback of a search on the same
// database: each runs its own statements, and both see every document.
struct NestedLog {
  QHANDLE db;
  std::vector<QNOTEID> outer;
  std::vector<QNOTEID> inner;
};

QSTATUS visitInner(void* p, const QuillSearchMatch* match, const void*) {
  static_cast<NestedLog*>(p)->inner.push_back(match->noteId);
  return 0;
}

// Opens and closes a note and then runs a whole search, all while the outer search is under way. A
// failure is returned, which stops the outer search and reaches the test as its result.
QSTATUS visitOuter(void* p, const QuillSearchMatch* match, const void*) {
  auto* log = static_cast<NestedLog*>(p);
  log->outer.push_back(match->noteId);
  QHANDLE note = 0;
  if (QSTATUS s = QuillNoteOpen(log->db, match->noteId, 0, &note)) return s;
  QuillNoteClose(note);
  return QuillSearch(log->db, nullptr, nullptr, 0, kQuillClassDocument, nullptr, visitInner, p,
                     nullptr);
}

TEST_F(QuillTest, ASearchFromInsideASearchCallbackSeesEveryDocument) {
  QHANDLE db = open("MAILINDB");
  for (int i = 0; i < 3; ++i) {
    QHANDLE note;
    QuillNoteCreate(db, &note);
    QuillItemSetText(note, "Form", "Memo", kQuillLengthToNul);
    ASSERT_EQ(QuillNoteUpdate(note, 0), kQuillOk);
    QuillNoteClose(note);
  }
  NestedLog log{db, {}, {}};
  ASSERT_EQ(QuillSearch(db, nullptr, nullptr, 0, kQuillClassDocument, nullptr, visitOuter, &log,
                        nullptr),
            kQuillOk);
  EXPECT_EQ(log.outer, (std::vector<QNOTEID>{1, 2, 3}));
  EXPECT_EQ(log.inner, (std::vector<QNOTEID>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
  QuillDbClose(db);
}

// The memo is built up item by item and then transferred, and the result is read back by the quill
// command from the recipient's own mail file.
TEST_F(QuillTest, AMemoIsDeliveredIntoTheRecipientsMailFile) {
  QHANDLE file, memo, list, body;
  ASSERT_EQ(QuillMsgFileOpen("Mail.box", &file), kQuillOk);
  ASSERT_EQ(MailCreateMessage(file, &memo), kQuillOk);
  std::uint16_t size = 0;
  void* locked;
  ASSERT_EQ(ListAllocate(0, 0, 1, &list, &locked, &size), kQuillOk);
  QuillMemUnlock(list);
  const char user[] = "Jane Doe/Acme";
  // sizeof user - 1 leaves out the terminator. size goes by pointer, because the list grows with
  // the entry and the recipients item needs the final length.
  ASSERT_EQ(ListAddEntry(list, 1, &size, 1, user, sizeof user - 1), kQuillOk);
  ASSERT_EQ(MailAddRecipientsItem(memo, list, size), kQuillOk);
  EXPECT_EQ(QuillMemFree(list), kQuillErrBadHandle);  // belongs to the memo now
  ASSERT_EQ(MailAddHeaderItem(memo, kMailItemSubject, "Hello", 5), kQuillOk);
  std::uint32_t bodySize = 0;
  ASSERT_EQ(MailCreateBodyItem(&body, &bodySize), kQuillOk);
  ASSERT_EQ(MailAppendBodyItemLine(body, &bodySize, "line one", 8), kQuillOk);
  ASSERT_EQ(MailAppendBodyItemLine(body, &bodySize, "line two", 8), kQuillOk);
  ASSERT_EQ(MailAddBodyItem(memo, body, bodySize, nullptr), kQuillOk);
  ASSERT_EQ(QuillMailTransfer(memo), kQuillOk);
  ASSERT_EQ(QuillNoteUpdate(memo, 4), kQuillOk);
  QuillNoteClose(memo);
  // The body handle, unlike the list, is still the caller's to free after it was added to the
  // memo.
  QuillMemFree(body);
  QuillMsgFileClose(file);

  char path[4096];
  ASSERT_EQ(QuillMailFilePath(user, path, sizeof path), kQuillOk);
  // The space becomes %20 and the slash %2F, so that the user name makes one file name and no
  // subfolder.
  EXPECT_EQ(std::string(path), root() + "/quill/mail/Jane%20Doe%2FAcme.qdb");
  vztest::RunResult r = vztest::run({"quill", "memo", user, "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Subject= Hello"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Body= line one\nline two"), std::string::npos) << r.out;

  // A memo without recipients is refused.
  ASSERT_EQ(QuillMsgFileOpen("Mail.box", &file), kQuillOk);
  ASSERT_EQ(MailCreateMessage(file, &memo), kQuillOk);
  EXPECT_EQ(QuillMailTransfer(memo), kQuillErrNoRecipients);
}

TEST_F(QuillTest, ABodyIsWrittenAsLinesOfAtMostTheLineLength) {
  QHANDLE db = open("MAILINDB");
  QHANDLE note;
  QuillNoteCreate(db, &note);
  std::string longLine(170, 'x');
  std::string body = "KEY\r\n\tab\n" + longLine + "\n\nend\n";
  QuillItemSetText(note, "Body", body.c_str(), static_cast<std::uint16_t>(body.size()));
  std::string file = root() + "/body.tmp";
  std::uint32_t size = 0;
  ASSERT_EQ(MailGetBodyToFile(note, nullptr, "\r\n", 80, 1, file.c_str(), &size), kQuillOk);
  // The 170 characters split as 80 + 80 + 10. The tab turns into eight spaces, both kinds of line
  // end become the one asked for, the blank line stays, and the final newline adds no further
  // line: 200 bytes in all.
  std::string expected = "KEY\r\n        ab\r\n" + std::string(80, 'x') + "\r\n" +
                         std::string(80, 'x') + "\r\n" + std::string(10, 'x') + "\r\n\r\nend\r\n";
  EXPECT_EQ(vztest::readFile(file), expected);
  EXPECT_EQ(size, expected.size());
  QuillItemDelete(note, "Body");
  EXPECT_EQ(MailGetBodyToFile(note, nullptr, "\r\n", 80, 1, file.c_str(), &size), kQuillErrNoItem);
}

TEST_F(QuillTest, ABodyFileReusedForTheNextMailHoldsThatMailAlone) {
  QHANDLE db = open("MAILINDB");
  QHANDLE note;
  QuillNoteCreate(db, &note);
  std::string file = root() + "/bodyfile.tmp";
  std::string other = root() + "/other.txt";
  vztest::writeFile(other, "keep me");
  std::uint32_t size = 0;
  // Longer, then shorter, then longer again; then a link where the file
  // was, which is replaced and not written through.
  struct Case {
    const char* body;
    bool link;
  } cases[] = {{"A LONG FIRST BODY\nline two", false}, {"SHORT", false},
               {"LONGER THAN SHORT", false}, {"AFTER THE LINK", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    if (c.link) {
      std::remove(file.c_str());
      ASSERT_EQ(symlink(other.c_str(), file.c_str()), 0);
    }
    QuillItemSetText(note, "Body", c.body, kQuillLengthToNul);
    ASSERT_EQ(MailGetBodyToFile(note, nullptr, "\r\n", 80, 1, file.c_str(), &size), kQuillOk);
    std::string expected = c.body;
    // The search resumes at + 2, behind the inserted pair, or it would find the same newline
    // again: one at index 17 becomes a pair at 17 and 18, and the search goes on from 19.
    for (std::size_t at = expected.find('\n'); at != std::string::npos;
         at = expected.find('\n', at + 2))
      expected.replace(at, 1, "\r\n");
    expected += "\r\n";
    EXPECT_EQ(vztest::readFile(file), expected);
    EXPECT_EQ(size, expected.size());
  }
  struct stat st;
  // lstat looks at the name itself; stat would follow a link and report its target as a regular
  // file.
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(vztest::readFile(other), "keep me");
  QuillNoteClose(note);
  QuillDbClose(db);
}

// Each failed poll has its own non-zero result, so a failing run shows which check it was.
QSTATUS pollOnce(QHANDLE, int, char**) {
  // A long interval has not passed right after the start; 0 always has.
  if (QuillAddInIntervalPoll(3600) != 0) return 1;
  if (QuillAddInIntervalPoll(0) == 0) return 2;
  if (QuillAddInStopPoll() != 0) return 3;
  QuillAddInLog("hello from the task", 0);
  QuillAddInSetStatus("Busy");
  return 0;
}

TEST_F(QuillTest, TheHostGivesTheTaskItsLogStatusAndPolls) {
  // The task name comes from the last part of this path, in lower case: MyTask gives mytask in the
  // log and in the name of the status file. The array is writable because argv holds plain char
  // pointers.
  char name[] = "/some/where/MyTask";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(QuillAddInRun(1, argv, pollOnce), kQuillOk);
  EXPECT_NE(vztest::readFile(root() + "/quill/server.log").find("mytask: hello from the task"),
            std::string::npos);
  EXPECT_NE(vztest::readFile(root() + "/quill/tasks/mytask.status").find("\nBusy\n"),
            std::string::npos);
}

TEST_F(QuillTest, TheNthCallFailsOnceWhenAFaultIsInjected) {
  // With 2 the first call passes, the second fails and the third passes again, so the fault is
  // used up after one failure.
  setenv("VZ_FAULTS", "quill.call:2", 1);
  EXPECT_EQ(QuillDbCreate("one"), kQuillOk);
  EXPECT_EQ(QuillDbCreate("two"), kQuillErrInjected);
  EXPECT_EQ(QuillDbCreate("two"), kQuillOk);
  unsetenv("VZ_FAULTS");
}

}  // namespace
