// The error state every object carries: new objects, codes that stay until
// cleared, codes that travel with copies, the pointer checks, the blank test.
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "objbase_test.h"

using namespace objtest;

namespace {

struct NewObject {
  const char* name;
  // Returning the base class pointer lets one loop build and check objects of unrelated classes.
  std::function<std::unique_ptr<IvzErr>()> make;
};

TEST(OBJBASE_T(Error), NewObjectsOfEveryClassReportNothing) {
  const NewObject cases[] = {
      {"IvzErr", [] { return std::make_unique<IvzErr>(); }},
      {"IvzStr", [] { return std::make_unique<IvzStr>(); }},
      {"IvzStr(text)", [] { return std::make_unique<IvzStr>("abc"); }},
      {"IvzBin", [] { return std::make_unique<IvzBin>(); }},
      {"IvzCac", [] { return std::make_unique<IvzCac>(); }},
      {"IvzMtr", [] { return std::make_unique<IvzMtr>(); }},
      {"IvzMsg", [] { return std::make_unique<IvzMsg>(); }},
      {"IvzDlh", [] { return std::make_unique<IvzDlh>(); }},
      {"IvzRih", [] { return std::make_unique<IvzRih>(); }},
      {"IvzRfh", [] { return std::make_unique<IvzRfh>(); }},
      {"IvzTrg", [] { return std::make_unique<IvzTrg>(); }},
      {"IvzGmo", [] { return std::make_unique<IvzGmo>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto object = c.make();
    EXPECT_CODES(*object, 0, 0);
  }
}

TEST(OBJBASE_T(Error), CodesStayAfterLaterSuccessUntilCleared) {
  IvzCac cache;
  char* out = nullptr;
  // The cache is empty and the pointer is null, yet the code is 6114 and not 6108, so the data
  // length is checked before the pointer.
  EXPECT_FALSE(cache.read(1, out));
  EXPECT_CODES(cache, 2, 6114);
  EXPECT_TRUE(cache.write(3, "abc"));
  EXPECT_TRUE(cache.setDataOffset(0));
  // Success does not reset the codes. A caller that wants the result of one call must clear them
  // first or look at the return value.
  EXPECT_CODES(cache, 2, 6114);
  cache.clearErrorCodes();
  EXPECT_CODES(cache, 0, 0);
  EXPECT_EQ(messageData(cache), "abc");
}

// Each case leaves a source object with codes, then checks that copy
// construction and assignment give the target the same codes.
template <typename T>
void expectCodesTravel(T& source, long cc, long rc) {
  // The source must really hold the codes, or the copies below would prove nothing. A failed
  // ASSERT leaves only this helper, so the caller's later blocks still run.
  ASSERT_EQ(source.completionCode(), cc);
  ASSERT_EQ(source.reasonCode(), rc);
  T copied(source);
  EXPECT_CODES(copied, cc, rc);
  // The target starts with codes 0 and 0, so what it shows afterwards can only come from the
  // assignment.
  T assigned;
  assigned = source;
  EXPECT_CODES(assigned, cc, rc);
  assigned = assigned;  // self-assignment changes nothing
  EXPECT_CODES(assigned, cc, rc);
}

TEST(OBJBASE_T(Error), CopiesAndAssignmentsCarryTheCodes) {
  {
    SCOPED_TRACE("IvzStr warning 6115 from a truncating field copy");
    IvzStr s("abcdefghij");
    char field[8];
    // Ten characters into 8 bytes are cut. That is a warning, so the call returns true although
    // codes are set.
    EXPECT_TRUE(s.copyOut(field, sizeof field));
    expectCodesTravel(s, 1, 6115);
  }
  {
    SCOPED_TRACE("IvzCac warning 6115 from a truncating resize");
    IvzCac c;
    c.write(10, "0123456789");
    EXPECT_TRUE(c.resizeBuffer(4));
    expectCodesTravel(c, 1, 6115);
  }
  {
    SCOPED_TRACE("IvzBin error 6110");
    IvzBin b("ab", 2);
    EXPECT_FALSE(b.copyOut(nullptr, 4));
    expectCodesTravel(b, 2, 6110);
  }
  {
    SCOPED_TRACE("IvzMtr error 6111");
    IvzMtr t;
    // A message id of 5 bytes is refused for its length; it is neither padded nor stored in part.
    EXPECT_FALSE(t.setMessageId(IvzBin("short", 5)));
    expectCodesTravel(t, 2, 6111);
  }
  {
    SCOPED_TRACE("IvzMsg error 6114");
    IvzMsg m;
    char* out = nullptr;
    EXPECT_FALSE(m.read(1, out));
    expectCodesTravel(m, 2, 6114);
  }
  {
    SCOPED_TRACE("IvzTrg error 6108");
    IvzTrg t;
    EXPECT_FALSE(t.copyOut(static_cast<vz::VZTMC2*>(nullptr)));
    expectCodesTravel(t, 2, 6108);
  }
  {
    SCOPED_TRACE("IvzRih error 6111");
    IvzRih h;
    // This id has to be 16 bytes long or empty, so 8 bytes are refused.
    EXPECT_FALSE(h.setTransactionInstanceId(IvzBin("12345678", 8)));
    expectCodesTravel(h, 2, 6111);
  }
  {
    SCOPED_TRACE("IvzGmo, codes set directly");
    ErrAccess e;
    e.setCompletionCode(1);
    e.setReasonCode(6115);
    IvzGmo g;
    // No failing call is used for IvzGmo. Its codes are put in through the base class, and the
    // cast selects the assignment of IvzErr, so only the error state of g changes and its options
    // stay as constructed.
    static_cast<IvzErr&>(g) = e;
    expectCodesTravel(g, 1, 6115);
  }
}

TEST(OBJBASE_T(Error), PointerChecksRefuseNull) {
  ErrAccess e;
  EXPECT_FALSE(e.checkReadPointer(nullptr, 4));
  EXPECT_CODES(e, 2, 2004);
  // Both checks report the same pair, so the codes are cleared in between to show that the write
  // check sets them itself.
  e.clearErrorCodes();
  EXPECT_FALSE(e.checkWritePointer(nullptr, 4));
  EXPECT_CODES(e, 2, 2004);
  char buffer[4] = {};
  e.clearErrorCodes();
  EXPECT_TRUE(e.checkReadPointer(buffer, sizeof buffer));
  EXPECT_TRUE(e.checkWritePointer(buffer, sizeof buffer));
  EXPECT_CODES(e, 0, 0);
}

// Memory that may be read but not written: the traced build asks the common
// services and refuses it; the build without them passes every non-null
// pointer.
TEST(OBJBASE_T(Error), PointerChecksOnReadOnlyAndUnmappedMemory) {
  // Memory protection works on whole pages, so each mapping is one page long. The first may be
  // read but not written, the second allows neither.
  long page = sysconf(_SC_PAGESIZE);
  void* readOnly = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* none = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(readOnly, MAP_FAILED);
  ASSERT_NE(none, MAP_FAILED);
  ErrAccess e;
  EXPECT_TRUE(e.checkReadPointer(readOnly, 16));
  // With tracing the write check on the read-only page has to fail; without it any pointer that is
  // not null passes. The checks only ask and never touch the memory, so no fault occurs here.
  EXPECT_EQ(e.checkWritePointer(readOnly, 16), !kTracedBuild);
  EXPECT_EQ(e.checkReadPointer(none, 16), !kTracedBuild);
  if (kTracedBuild) {
    // The two refusals leave the same codes, so this pair cannot tell them apart; the return
    // values above do.
    EXPECT_CODES(e, 2, 2004);
  } else {
    EXPECT_CODES(e, 0, 0);
  }
  munmap(readOnly, page);
  munmap(none, page);
}

TEST(OBJBASE_T(Error), WhiteSpaceIsTabOrBlankOnly) {
  const struct {
    char c;
    bool blank;
  } cases[] = {{'\t', true}, {' ', true}, {'\n', false}, {'\0', false}, {'\r', false}, {'a', false}};
  for (const auto& c : cases) {
    // The character is shown as a number because tab, newline and zero would be unreadable in the
    // trace.
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(WhiteSpace(c.c), c.blank);
  }
}

TEST(OBJBASE_T(Error), LockMayBeTakenAgainByItsHolder) {
  IvzSem sem;
  EXPECT_TRUE(sem.lock());
  // A lock that its holder could not take again would hang or fail here. Each lock is matched by
  // one unlock.
  EXPECT_TRUE(sem.lock());
  EXPECT_TRUE(sem.unlock());
  EXPECT_TRUE(sem.unlock());
}

}  // namespace
