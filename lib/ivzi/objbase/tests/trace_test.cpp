// The traced build with trace switched on: the lines written for failures,
// warnings and notable events, word for word, and none for successes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "objbase_test.h"
#include "xcs.h"

using namespace objtest;

namespace {

// The test process runs under a fresh platform root of its own (see
// test_support.cpp); the common services keep their trace switches and this
// process's trace file under it.
class OBJBASE_T(Trace) : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("VZ_ROOT");
    // The root is set by the test environment in test_support.cpp. Without it std::string(root)
    // would be given a null pointer, so the fixture has to stop here.
    ASSERT_NE(root, nullptr);
    traceFile_ = std::string(root) + "/data/trace/AVZ" + std::to_string(getpid()) + ".TRC";
    // Starting the common services maps this root's trace switches; then
    // switch trace on for every kind of event.
    int probe = 0;
    ASSERT_TRUE(IvzTrc::checkReadPointer(&probe, sizeof probe));
    xtrTraceIsOn = 1;
    xtrTraceFlags = 0;
  }
  // The switch belongs to the process, so it is turned off again for tests that run later.
  void TearDown() override { xtrTraceIsOn = 0; }

  std::string traceContent() {
    // The whole file is read, because entry and exit records are looked for as plain text and not
    // on "text:" lines. A file that does not exist yet gives an empty string.
    std::ifstream in(traceFile_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The text of every "text:" line in this process's trace file so far.
  std::vector<std::string> textLines() {
    std::ifstream in(traceFile_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // The marker "text: " is 6 characters long, so what follows it is the message word for word.
      auto at = line.find("text: ");
      if (at != std::string::npos) lines.push_back(line.substr(at + 6));
    }
    return lines;
  }

  // The lines that `action` adds to the trace.
  std::vector<std::string> linesOf(const std::function<void()>& action) {
    // The file is read before and after the action, and the lines beyond the old count are
    // returned. This relies on the file only growing and on the lines being in it by the time the
    // action returns.
    std::size_t before = textLines().size();
    action();
    std::vector<std::string> all = textLines();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }

  std::string traceFile_;
};

// Each action builds its own objects, so cases do not depend on each other. The lines must match
// in number, order and wording; an empty list means that nothing may be written.
struct TraceCase {
  const char* name;
  std::function<void()> action;
  std::vector<std::string> lines;
};

TEST_F(OBJBASE_T(Trace), LinesForFailuresWarningsAndEvents) {
  const TraceCase cases[] = {
      {"read past the data",
       [] {
         // The buffer is empty, so even one byte is more than there is.
         IvzCac c;
         char* p = nullptr;
         c.read(1, p);
       },
       {"IvzCache::read (error): insufficient data"}},
      {"user buffer full",
       [] {
         char lent[2];
         IvzCac c;
         c.useEmptyBuffer(lent, 2);
         c.write(3, "abc");
       },
       {"ImaCache::moreBytes (error): insufficient buffer"}},
      {"user buffer resized",
       [] {
         // Lent storage cannot be resized, while the cache's own buffer in the next case can, at
         // the price of a warning for the two bytes lost.
         char lent[2];
         IvzCac c;
         c.useEmptyBuffer(lent, 2);
         c.resizeBuffer(4);
       },
       {"IvzCache::resizeBuffer (error): user buffer cannot be resized"}},
      {"truncating resize",
       [] {
         IvzCac c;
         c.write(4, "abcd");
         c.resizeBuffer(2);
       },
       {"IvzCache::resizeBuffer (warning): data truncated"}},
      {"truncating field copy",
       [] {
         char field[4];
         IvzStr::copy(field, sizeof field, "too long", ' ');
       },
       {"static IvzString::copy (warning): string truncated"}},
      {"field copy to null",
       [] {
         // The failure is found in the copy routine that copyOut relies on, so the line names copy
         // and not copyOut.
         IvzStr s("x");
         s.copyOut(nullptr, 4);
       },
       {"IvzString::copy (error): buffer error"}},
      {"strip NUL",
       [] {
         IvzStr s("a");
         s.stripLeading('\0');
         s.stripTrailing('\0');
       },
       {"IvzString::stripLeading (information): cannot strip nulls",
        "IvzString::stripTrailing (information): cannot strip nulls"}},
      {"NUL delimiter",
       [] {
         IvzStr s("a b"), token;
         s.cutOut(token, '\0');
       },
       {"IvzString::copyOut/cutOut (information): null string delimiter is not advised"}},
      {"set from null",
       [] {
         IvzStr s;
         s.set(nullptr, 2);
       },
       {"IvzString::set (error): null pointer"}},
      {"storage not available",
       [] {
         IvzStr s;
         s.setStorage(kHuge);
       },
       {"IvzString::setStorage (error): storage not available"}},
      {"identifier of the wrong length",
       [] {
         IvzMsg m;
         m.setMessageId(IvzBin("abc", 3));
       },
       {"IvzMessageTracker::setMessageId (error): binary data length error"}},
      {"binary copy to no buffer",
       [] {
         IvzBin b("ab", 2);
         b.copyOut(nullptr, 2);
       },
       {"IvzBinary::copyOut (error): no destination buffer"}},
      {"dead-letter header over other data",
       [] {
         // The format says dead-letter header, so the read gets past the format and fails on the
         // structure id, which the x bytes do not match. That gives two lines: the id check
         // reports the difference, then pasteIn reports the error.
         IvzMsg m;
         setMessageData(m, std::string(200, 'x'), "VZDEAD  ");
         IvzDlh h;
         m.readItem(h);
       },
       {"IvzItem::structureIdIs (information): structure id is not equal",
        "IvzDeadLetterHeader::pasteIn (error): wrong structure id"}},
      {"string read from a binary message",
       [] {
         IvzMsg m;
         IvzBin b("ab", 2);
         m.writeItem(b);
         IvzStr s;
         m.readItem(s);
       },
       {"IvzString::pasteIn (error): wrong message format"}},
      {"trigger to a null VZTMC2",
       [] {
         IvzTrg t;
         // The cast gives the null pointer a type and so selects the copyOut overload for VZTMC2.
         t.copyOut(static_cast<vz::VZTMC2*>(nullptr));
       },
       {"IvzTrigger::copyOut (error): null pointer to VZTMC2"}},
      {"successes write nothing",
       [] {
         // The header is written after the string but read first, from offset 0, and the string
         // follows it. A wrong order or a failed read would add lines and break the empty
         // expectation.
         IvzMsg m;
         IvzStr s("text");
         m.writeItem(s);
         IvzDlh h;
         m.writeItem(h);
         m.setDataOffset(0);
         m.readItem(h);
         m.readItem(s);
         IvzTrg t;
         vz::VZTMC2 tmc;
         t.copyOut(&tmc);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linesOf(c.action), c.lines);
  }
}

TEST_F(OBJBASE_T(Trace), ReadOnlyMemoryIsABufferError) {
  long page = sysconf(_SC_PAGESIZE);
  // The page can be read but not written. The pointer is not null, so a plain null test would let
  // it through, and the copy would then end the process with a memory fault.
  void* readOnly = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(readOnly, MAP_FAILED);
  std::vector<std::string> lines = linesOf([&] {
    IvzCac c;
    c.write(4, "abcd");
    // Going back to 0 makes the four bytes available. Otherwise the read could fail for lack of
    // data and never show the buffer error.
    c.setDataOffset(0);
    char* target = static_cast<char*>(readOnly);
    EXPECT_FALSE(c.read(4, target));
    EXPECT_CODES(c, 2, 2004);
  });
  EXPECT_EQ(lines, std::vector<std::string>{"IvzError::checkWritePointer (error): buffer error"});
  // The page is released after the last use of the pointer inside the action.
  munmap(readOnly, page);
}

TEST_F(OBJBASE_T(Trace), FunctionEntryAndExit) {
  // The identifier combines component and function: 9 * 1024 + 1 is 0x2401. The opening brace
  // marks the entry and the closing one the exit; the result value 7 is not compared here.
  IvzTrc::traceEntry(9, 1);
  IvzTrc::traceExit(9, 1, 7);
  std::string content = traceContent();
  EXPECT_NE(content.find("{ 0x2401 (component 9, function 1) entry"), std::string::npos) << content;
  EXPECT_NE(content.find("} 0x2401 (component 9, function 1) result"), std::string::npos) << content;
}

}  // namespace
