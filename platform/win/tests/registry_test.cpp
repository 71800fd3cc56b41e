// Tests of the registry calls: values of every type through the file and
// back, buffer sizes, enumeration, key deletion, access masks, malformed
// files, import, and writers in several processes at once.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vzregistry.h"
#include "vztest.h"

using namespace vzreg;

namespace {

// Runs the registry calls against real files below root() and checks both what the calls return
// and the text they leave on disk. Most tests build keys through create(), or put text in place
// with writeRegistry(), then read back through the API, through subkeys() and valueNames(), or
// from the file itself. Several compare the file whole or expect a key to be missing, so a test
// relies on starting with an empty registry. Handles and files are the state that links the steps:
// a handle has to be closed by the test that opened it, and text written behind the API's back
// must be seen by the next call.
class RegistryTest : public vztest::RootTest {
 protected:
  std::string regFile() const { return root() + "/registry/HKLM.reg"; }

  // Missing parents are made on the way, so "SOFTWARE\\Test" also creates SOFTWARE. A failure is
  // recorded with EXPECT, because ASSERT cannot be used in a function that returns a value; the
  // caller then goes on with whatever handle the call left. The caller closes the handle.
  HKEY create(const char* path, std::uint32_t access = kKeyAllAccess) {
    HKEY key = nullptr;
    EXPECT_EQ(regCreateKey(localMachine(), path, access, &key), kRegOk) << regLastError();
    return key;
  }

  void writeRegistry(const std::string& text) {
    // The directory may not exist yet when a test writes the file before making any registry call.
    std::filesystem::create_directories(root() + "/registry");
    vztest::writeFile(regFile(), text);
  }

  // All subkey names of a key, through regEnumKey.
  std::vector<std::string> subkeys(HKEY key) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0;; ++i) {
      char name[256];
      // The size is both input and output: it goes in as the room in the buffer and comes back as
      // the length of the name without its NUL. It must be set again for each index, or the next
      // name would get only the length of the last one.
      std::uint32_t size = sizeof name;
      Result r = regEnumKey(key, i, name, &size);
      if (r == kRegNoMoreItems) break;
      EXPECT_EQ(r, kRegOk);
      // EXPECT does not leave the loop, and the loop has no upper bound, so without this break a
      // lasting error would spin forever.
      if (r) break;
      EXPECT_EQ(size, std::strlen(name));
      names.push_back(name);
    }
    return names;
  }

  std::vector<std::string> valueNames(HKEY key) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0;; ++i) {
      char name[256];
      std::uint32_t size = sizeof name;
      // The null type, data and data size ask for the name alone, so a value of any length can be
      // listed without a data buffer.
      Result r = regEnumValue(key, i, name, &size, nullptr, nullptr, nullptr);
      if (r == kRegNoMoreItems) break;
      EXPECT_EQ(r, kRegOk);
      if (r) break;
      names.push_back(name);
    }
    return names;
  }
};

// Takes ints so that values above 0x7f, such as 0xff, can stand in braces without a narrowing
// error. Building byte by byte also keeps zeros, where a string made from a plain literal would
// end at the first one.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// The two strings differ in one case, "NoNul": three bytes "abc" are set without a terminator and
// four come back, since text is stored with its NUL.
struct ValueCase {
  const char* name;
  std::uint32_t type;
  std::string data;     // as set
  std::string stored;   // as queried back
};

TEST_F(RegistryTest, ValuesOfEveryTypeRoundTripThroughTheFile) {
  std::string longBinary;
  // The cast keeps the low byte, so i = 37 gives 259 and stores 3. As 7 is odd, the first 256
  // steps pass through every byte value once, and 300 bytes make a long hex value.
  for (int i = 0; i < 300; ++i) longBinary.push_back(static_cast<char>(i * 7));
  // The explicit lengths keep the NULs in the data. In "Plain" the text has 14 characters, and the
  // count of 15 takes in the literal's own terminator. "ShortDword" has two bytes where a dword
  // has four, so it shows that type and length are kept apart.
  const std::vector<ValueCase> cases = {
      {"Plain", kRegSz, std::string("C:\\Norvane\\bin", 15), std::string("C:\\Norvane\\bin", 15)},
      {"Quotes \"and\" \\", kRegSz, std::string("say \"hi\"\0", 9), std::string("say \"hi\"\0", 9)},
      {"NoNul", kRegSz, "abc", std::string("abc\0", 4)},
      {"TwoLines", kRegSz, std::string("line1\nline2\0", 12), std::string("line1\nline2\0", 12)},
      {"EmptyText", kRegSz, std::string("\0", 1), std::string("\0", 1)},
      {"Expand", kRegExpandSz, std::string("%VZ_ROOT%\\data\0", 15), std::string("%VZ_ROOT%\\data\0", 15)},
      {"Count", kRegDword, bytes({0x78, 0x56, 0x34, 0x12}), bytes({0x78, 0x56, 0x34, 0x12})},
      {"Max", kRegDword, bytes({0xff, 0xff, 0xff, 0xff}), bytes({0xff, 0xff, 0xff, 0xff})},
      {"ShortDword", kRegDword, bytes({1, 2}), bytes({1, 2})},
      {"Bin", kRegBinary, bytes({0, 1, 0xab, 0xff}), bytes({0, 1, 0xab, 0xff})},
      {"LongBin", kRegBinary, longBinary, longBinary},
      {"EmptyBin", kRegBinary, "", ""},
      {"Multi", 7, std::string("a\0b\0\0", 5), std::string("a\0b\0\0", 5)},
      {"", kRegSz, std::string("default\0", 8), std::string("default\0", 8)},
  };
  HKEY key = create("SOFTWARE\\Test");
  for (const auto& c : cases)
    ASSERT_EQ(regSetValue(key, c.name, c.type, c.data.data(), static_cast<std::uint32_t>(c.data.size())), kRegOk)
        << c.name << ": " << regLastError();
  regCloseKey(key);

  // Read back after a rewrite of the file by an unrelated change, so every
  // value has gone through the text form twice.
  HKEY other = create("SOFTWARE\\Other");
  ASSERT_EQ(regSetValue(other, "x", kRegSz, "y", 2), kRegOk);
  regCloseKey(other);

  // The path is given in another case than it was created with, so this also checks that key
  // lookup ignores case.
  ASSERT_EQ(regOpenKey(localMachine(), "software\\TEST", kKeyRead, &key), kRegOk);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t type = 0, size = 0;
    // With no data buffer the call succeeds and reports the size needed, instead of answering
    // kRegMoreData.
    ASSERT_EQ(regQueryValue(key, c.name, &type, nullptr, &size), kRegOk);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, c.stored.size());
    // One byte more than needed, filled with a marker. The call is told only about size bytes, so
    // the last byte must still hold the marker afterwards. For "EmptyBin" the buffer is that
    // marker byte alone.
    std::string got(size + 1, '\x5a');
    ASSERT_EQ(regQueryValue(key, c.name, &type, got.data(), &size), kRegOk);
    EXPECT_EQ(got.substr(0, size), c.stored);
    EXPECT_EQ(got[size], '\x5a') << "wrote past the data";
  }
  regCloseKey(key);
}

TEST_F(RegistryTest, FileIsWrittenInRegedit4Form) {
  HKEY key = create("SOFTWARE\\Tarvex");
  std::uint32_t dw = 10;
  // The text has 20 characters and the count of 21 adds the NUL. In the file each backslash and
  // each quote in it gets a backslash in front, and the NUL is not written.
  ASSERT_EQ(regSetValue(key, "FilePath", kRegSz, "C:\\Program Files\\\"N\"", 21), kRegOk);
  ASSERT_EQ(regSetValue(key, "Count", kRegDword, &dw, 4), kRegOk);
  ASSERT_EQ(regSetValue(key, "Bin", kRegBinary, "\x01\xfe", 2), kRegOk);
  ASSERT_EQ(regSetValue(key, "Exp", kRegExpandSz, "%A%", 4), kRegOk);
  // A null name means the key's default value, which the file writes as @.
  ASSERT_EQ(regSetValue(key, nullptr, kRegSz, "d", 2), kRegOk);
  regCloseKey(key);
  // Comparing the whole text fixes the order as well as the form: the parent key has its own
  // section although it was only made on the way, values stand in the order they were set, and a
  // blank line ends each section. The expandable string is written as hex with its NUL, so "%A%"
  // becomes 25,41,25,00.
  EXPECT_EQ(vztest::readFile(regFile()),
            "REGEDIT4\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex]\n"
            "\"FilePath\"=\"C:\\\\Program Files\\\\\\\"N\\\"\"\n"
            "\"Count\"=dword:0000000a\n"
            "\"Bin\"=hex:01,fe\n"
            "\"Exp\"=hex(2):25,41,25,00\n"
            "@=\"d\"\n"
            "\n");
}

TEST_F(RegistryTest, HandWrittenFileIsRead) {
  // The product's key lives in the administrator's file.
  std::filesystem::create_directories(root() + "/admin");
  // The text uses forms that the expected output of the previous test does not have: CRLF line
  // ends, a comment, spaces around the equals sign and at the end of a line, a dword of two
  // digits, and hex data continued on a second line. The parent keys have no sections of their own
  // either.
  vztest::writeFile(
      root() + "/admin/HKLM.reg",
      "REGEDIT4\r\n"
      "\r\n"
      "; written by hand\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion]\r\n"
      "\"FilePath\"=\"/opt/norvane\"\r\n"
      "\"WorkPath\" = \"/srv/nv data\"  \r\n"
      "\"Level\"=dword:1F\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  03,0a\r\n"
      "\"Seven\"=hex(7):61,00,00\r\n");
  EXPECT_EQ(filePath(), "/opt/norvane");
  EXPECT_EQ(workPath(), "/srv/nv data");
  HKEY key = nullptr;
  ASSERT_EQ(regOpenKey(localMachine(), kProductKey, kKeyRead, &key), kRegOk) << regLastError();
  std::uint32_t type = 0, dw = 0, size = 4;
  ASSERT_EQ(regQueryValue(key, "level", &type, &dw, &size), kRegOk);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(dw, 0x1fu);
  char blob[8];
  // Reset to the full buffer, since the query before left the dword's length of 4 in it.
  size = sizeof blob;
  ASSERT_EQ(regQueryValue(key, "Blob", &type, blob, &size), kRegOk);
  // The two lines of hex join into one value: 01,02 and then 03,0a give four bytes, the last of
  // them 10.
  EXPECT_EQ(std::string(blob, size), bytes({1, 2, 3, 10}));
  size = sizeof blob;
  ASSERT_EQ(regQueryValue(key, "Seven", &type, blob, &size), kRegOk);
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(std::string(blob, size), std::string("a\0\0", 3));
  regCloseKey(key);

  // The same key in the group's file is not the product's.
  std::string text = vztest::readFile(root() + "/admin/HKLM.reg");
  // The same text is moved from one file to the other, so the place is the only difference. A
  // missing key, not kRegBadFile, is then the expected answer.
  std::filesystem::remove(root() + "/admin/HKLM.reg");
  writeRegistry(text);
  EXPECT_EQ(filePath(), "");
  EXPECT_EQ(regOpenKey(localMachine(), kProductKey, kKeyRead, &key), kRegNotFound);
}

TEST_F(RegistryTest, PathsFallBackWhenTheProductKeyIsMissing) {
  EXPECT_EQ(platformRoot(), root());
  EXPECT_EQ(workPath(), root() + "/data");
  EXPECT_EQ(filePath(), "");
  EXPECT_EQ(regGetString(kProductKey, "FilePath", "none"), "none");
  // Up to here the key was absent. Now it exists but holds a value of the wrong type, and the
  // fallback must be used in that case too.
  HKEY key = create(kProductKey);
  std::uint32_t dw = 1;
  ASSERT_EQ(regSetValue(key, "FilePath", kRegDword, &dw, 4), kRegOk);
  regCloseKey(key);
  EXPECT_EQ(regGetString(kProductKey, "FilePath", "none"), "none") << "a dword is not a string";
}

TEST_F(RegistryTest, ShortBufferGivesMoreDataAndTheSizeNeeded) {
  HKEY key = create("SOFTWARE\\Test");
  ASSERT_EQ(regSetValue(key, "FilePath", kRegSz, "/opt/norvane", 13), kRegOk);

  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  // The text is 12 characters long and needs 13 bytes.
  std::uint32_t type = 0, size = 12;  // one short: the NUL does not fit
  EXPECT_EQ(regQueryValue(key, "FilePath", &type, buf, &size), kRegMoreData);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(buf[0], 'x') << "a short buffer is left as it was";
  size = 13;
  EXPECT_EQ(regQueryValue(key, "FilePath", &type, buf, &size), kRegOk);
  EXPECT_STREQ(buf, "/opt/norvane");
  EXPECT_EQ(regQueryValue(key, "Missing", &type, buf, &size), kRegNotFound);
  EXPECT_EQ(regQueryValue(key, "FilePath", &type, buf, nullptr), kRegInvalidParameter);

  // The same for the enumeration: a short name, then a short data buffer.
  char name[4];
  // The data buffer of 16 bytes is large enough here, so the name is the one thing that does not
  // fit.
  std::uint32_t nameSize = sizeof name, dataSize = sizeof buf;
  EXPECT_EQ(regEnumValue(key, 0, name, &nameSize, &type, buf, &dataSize), kRegMoreData);
  // For names the size reported leaves out the NUL: "FilePath" gives 8 but needs a buffer of 9.
  // Data sizes of strings include it, as the 13 below shows. A caller that tries again must add
  // one for a name.
  EXPECT_EQ(nameSize, 8u);
  char longName[16];
  nameSize = sizeof longName;
  // Now the name fits and the data does not. The name is still delivered along with kRegMoreData.
  dataSize = 5;
  EXPECT_EQ(regEnumValue(key, 0, longName, &nameSize, &type, buf, &dataSize), kRegMoreData);
  EXPECT_STREQ(longName, "FilePath");
  EXPECT_EQ(dataSize, 13u);
  regCloseKey(key);

  HKEY parent = create("SOFTWARE");
  nameSize = 4;
  EXPECT_EQ(regEnumKey(parent, 0, name, &nameSize), kRegMoreData);
  EXPECT_EQ(nameSize, 4u) << "\"Test\" needs 4 characters and its NUL";
  regCloseKey(parent);
}

TEST_F(RegistryTest, EnumerationKeepsCreationOrderAndEndsWith259) {
  HKEY key = create("SOFTWARE\\Order");
  // The names are neither in alphabetical order nor in one case, so a sorted listing would fail
  // the comparison.
  for (const char* sub : {"Zeta", "alpha", "Mid"}) {
    HKEY k = nullptr;
    ASSERT_EQ(regCreateKey(key, sub, kKeyAllAccess, &k), kRegOk);
    regCloseKey(k);
  }
  for (const char* v : {"z", "A", "m"}) ASSERT_EQ(regSetValue(key, v, kRegSz, "1", 2), kRegOk);
  ASSERT_EQ(regSetValue(key, "A", kRegSz, "again", 6), kRegOk);  // replacing keeps the place
  EXPECT_EQ(subkeys(key), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
  EXPECT_EQ(valueNames(key), (std::vector<std::string>{"z", "A", "m"}));
  char name[256];
  std::uint32_t size = sizeof name;
  // With three subkeys the valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(regEnumKey(key, 3, name, &size), kRegNoMoreItems);
  size = sizeof name;
  EXPECT_EQ(regEnumValue(key, 99, name, &size, nullptr, nullptr, nullptr), kRegNoMoreItems);

  // Creating an existing key with other case finds it, keeping its name.
  HKEY again = nullptr;
  ASSERT_EQ(regCreateKey(key, "ZETA", kKeyAllAccess, &again), kRegOk);
  regCloseKey(again);
  EXPECT_EQ(subkeys(key), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
  regCloseKey(key);
}

// Deletes a key tree as the uninstaller does: enumerate index 0 until 259,
// deleting each child's tree first, then the key itself.
bool deleteTreeByWalk(const std::string& path, std::vector<std::string>* deleted) {
  HKEY key = nullptr;
  if (regOpenKey(localMachine(), path.c_str(), kKeyAllAccess, &key) != kRegOk) return false;
  // The index stays at 0 while children are deleted, because the next sibling moves down into the
  // free place. With A and B, index 0 gives A, and after A is gone it gives B. Raising it after a
  // success would skip B.
  std::uint32_t index = 0;
  bool ok = false;
  while (true) {
    char name[256];
    std::uint32_t size = sizeof name;
    Result r = regEnumKey(key, index, name, &size);
    if (r == kRegNoMoreItems) {
      // Reached once no child is left at the index. If one was skipped because it could not be
      // deleted, this call is refused, as a key with subkeys cannot be deleted, and false is
      // passed up to the parent. The handle is still open at this point and is closed below.
      ok = regDeleteKey(localMachine(), path.c_str()) == kRegOk;
      if (ok) deleted->push_back(path);
      break;
    }
    if (r != kRegOk) break;
    // Stepping past a child that could not be deleted keeps the loop from asking for the same one
    // without end.
    if (!deleteTreeByWalk(path + "\\" + name, deleted)) ++index;
  }
  regCloseKey(key);
  return ok;
}

TEST_F(RegistryTest, KeyTreeIsDeletedDeepestFirst) {
  for (const char* p : {"SOFTWARE\\T\\A\\A1", "SOFTWARE\\T\\A\\A2\\Deep", "SOFTWARE\\T\\B", "SOFTWARE\\Keep"})
    regCloseKey(create(p));
  // The refusal must change nothing, since the walk below expects to find the full tree.
  EXPECT_EQ(regDeleteKey(localMachine(), "SOFTWARE\\T"), kRegAccessDenied) << "key with subkeys";
  EXPECT_EQ(regDeleteKey(localMachine(), "SOFTWARE\\T\\Nope"), kRegNotFound);

  std::vector<std::string> deleted;
  EXPECT_TRUE(deleteTreeByWalk("SOFTWARE\\T", &deleted));
  // Children come before their parent and siblings in creation order, so A2 follows Deep and T is
  // last.
  EXPECT_EQ(deleted, (std::vector<std::string>{"SOFTWARE\\T\\A\\A1", "SOFTWARE\\T\\A\\A2\\Deep",
                                               "SOFTWARE\\T\\A\\A2", "SOFTWARE\\T\\A", "SOFTWARE\\T\\B",
                                               "SOFTWARE\\T"}));
  HKEY key = nullptr;
  EXPECT_EQ(regOpenKey(localMachine(), "SOFTWARE\\T", kKeyRead, &key), kRegNotFound);
  EXPECT_EQ(key, nullptr);
  HKEY soft = create("SOFTWARE");
  EXPECT_EQ(subkeys(soft), (std::vector<std::string>{"Keep"}));
  regCloseKey(soft);
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelowInOneChange) {
  for (const char* p : {"SOFTWARE\\T\\A\\B", "SOFTWARE\\T\\C"}) regCloseKey(create(p));
  HKEY open = nullptr;
  // Opened before the tree is deleted, so that the handle outlives its key.
  ASSERT_EQ(regOpenKey(localMachine(), "SOFTWARE\\T\\A", kKeyAllAccess, &open), kRegOk);
  EXPECT_EQ(regDeleteTree(localMachine(), "SOFTWARE\\T"), kRegOk);
  EXPECT_EQ(regDeleteTree(localMachine(), "SOFTWARE\\T"), kRegNotFound);
  // A handle to a key that has gone reports so on every use.
  std::uint32_t size = 0;
  EXPECT_EQ(regQueryValue(open, "x", nullptr, nullptr, &size), kRegKeyDeleted);
  EXPECT_EQ(regSetValue(open, "x", kRegSz, "1", 2), kRegKeyDeleted);
  // The handle itself is still valid after its key has gone, and must be closed like any other.
  EXPECT_EQ(regCloseKey(open), kRegOk);
}

TEST_F(RegistryTest, HandlesEnforceTheirAccessAndValidity) {
  regCloseKey(create("SOFTWARE\\A"));
  HKEY readOnly = nullptr;
  ASSERT_EQ(regOpenKey(localMachine(), "SOFTWARE\\A", kKeyQueryValue, &readOnly), kRegOk);
  char name[16];
  std::uint32_t size = sizeof name;
  EXPECT_EQ(regSetValue(readOnly, "x", kRegSz, "1", 2), kRegAccessDenied);
  // The value does not exist, yet the answer is access denied and not kRegNotFound, so the right
  // is checked before the name is looked up.
  EXPECT_EQ(regDeleteValue(readOnly, "x"), kRegAccessDenied);
  EXPECT_EQ(regEnumKey(readOnly, 0, name, &size), kRegAccessDenied);
  HKEY sub = nullptr;
  EXPECT_EQ(regCreateKey(readOnly, "New", kKeyAllAccess, &sub), kRegAccessDenied);
  EXPECT_EQ(regCloseKey(readOnly), kRegOk);
  // A handle that was closed is recognised as invalid and not taken for a live one.
  EXPECT_EQ(regCloseKey(readOnly), kRegInvalidHandle);
  EXPECT_EQ(regQueryValue(nullptr, "x", nullptr, nullptr, &size), kRegInvalidHandle);
  // Closing the predefined root succeeds and has no effect: the calls below go on using it.
  EXPECT_EQ(regCloseKey(localMachine()), kRegOk);

  HKEY key = nullptr;
  // After C++ escaping these are an empty part in the middle, at the start and at the end of the
  // path, and a name with a newline.
  for (const char* bad : {"A\\\\B", "\\A", "A\\", "bad\nname"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(regCreateKey(localMachine(), bad, kKeyAllAccess, &key), kRegInvalidParameter);
    EXPECT_EQ(key, nullptr);
  }
  ASSERT_EQ(regOpenKey(localMachine(), "SOFTWARE\\A", kKeyAllAccess, &key), kRegOk);
  // A newline is refused in a value's name but allowed in its text, which "TwoLines" in the first
  // test relies on.
  EXPECT_EQ(regSetValue(key, "two\nlines", kRegSz, "1", 2), kRegInvalidParameter);
  EXPECT_EQ(regDeleteValue(key, "absent"), kRegNotFound);
  regCloseKey(key);
}

struct BadFile {
  const char* text;
  int line;
  const char* why;  // part of the message
};

TEST_F(RegistryTest, MalformedFileIsReportedByLineAndNeverRewritten) {
  // Each text has one fault. The dword has nine digits where eight are the most that 32 bits can
  // hold, and "x"=- is the form that deletes a value, which an import accepts but the registry's
  // own file does not.
  const BadFile cases[] = {
      {"Windows Registry\n", 1, "REGEDIT4"},
      {"REGEDIT4\n\n\"x\"=\"1\"\n", 3, "before the first key"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n", 2, "not under HKEY_LOCAL_MACHINE"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n", 2, "]"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"open\n", 3, "closing quote"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:123456789\n", 3, "dword"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex:01,zz\n", 3, "zz"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex:01,\\\n", 3, "end of the file"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=-\n", 3, "import"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"a\\tb\"\n", 3, "escape"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\ngarbage\n", 3, "neither"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeRegistry(c.text);
    HKEY key = nullptr;
    EXPECT_EQ(regOpenKey(localMachine(), "A", kKeyRead, &key), kRegBadFile);
    // Copied at once, because the calls below fail as well and may replace the message.
    std::string error = regLastError();
    EXPECT_NE(error.find("HKLM.reg: line " + std::to_string(c.line) + ":"), std::string::npos) << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    // Key B has nothing to do with the faulty line, but a change would mean writing the file
    // again, and whatever could not be read would be lost. So every change is refused while the
    // file is malformed.
    EXPECT_EQ(regCreateKey(localMachine(), "B", kKeyAllAccess, &key), kRegBadFile);
    EXPECT_EQ(regDeleteTree(localMachine(), "A"), kRegBadFile);
    EXPECT_EQ(regSetValue(localMachine(), "v", kRegSz, "1", 2), kRegBadFile);
    EXPECT_EQ(vztest::readFile(regFile()), c.text) << "the file must stay as it was";
    EXPECT_EQ(filePath(), "");
  }
}

TEST_F(RegistryTest, ImportMergesDeletesAndRefusesABadFileWhole) {
  HKEY key = create("SOFTWARE\\Old\\Child");
  ASSERT_EQ(regSetValue(key, "keep", kRegSz, "1", 2), kRegOk);
  regCloseKey(key);
  key = create("SOFTWARE\\Mixed");
  ASSERT_EQ(regSetValue(key, "gone", kRegSz, "1", 2), kRegOk);
  ASSERT_EQ(regSetValue(key, "stays", kRegSz, "1", 2), kRegOk);
  regCloseKey(key);
  std::string before = vztest::readFile(regFile());

  std::string bad = root() + "/bad.reg";
  vztest::writeFile(bad, "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\n\"n\"=dword:xyz\n");
  EXPECT_EQ(regImport(bad.c_str()), kRegBadFile);
  EXPECT_NE(regLastError().find("bad.reg: line 4:"), std::string::npos) << regLastError();
  EXPECT_EQ(vztest::readFile(regFile()), before);

  std::string good = root() + "/good.reg";
  // A minus before the key name deletes the key with its children, and a minus as the value
  // deletes that one value. Other values of a key named here are kept, so "stays" remains and
  // "new" is added after it.
  vztest::writeFile(good,
                    "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mixed]\n\"gone\"=-\n\"new\"=dword:00000002\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New\\Deep]\n@=\"x\"\n");
  ASSERT_EQ(regImport(good.c_str()), kRegOk) << regLastError();
  EXPECT_EQ(regOpenKey(localMachine(), "SOFTWARE\\Old", kKeyRead, &key), kRegNotFound);
  ASSERT_EQ(regOpenKey(localMachine(), "SOFTWARE\\Mixed", kKeyRead, &key), kRegOk);
  EXPECT_EQ(valueNames(key), (std::vector<std::string>{"stays", "new"}));
  regCloseKey(key);
  // An empty name reads the default value, written as @ in the file.
  EXPECT_EQ(regGetString("SOFTWARE\\New\\Deep", ""), "x");

  // Export then import into an empty registry gives the same file.
  std::string exported;
  ASSERT_EQ(regExport(localMachine(), &exported), kRegOk);
  std::string saved = root() + "/saved.reg";
  vztest::writeFile(saved, exported);
  // Without its file the registry is empty, so what the import writes comes from the exported text
  // alone.
  std::filesystem::remove(regFile());
  ASSERT_EQ(regImport(saved.c_str()), kRegOk) << regLastError();
  EXPECT_EQ(vztest::readFile(regFile()), exported);
}

// Several processes each set their own values in one key at the same time;
// a lost update would drop some of them.
TEST_F(RegistryTest, WritersInSeveralProcessesLoseNothing) {
  constexpr int kProcesses = 6;
  constexpr int kValues = 25;
  // Created before the processes start, because they open the key and do not create it.
  regCloseKey(create("SOFTWARE\\Race"));
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The handle is opened after the fork, so each process works with its own.
      HKEY key = nullptr;
      if (regOpenKey(localMachine(), "SOFTWARE\\Race", kKeyAllAccess, &key) != kRegOk) _exit(1);
      for (int v = 0; v < kValues; ++v) {
        // The number encodes its writer: process 5 and value 24 give 5024. A value that ended up
        // under another name would be noticed below.
        std::uint32_t n = static_cast<std::uint32_t>(p * 1000 + v);
        std::string name = "p" + std::to_string(p) + "v" + std::to_string(v);
        if (regSetValue(key, name.c_str(), kRegDword, &n, 4) != kRegOk) _exit(2);
        // Subkeys too, so that creation races with value changes.
        HKEY sub = nullptr;
        if (regCreateKey(key, name.c_str(), kKeyAllAccess, &sub) != kRegOk) _exit(3);
        regCloseKey(sub);
      }
      // A child must leave through _exit. Returning would run the rest of the test and the
      // fixture's cleanup a second time, on files the others still use. The codes 1 to 3 above
      // tell which call failed.
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Checks for a normal exit first, as a child killed by a signal has no exit code to look at.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  HKEY key = nullptr;
  ASSERT_EQ(regOpenKey(localMachine(), "SOFTWARE\\Race", kKeyRead, &key), kRegOk);
  // Six processes with 25 names each make 150, and no two names are the same, so a smaller count
  // means that an update was lost.
  EXPECT_EQ(valueNames(key).size(), static_cast<std::size_t>(kProcesses * kValues));
  EXPECT_EQ(subkeys(key).size(), static_cast<std::size_t>(kProcesses * kValues));
  for (int p = 0; p < kProcesses; ++p)
    for (int v = 0; v < kValues; ++v) {
      std::uint32_t n = 0, size = 4;
      std::string name = "p" + std::to_string(p) + "v" + std::to_string(v);
      ASSERT_EQ(regQueryValue(key, name.c_str(), nullptr, &n, &size), kRegOk) << name;
      EXPECT_EQ(n, static_cast<std::uint32_t>(p * 1000 + v));
    }
  regCloseKey(key);
  // No temporary file may remain once the writers are done.
  EXPECT_FALSE(std::filesystem::exists(regFile() + ".tmp"));
}

}  // namespace
