// IvzStr: construction, concatenation and storage sizes, substrings, search,
// tokens and numbers, the static fixed-width copy, and the string as an item.
#include <climits>

#include "objbase_test.h"

using namespace objtest;

namespace {

// Storage is the text length plus one for the NUL, but an empty string takes none at all, whether
// it came from null, from "" or from a count of 0. A NUL inside counted bytes becomes a full stop,
// so three bytes remain three characters in storage 4.
TEST(OBJBASE_T(String), ConstructionGivesExactStorage) {
  const struct {
    const char* name;
    IvzStr value;
    std::string text;
    std::size_t storage;
  } cases[] = {
      {"empty", IvzStr(), "", 0},
      {"char", IvzStr('x'), "x", 2},
      {"text", IvzStr("abc"), "abc", 4},
      {"null text", IvzStr(static_cast<const char*>(nullptr)), "", 0},
      {"empty text", IvzStr(""), "", 0},
      {"bytes with a NUL", IvzStr("A\0B", 3), "A.B", 4},
      {"no bytes", IvzStr("xyz", 0), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(c.value), c.text);
    EXPECT_EQ(c.value.storage(), c.storage);
    EXPECT_CODES(c.value, 0, 0);
  }
}

TEST(OBJBASE_T(String), CopyTakesTheWholeStorage) {
  IvzStr s("abcdef");
  // Stripping shortens the text and keeps the storage. The copy and the assignment below must
  // therefore show 7, where a copy made from the text alone would have 6.
  s.stripTrailing('f');  // text "abcde" in storage 7
  IvzStr copy(s);
  EXPECT_EQ(text(copy), "abcde");
  EXPECT_EQ(copy.storage(), 7u);
  IvzStr assigned("zz");
  assigned = s;
  EXPECT_EQ(assigned.storage(), 7u);
  // Assigning an empty string gives up the old storage instead of keeping it for reuse.
  assigned = IvzStr();
  EXPECT_EQ(assigned.storage(), 0u);
}

// Each result has exact storage. For the double, "d=" and "1.500000" make 10 characters, plus the
// NUL 11. LONG_MIN has 20 characters with its sign, so storage 21. A NUL character adds nothing.
TEST(OBJBASE_T(String), AdditionGivesTheTotalLengthPlusOne) {
  const struct {
    const char* name;
    IvzStr result;
    std::string text;
    std::size_t storage;
  } cases[] = {
      {"two two-letter strings", IvzStr("ab") + IvzStr("cd"), "abcd", 5},
      {"two empty strings", IvzStr() + IvzStr(), "", 0},
      {"string and empty", IvzStr("ab") + IvzStr(""), "ab", 3},
      {"empty and text", IvzStr() + "xyz", "xyz", 4},
      {"null text", IvzStr("ab") + static_cast<const char*>(nullptr), "ab", 3},
      {"char", IvzStr("ab") + 'c', "abc", 4},
      {"NUL char", IvzStr("ab") + '\0', "ab", 3},
      {"long", IvzStr("n=") + -42L, "n=-42", 6},
      {"int", IvzStr("n=") + 7, "n=7", 4},
      {"double", IvzStr("d=") + 1.5, "d=1.500000", 11},
      {"long minimum", IvzStr() + LONG_MIN, "-9223372036854775808", 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(c.result), c.text);
    EXPECT_EQ(c.result.storage(), c.storage);
  }
}

TEST(OBJBASE_T(String), AdditionLeavesTheOperandAndAppendingChangesIt) {
  IvzStr s("ab");
  // The sum is taken before the appends and compared after them, so it must own its text. The
  // numbers join without a separator: 12 and 0.250000 end up as 120.250000.
  IvzStr sum = s + "cd";
  EXPECT_EQ(text(s), "ab");
  s += "cd";
  s += 'e';
  s += IvzStr("f");
  s += 12L;
  s += 0.25;
  EXPECT_EQ(text(s), "abcdef120.250000");
  EXPECT_EQ(text(sum), "abcd");
}

TEST(OBJBASE_T(String), AdditionKeepsEarlierCodes) {
  IvzStr s("ab");
  // The failed set leaves "ab" as it was. The append succeeds but does not reset the codes, so a
  // failure can still be seen at the end of a chain of appends.
  EXPECT_FALSE(s.set(nullptr, 3));
  s += "cd";
  EXPECT_EQ(text(s), "abcd");
  EXPECT_CODES(s, 2, 6108);
}

// The one value passed is a double, so a format is accepted if it has at most one conversion and
// that one suits a double. The refused ones would read an argument of another type or one that was
// not passed, as the width in "%*f" would be. A refusal returns false and appends "***"; the
// leading x shows that existing text stays.
TEST(OBJBASE_T(String), NumberFormats) {
  const struct {
    const char* format;
    bool ok;
    std::string text;
  } cases[] = {
      {"%f", true, "x2.500000"},
      {"%.2e", true, "x2.50e+00"},
      {"%08.3f%%", true, "x0002.500%"},
      {"%s", false, "x***"},
      {"%f %f", false, "x***"},
      {"%d", false, "x***"},
      {"%*f", false, "x***"},
      {"%Lf", false, "x***"},
      {"n/a", true, "xn/a"},  // no conversion: the text as it stands
      {"", false, "x***"},  // formatting yields nothing
      {nullptr, false, "x***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format == nullptr ? "null" : c.format);
    IvzStr s("x");
    EXPECT_EQ(s.pasteIn(2.5, c.format), c.ok);
    EXPECT_EQ(text(s), c.text);
  }
}

// A length of 0 means up to the end. A range that does not fit gives an empty string, not a
// shortened one: from offset 3 there are two letters, so asking for 3 yields nothing. With offset
// 2 and SIZE_MAX the sum wraps round to 1, so a check of offset plus length against 5 would
// wrongly accept it.
TEST(OBJBASE_T(String), Substring) {
  const IvzStr s("hello");
  const struct {
    std::size_t offset, length;
    std::string text;
  } cases[] = {
      {1, 0, "ello"}, {1, 3, "ell"}, {0, 5, "hello"}, {0, 0, "hello"}, {5, 0, ""},
      {6, 0, ""},     {3, 3, ""},    {4, 1, "o"},     {2, SIZE_MAX, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "," + std::to_string(c.length));
    IvzStr sub = s(c.offset, c.length);
    EXPECT_EQ(text(sub), c.text);
    EXPECT_EQ(sub.storage(), c.text.empty() ? 0 : c.text.size() + 1);
  }
}

// The position is both the start and the result. After a failed search it stands one past the last
// possible place: "xyz" could start at 2 at the latest in five letters, so it ends at 3. If the
// needle does not fit from the start position at all, the position is not touched.
TEST(OBJBASE_T(String), Find) {
  const struct {
    const char* needle;
    std::size_t start;
    bool found;
    std::size_t position;
  } cases[] = {
      {"de", 0, true, 3},    // the last two letters
      {"xyz", 0, false, 3},  // one past the last place a match could start
      {"", 2, true, 2},      // an empty needle is found where it stands
      {"de", 4, false, 4},   // does not fit: position unchanged
      {"ab", 1, false, 4},
      {"abcde", 0, true, 0},
      {"abcdef", 0, false, 0},
      {"c", 2, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.needle) + " from " + std::to_string(c.start));
    IvzStr s("abcde");
    std::size_t position = c.start;
    EXPECT_EQ(s.find(IvzStr(c.needle), position), c.found);
    EXPECT_EQ(position, c.position);
  }
  IvzStr s("abcde");
  // Without a position argument the search covers the string from its beginning.
  EXPECT_TRUE(s.find(IvzStr("cd")));
  EXPECT_FALSE(s.find(IvzStr("dc")));
}

// The result is exactly -1, 0 or 1, and a string that is the beginning of another sorts before it.
// 0xff must come after 'a'; as a signed char it would be -1 and come before.
TEST(OBJBASE_T(String), Compare) {
  const struct {
    const char *a, *b;
    short result;
  } cases[] = {
      {"", "", 0},       {"", "a", -1},    {"a", "", 1},      {"a", "b", -1},
      {"b", "a", 1},     {"ab", "ab", 0},  {"ab", "abc", -1}, {"abc", "ab", 1},
      {"\xff", "a", 1},  // bytes compare unsigned
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(IvzStr(c.a).compare(IvzStr(c.b)), c.result);
  }
}

TEST(OBJBASE_T(String), UpperCaseCopiesTextAndCodes) {
  IvzStr s("abC1-z");
  // This call is meant to fail: it gives s the codes 2 and 6108, which the append keeps and
  // upperCase must carry into its result.
  s.set(nullptr, 1);
  s += "q";
  IvzStr upper = s.upperCase();
  EXPECT_EQ(text(upper), "ABC1-ZQ");
  EXPECT_CODES(upper, 2, 6108);
  EXPECT_EQ(text(s), "abC1-zq");
}

// The count covers leading white space and the sign: in "  -42x" two blanks and three characters
// make 5. Without digits the count is 0, and both the value and the text stay as they were, blanks
// included. Too large a number is held at LONG_MAX with its 20 digits consumed.
TEST(OBJBASE_T(String), NumberAtTheFront) {
  const struct {
    const char* text;
    std::size_t count;
    long value;  // 77 when the value is left alone
    const char* rest;  // after cutOut
  } cases[] = {
      {"  -42x", 5, -42, "x"},
      {"x1", 0, 77, "x1"},
      {"+7", 2, 7, ""},
      {"\t 12 rest", 4, 12, " rest"},
      {"-", 0, 77, "-"},
      {"  ", 0, 77, "  "},
      {"", 0, 77, ""},
      {"99999999999999999999", 20, LONG_MAX, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    IvzStr s(c.text);
    long value = 77;
    EXPECT_EQ(s.copyOut(value), c.count);
    EXPECT_EQ(value, c.value);
    // The value is reset so that the result of cutOut cannot be one left over from copyOut.
    value = 77;
    EXPECT_EQ(s.cutOut(value), c.count);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(text(s), c.rest);
  }
}

// Leading delimiters are skipped and counted. cutOut also removes the delimiters after the token,
// so "a,,b" gives 1 for copyOut and 3 for cutOut. A blank delimiter is the exception: "  a b"
// leaves " b". Text made of delimiters alone yields no token and is not changed, and a NUL
// delimiter takes the whole text.
TEST(OBJBASE_T(String), Tokens) {
  const struct {
    const char* text;
    char delimiter;
    std::size_t copyCount;  // copyOut
    std::size_t cutCount;   // cutOut
    const char* token;      // "keep" when left alone
    const char* rest;       // after cutOut
  } cases[] = {
      {",,a,b", ',', 3, 4, "a", "b"},
      {"  a b", ' ', 3, 3, "a", " b"},
      {"a", ',', 1, 1, "a", ""},
      {",,,", ',', 0, 0, "keep", ",,,"},
      {"", ',', 0, 0, "keep", ""},
      {"a,,b", ',', 1, 3, "a", "b"},
      {"ab,", ',', 2, 3, "ab", ""},
      {"ab c", '\0', 4, 4, "ab c", ""},
      {"", '\0', 0, 0, "keep", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.delimiter));
    IvzStr s(c.text);
    IvzStr token("keep");
    EXPECT_EQ(s.copyOut(token, c.delimiter), c.copyCount);
    EXPECT_EQ(text(token), c.token);
    EXPECT_EQ(text(s), c.text);
    token = IvzStr("keep");
    EXPECT_EQ(s.cutOut(token, c.delimiter), c.cutCount);
    EXPECT_EQ(text(token), c.token);
    EXPECT_EQ(text(s), c.rest);
  }
}

// Storage is sized by the data, not by the resulting text. "ab", NUL, "de" is stored in 5 bytes
// because the NUL inside already ends it; "abcde" has none and needs a sixth. The old text took 9
// bytes, so its storage is not reused.
TEST(OBJBASE_T(String), SetEndsTheTextAtTheFirstNul) {
  const struct {
    const char* name;
    std::string data;
    std::string text;
    std::size_t storage;
  } cases[] = {
      {"NUL third of five", std::string("ab\0de", 5), "ab", 5},
      {"five letters", "abcde", "abcde", 6},
      {"nothing", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IvzStr s("old text");
    EXPECT_TRUE(s.set(c.data.data(), c.data.size()));
    EXPECT_EQ(text(s), c.text);
    EXPECT_EQ(s.storage(), c.storage);
  }
  IvzStr s("old");
  EXPECT_FALSE(s.set(nullptr, 2));
  EXPECT_CODES(s, 2, 6108);
  EXPECT_EQ(text(s), "old");
}

TEST(OBJBASE_T(String), PasteInAppendsWithNulsAsFullStops) {
  IvzStr s("x");
  // Unlike set, pasteIn does not end at a NUL but turns it into a full stop. One old and three new
  // characters plus the NUL make storage 5.
  EXPECT_TRUE(s.pasteIn("A\0B", 3));
  EXPECT_EQ(text(s), "xA.B");
  EXPECT_EQ(s.storage(), 5u);
  // Null is accepted with a count of 0 and refused with any other count; the refusal leaves the
  // text alone.
  EXPECT_TRUE(s.pasteIn(nullptr, 0));
  EXPECT_FALSE(s.pasteIn(nullptr, 1));
  EXPECT_CODES(s, 2, 6108);
  EXPECT_EQ(text(s), "xA.B");
}

TEST(OBJBASE_T(String), OwnTextAsSource) {
  IvzStr s("abc");
  // The source lies in the storage that the call is about to replace or overwrite. The old bytes
  // must stay readable until they have been copied, here for append, set and += alike.
  EXPECT_TRUE(s.pasteIn(static_cast<const char*>(s), s.length()));
  EXPECT_EQ(text(s), "abcabc");
  EXPECT_TRUE(s.set(static_cast<const char*>(s) + 1, 2));
  EXPECT_EQ(text(s), "bc");
  s += static_cast<const char*>(s);
  EXPECT_EQ(text(s), "bcbc");
}

TEST(OBJBASE_T(String), Strip) {
  IvzStr s("ab  ");
  EXPECT_EQ(s.stripTrailing(' '), 2u);
  EXPECT_EQ(text(s), "ab");
  // The two blanks are gone from the text, but storage remains at the original 4 + 1.
  EXPECT_EQ(s.storage(), 5u);
  IvzStr t("xxab");
  EXPECT_EQ(t.stripLeading('x'), 2u);
  EXPECT_EQ(text(t), "ab");
  EXPECT_EQ(t.storage(), 5u);
  // A NUL cannot be stripped. The call returns 0 and, as the codes checked at the end show, does
  // not count as an error.
  EXPECT_EQ(t.stripLeading('\0'), 0u);
  EXPECT_EQ(t.stripTrailing('\0'), 0u);
  IvzStr all("xxx");
  EXPECT_EQ(all.stripTrailing('x'), 3u);
  EXPECT_EQ(text(all), "");
  EXPECT_CODES(t, 0, 0);
}

TEST(OBJBASE_T(String), SetStorage) {
  IvzStr s;
  EXPECT_TRUE(s.setStorage(10));
  EXPECT_EQ(s.storage(), 10u);
  EXPECT_EQ(text(s), "");
  s = IvzStr("abcdef");
  // After this cut no NUL is left in the storage, so length() has to stop at the storage size, and
  // the text must be read with an explicit length. The pointer is not usable as a C string here.
  EXPECT_TRUE(s.setStorage(3));  // keeps "abc" without a terminator
  EXPECT_EQ(s.length(), 3u);
  EXPECT_EQ(std::string(static_cast<const char*>(s), 3), "abc");
  EXPECT_TRUE(s.setStorage(0));
  EXPECT_EQ(s.storage(), 0u);
  // Even with no storage the conversion yields an empty C string, not null.
  EXPECT_STREQ(static_cast<const char*>(s), "");
  EXPECT_CODES(s, 0, 0);
}

TEST(OBJBASE_T(String), StorageNotAvailable) {
  IvzStr s("abc");
  // A failed request does not keep the old text: "abc" is lost and the string is empty afterwards.
  EXPECT_FALSE(s.setStorage(kHuge));
  EXPECT_CODES(s, 2, 2071);
  EXPECT_EQ(s.storage(), 0u);
  EXPECT_EQ(text(s), "");
}

// The static copy into a field with guard bytes on both sides.
TEST(OBJBASE_T(String), FixedWidthCopy) {
  const struct {
    const char* name;
    const char* text;
    char pad;
    std::string field;
    long cc, rc;
  } cases[] = {
      {"ten letters into 8", "abcdefghij", '\0', "abcdefgh", 1, 6115},
      {"two letters, blank pad", "ab", ' ', "ab      ", 0, 0},
      {"exactly 8", "abcdefgh", ' ', "abcdefgh", 0, 0},
      {"null text", nullptr, ' ', "        ", 0, 0},
      {"NUL pad", "ab", '\0', std::string("ab\0\0\0\0\0\0", 8), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two guard bytes, the 8-byte field and two more guard bytes fill the 12 bytes. Truncation
    // still returns true, because it is a warning and not a failure; the field then has no
    // terminator, as with "abcdefgh" out of ten letters.
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_TRUE(IvzStr::copy(buffer + 2, 8, c.text, c.pad));
    EXPECT_EQ(std::string(buffer + 2, 8), c.field);
    EXPECT_EQ(std::string(buffer, 2), "##");
    EXPECT_EQ(std::string(buffer + 10, 2), "##");
    // The string's copyOut makes the copy's codes its own.
    IvzStr s(c.text);
    // Refilling the buffer removes the result of the static copy, so the check below sees what
    // copyOut itself wrote.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_TRUE(s.copyOut(buffer + 2, 8, c.pad));
    EXPECT_EQ(std::string(buffer + 2, 8), c.field);
    EXPECT_EQ(std::string(buffer + 10, 2), "##");
    EXPECT_CODES(s, c.cc, c.rc);
  }
  IvzStr s("ab");
  EXPECT_FALSE(s.copyOut(nullptr, 8));
  EXPECT_CODES(s, 2, 2004);
}

TEST(OBJBASE_T(String), ItemRoundTrip) {
  IvzMsg message;
  IvzStr out("hello world");
  EXPECT_TRUE(message.writeItem(out));
  EXPECT_TRUE(message.formatIs("VZSTR   "));
  EXPECT_EQ(message.encoding(), 546);
  EXPECT_EQ(message.characterSet(), 0);
  EXPECT_EQ(messageData(message), "hello world");  // without the NUL
  // Reading starts at the data offset and moves it on by what was read, so it goes back to 0 first
  // and stands at 11 afterwards.
  message.setDataOffset(0);
  IvzStr in;
  EXPECT_TRUE(message.readItem(in));
  EXPECT_EQ(text(in), "hello world");
  EXPECT_EQ(message.dataOffset(), 11u);

  // Offset 6 is the w of "world". The old text of 22 characters has storage 23, and reading five
  // letters into it does not shrink it.
  message.setDataOffset(6);
  IvzStr rest("a much longer old text");
  EXPECT_TRUE(message.readItem(rest));
  EXPECT_EQ(text(rest), "world");
  EXPECT_EQ(rest.storage(), 23u);  // kept: large enough already

  message.setDataOffset(0);
  IvzBin binary;
  // The message still has the string format, which a binary item refuses. Both objects carry the
  // codes, since the message takes them from the item.
  EXPECT_FALSE(message.readItem(binary));
  EXPECT_CODES(binary, 2, 6119);
  EXPECT_CODES(message, 2, 6119);
}

TEST(OBJBASE_T(String), ReadingEndsAtTheDataFirstNul) {
  IvzMsg message;
  setMessageData(message, std::string("ab\0cd", 5), "VZSTR");
  IvzStr in;
  EXPECT_TRUE(in.pasteIn(message));
  EXPECT_EQ(text(in), "ab");
  // The text ends at the NUL, but the offset passes all 5 bytes. The next read therefore finds
  // nothing left, succeeds, and replaces "x" with an empty text.
  EXPECT_EQ(message.dataOffset(), 5u);
  IvzStr empty("x");
  EXPECT_TRUE(empty.pasteIn(message));  // no data left
  EXPECT_EQ(text(empty), "");
}

TEST(OBJBASE_T(String), WritingIntoAFullUserBufferFails) {
  IvzMsg message;
  char buffer[4];
  // A lent buffer of 4 bytes cannot grow to take the 15 characters, so the write fails instead of
  // storing a part.
  message.useEmptyBuffer(buffer, sizeof buffer);
  IvzStr s("too long for it");
  EXPECT_FALSE(message.writeItem(s));
  EXPECT_CODES(message, 2, 6113);
  EXPECT_CODES(s, 2, 6113);
}

}  // namespace
