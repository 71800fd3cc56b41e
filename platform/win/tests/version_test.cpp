// Tests of the version-resource reader on PE files made by a real Windows
// toolchain (see fixtures/make-fixtures.sh), and on those files damaged on
// purpose: every damage must give "no information" or correct information,
// never a crash or a read outside the image (run under the sanitizers with
// `make sanitize` to see the latter).
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vzversion.h"
#include "vztest.h"

namespace {

const std::string kFixtures = std::string(VZ_SOURCE_DIR) + "/platform/win/tests/fixtures/";

// The bytes go into unsigned chars so that get16 and get32 can shift and combine them without sign
// extension.
std::vector<unsigned char> load(const std::string& name) {
  std::string s = vztest::readFile(kFixtures + name);
  return {s.begin(), s.end()};
}

// Version information of a fixture read through the file calls.
std::vector<unsigned char> infoOf(const std::string& path) {
  // Starts at a value other than 0, so the check below proves that the call itself writes the
  // handle. It does so before it opens the file, so the check holds for files without information
  // too.
  std::uint32_t handle = 99;
  std::uint32_t size = vzver::getFileVersionInfoSize(path.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  // An empty vector stands for "no information". TruncatedFilesAgreeWithMemory relies on this when
  // it compares the result with the in-memory reader.
  if (size == 0) return {};
  std::vector<unsigned char> info(size);
  // The size is compared before anything is copied, so a buffer one byte short is refused whole
  // rather than filled in part.
  EXPECT_FALSE(vzver::getFileVersionInfo(path.c_str(), 0, size - 1, info.data())) << "one byte short";
  EXPECT_TRUE(vzver::getFileVersionInfo(path.c_str(), 0, size, info.data()));
  return info;
}

// Leaves *text as it was when the path is not found, so callers must look at the result first. Use
// it only for paths to strings: strlen needs the NUL that the text area supplies, which binary
// values do not have.
bool queryText(const std::vector<unsigned char>& info, const std::string& path, std::string* text) {
  const void* p = nullptr;
  std::uint32_t len = 0;
  if (!vzver::verQueryValue(info.data(), path.c_str(), &p, &len)) return false;
  const char* s = static_cast<const char*>(p);
  EXPECT_EQ(len, std::strlen(s) + 1) << path;
  *text = s;
  return true;
}

struct StringCase {
  const char* name;
  const char* value;  // nullptr: not in the file
};

// Values are the UTF-8 form expected from the UTF-16 in the file. The last character of
// LegalCopyright is the surrogate pair D834 DD1E there: 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E,
// four bytes in UTF-8. hasInfo walks this table as well, so a string added here is also queried in
// the damaged images.
const StringCase kFullStrings[] = {
    {"FileDescription", "Norvane trigger monitor"},
    {"BuildDate", "2001-03-14"},
    {"CompanyName", "Tarvex Systems"},
    {"FileVersion", "9.1.0.7"},
    {"InternalName", "trigserv"},
    {"LegalCopyright", "\xC2\xA9 Tarvex 1996, 2001 \xF0\x9D\x84\x9E"},  // U+00A9, U+1D11E
    {"Level", "p910-L010314"},
    {"OriginalFilename", "TRIGSERV.EXE"},
    {"ProductName", "Norvane for Windows NT"},
    {"ProductVersion", "9.1"},
    {"Package", "Server"},
    {"Release", "R1"},
    {"Comments", "not reported"},
    {"Missing", nullptr},
};

class VersionFileTest : public ::testing::TestWithParam<const char*> {};

// The same resource in a 32-bit program and a 64-bit library.
TEST_P(VersionFileTest, StringsTranslationAndFixedInfo) {
  std::vector<unsigned char> info = infoOf(kFixtures + GetParam());
  ASSERT_FALSE(info.empty());
  for (const auto& c : kFullStrings) {
    SCOPED_TRACE(c.name);
    std::string text;
    bool found = queryText(info, std::string("\\StringFileInfo\\040904B0\\") + c.name, &text);
    EXPECT_EQ(found, c.value != nullptr);
    if (c.value) {
      EXPECT_EQ(text, c.value);
    }
  }
  // Path parts compare without regard to case; the leading backslash and
  // doubled ones change nothing.
  std::string text;
  EXPECT_TRUE(queryText(info, "\\stringfileinfo\\040904b0\\COMPANYNAME", &text));
  EXPECT_EQ(text, "Tarvex Systems");
  EXPECT_TRUE(queryText(info, "StringFileInfo\\\\040904B0\\Level", &text));
  EXPECT_EQ(text, "p910-L010314");
  // A table for another language and code page is not replaced by the one that exists.
  EXPECT_FALSE(queryText(info, "\\StringFileInfo\\040704E4\\CompanyName", &text));
  // One level below a string there is no child block, so the lookup must fail instead of falling
  // back to the string itself.
  EXPECT_FALSE(queryText(info, "\\StringFileInfo\\040904B0\\Level\\More", &text));

  const void* p = nullptr;
  std::uint32_t len = 0;
  ASSERT_TRUE(vzver::verQueryValue(info.data(), "\\VarFileInfo\\Translation", &p, &len));
  // One pair of 16-bit little-endian numbers, language 0x0409 and code page 0x04B0, matching the
  // table key 040904B0 used above. The value is binary, so its length counts bytes and includes no
  // NUL.
  ASSERT_EQ(len, 4u);
  EXPECT_EQ(std::memcmp(p, "\x09\x04\xB0\x04", 4), 0);

  // The fixed information: signature, then file version 9.1 / 0.7.
  ASSERT_TRUE(vzver::verQueryValue(info.data(), "\\", &p, &len));
  ASSERT_EQ(len, 52u);
  const auto* f = static_cast<const unsigned char*>(p);
  // The signature 0xFEEF04BD in little-endian order.
  EXPECT_EQ(std::memcmp(f, "\xBD\x04\xEF\xFE", 4), 0);
  // Two 32-bit halves, each with its major part in the upper 16 bits: 0x00090001 is 9.1 and
  // 0x00000007 is 0.7.
  EXPECT_EQ(std::memcmp(f + 8, "\x01\x00\x09\x00\x07\x00\x00\x00", 8), 0);
}

// "full32.exe" names its cases full32_exe.
std::string imageName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  // GoogleTest takes only letters, digits and underscores in a case name, so the dot has to go.
  // Names must also stay distinct: two fixtures differing only in punctuation would clash. The
  // cast is there because isalnum is undefined for negative values.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Images, VersionFileTest, ::testing::Values("full32.exe", "full64.dll"),
                         imageName);

TEST(VersionTest, ResourceWithoutLevelOrTranslation) {
  std::vector<unsigned char> info = infoOf(kFixtures + "nolevel64.dll");
  ASSERT_FALSE(info.empty());
  std::string text;
  EXPECT_TRUE(queryText(info, "\\StringFileInfo\\040704E4\\FileDescription", &text));
  EXPECT_EQ(text, "Norvane object library");
  // A missing string fails only its own query; the rest of the table stays readable.
  EXPECT_FALSE(queryText(info, "\\StringFileInfo\\040704E4\\Level", &text));
  const void* p = nullptr;
  std::uint32_t len = 0;
  ASSERT_TRUE(vzver::verQueryValue(info.data(), "\\VarFileInfo\\Translation", &p, &len));
  EXPECT_EQ(std::memcmp(p, "\x07\x04\xE4\x04", 4), 0);

  // This assignment discards the buffer p points into, so p must not be read from here on. The
  // failing query below does not set it again.
  info = infoOf(kFixtures + "notrans32.dll");
  ASSERT_FALSE(info.empty());
  EXPECT_FALSE(vzver::verQueryValue(info.data(), "\\VarFileInfo\\Translation", &p, &len));
  EXPECT_TRUE(queryText(info, "\\StringFileInfo\\040904B0\\FileVersion", &text));
  EXPECT_EQ(text, "1.0");
}

TEST(VersionTest, FilesWithoutInformation) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  std::string dir = ::testing::TempDir() + "vzver-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // Begins with "MZ" to get past the first check. At 28 bytes it ends before offset 0x3C, so
  // reading the PE offset is what fails.
  vztest::writeFile(dir + "/text.exe", "MZ but not really a program\n");
  // Nobody writes to this pipe. The reader opens it with O_NONBLOCK and then refuses it as not a
  // regular file; a blocking open would hang the test here.
  ASSERT_EQ(mkfifo((dir + "/pipe.dll").c_str(), 0644), 0);
  const std::string files[] = {kFixtures + "noversion64.exe", dir + "/text.exe", dir + "/pipe.dll",
                               dir, dir + "/missing.dll", "/bin/sh"};
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    EXPECT_EQ(vzver::getFileVersionInfoSize(f.c_str(), nullptr), 0u);
    std::vector<unsigned char> info(4096);
    EXPECT_FALSE(vzver::getFileVersionInfo(f.c_str(), 0, 4096, info.data()));
  }
  // rmdir removes only an empty directory, so both files have to go first.
  unlink((dir + "/text.exe").c_str());
  unlink((dir + "/pipe.dll").c_str());
  rmdir(dir.c_str());

  // A buffer that is not version information is refused.
  std::vector<unsigned char> junk(64, 0);
  const void* p = nullptr;
  std::uint32_t len = 0;
  // Zeros do not match the "VZVI" mark, so the query stops before it uses any size field from the
  // buffer.
  EXPECT_FALSE(vzver::verQueryValue(junk.data(), "\\", &p, &len));
}

// ---------------------------------------------------------------------------
// Damaged images. Offsets are found from the real file's headers.

std::uint32_t get32(const std::vector<unsigned char>& b, std::size_t at) {
  // No bounds check: at + 3 must lie inside b. The top byte is cast before its shift because a
  // value of 0x80 or more shifted by 24 would not fit an int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t get16(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void put32(std::vector<unsigned char>* b, std::size_t at, std::uint32_t v) {
  // Lowest byte first: 0x80000000 is stored as 00 00 00 80.
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(std::vector<unsigned char>* b, std::size_t at, std::uint16_t v) {
  (*b)[at] = static_cast<unsigned char>(v);
  (*b)[at + 1] = static_cast<unsigned char>(v >> 8);
}

// Where things are in a well-formed image.
struct Layout {
  // `sections` is the number of section headers, not an offset. The offsets are taken from the
  // undamaged image and stay valid in a damaged copy, because damage overwrites bytes in place and
  // moves none.
  std::size_t peOffset, sectionTable, sections, resourceDir;  // file offsets
  std::uint32_t resourceRva;
  std::size_t typeEntry;     // level-1 entry of the version type
  std::size_t dataEntry;     // the data entry (RVA, size)
  std::size_t versionData;   // the version resource
};

// Uses only sectionTable and sections from the layout, so layoutOf can call it while the other
// fields are still unset. With a section at RVA 0x3000 whose data is at file offset 0x1200, RVA
// 0x3010 gives 0x1210.
std::size_t rvaToOffset(const std::vector<unsigned char>& b, const Layout& l, std::uint32_t rva) {
  for (std::size_t i = 0; i < l.sections; ++i) {
    std::size_t h = l.sectionTable + i * 40;
    std::uint32_t va = get32(b, h + 12), size = get32(b, h + 16), ptr = get32(b, h + 20);
    // rva >= va must be tested first, or the unsigned subtraction would wrap.
    if (rva >= va && rva - va < size) return ptr + (rva - va);
  }
  ADD_FAILURE() << "rva not mapped";
  return 0;
}

Layout layoutOf(const std::vector<unsigned char>& b) {
  Layout l{};
  l.peOffset = get32(b, 0x3C);
  // Skips the 4-byte signature and the 20-byte COFF header.
  std::size_t opt = l.peOffset + 24;
  bool pe64 = get16(b, opt) == 0x20B;
  l.sections = get16(b, l.peOffset + 6);
  l.sectionTable = opt + get16(b, l.peOffset + 20);
  // The resource directory has index 2, so two 8-byte entries (16 bytes) are skipped. The
  // directories themselves start at 112 or 96, depending on the image kind.
  l.resourceRva = get32(b, opt + (pe64 ? 112 : 96) + 16);
  l.resourceDir = rvaToOffset(b, l, l.resourceRva);
  // Level 1: find type 16.
  std::size_t n = get16(b, l.resourceDir + 12) + get16(b, l.resourceDir + 14);
  for (std::size_t i = 0; i < n; ++i)
    if (get32(b, l.resourceDir + 16 + i * 8) == 16) l.typeEntry = l.resourceDir + 16 + i * 8;
  // Tree offsets count from the start of the resource directory, and the high bit only marks a
  // subdirectory, so it is masked off. The next line takes the first entry of the names level in
  // the same way.
  std::size_t names = l.resourceDir + (get32(b, l.typeEntry + 4) & 0x7FFFFFFF);
  std::size_t langs = l.resourceDir + (get32(b, names + 16 + 4) & 0x7FFFFFFF);
  l.dataEntry = l.resourceDir + get32(b, langs + 16 + 4);
  // Unlike the offsets in the tree, the data entry holds an RVA, so it has to go through the
  // section table again.
  l.versionData = rvaToOffset(b, l, get32(b, l.dataEntry));
  return l;
}

// The result says only whether an information buffer could be built. Single strings may be lost to
// damage without changing it; *company is then left as it was.
bool hasInfo(const std::vector<unsigned char>& image, std::string* company = nullptr) {
  std::vector<unsigned char> info;
  if (!vzver::versionInfoFromImage(image.data(), image.size(), &info)) return false;
  // Query everything a report would, so damaged blocks are walked too.
  const void* p = nullptr;
  std::uint32_t len = 0;
  vzver::verQueryValue(info.data(), "\\VarFileInfo\\Translation", &p, &len);
  vzver::verQueryValue(info.data(), "\\", &p, &len);
  for (const auto& c : kFullStrings) {
    if (vzver::verQueryValue(info.data(), (std::string("\\StringFileInfo\\040904B0\\") + c.name).c_str(), &p, &len)) {
      EXPECT_EQ(std::strlen(static_cast<const char*>(p)) + 1, len);
      if (company && std::strcmp(c.name, "CompanyName") == 0) *company = static_cast<const char*>(p);
    }
  }
  return true;
}

struct Damage {
  const char* what;
  // The lambdas in the table capture nothing, so they convert to this plain pointer, which also
  // settles the type behind their `auto*`.
  void (*apply)(std::vector<unsigned char>* b, const Layout& l);
  bool stillReadable;  // the resource is still found (with what remains)
};

const Damage kDamages[] = {
    {"PE offset past the end", [](auto* b, const Layout&) { put32(b, 0x3C, 0xFFFFFFF0); }, false},
    {"PE offset at the last bytes", [](auto* b, const Layout&) { put32(b, 0x3C, static_cast<std::uint32_t>(b->size() - 2)); }, false},
    {"unknown optional header magic", [](auto* b, const Layout& l) { put16(b, l.peOffset + 24, 0x107); }, false},
    {"optional header too short for the directories", [](auto* b, const Layout& l) { put16(b, l.peOffset + 20, 40); }, false},
    {"65535 sections", [](auto* b, const Layout& l) { put16(b, l.peOffset + 6, 0xFFFF); }, false},
    {"section data pointer and size overflowing",
     [](auto* b, const Layout& l) {
       // Every section is changed, so it does not matter which one holds the resources. In 32 bits
       // the sum would wrap back into the file: 0xFFFFFF00 + 0x2000 gives 0x1F00. In 64 bits it is
       // 0x100001F00, past the end, and the read is refused.
       for (std::size_t i = 0; i < l.sections; ++i) {
         put32(b, l.sectionTable + i * 40 + 16, 0xFFFFFFFF);
         put32(b, l.sectionTable + i * 40 + 20, 0xFFFFFF00);
       }
     },
     false},
    {"resource type entry pointing back at the root",
     [](auto* b, const Layout& l) { put32(b, l.typeEntry + 4, 0x80000000); }, false},
    {"resource directory claiming 131070 entries",
     [](auto* b, const Layout& l) { put32(b, l.resourceDir + 12, 0xFFFFFFFF); }, true},
    {"no version type among 131070 claimed entries",
     [](auto* b, const Layout& l) {
       // One 32-bit write sets both 16-bit counts, named and numbered, to 65535. With the type
       // changed to 17 the search runs on past the real entries and must end by itself.
       put32(b, l.resourceDir + 12, 0xFFFFFFFF);
       put32(b, l.typeEntry, 17);
     },
     false},
    {"data entry with an RVA nowhere", [](auto* b, const Layout& l) { put32(b, l.dataEntry, 0xFFFFFFF0); }, false},
    {"data entry size 4 GiB", [](auto* b, const Layout& l) { put32(b, l.dataEntry + 4, 0xFFFFFFFF); }, false},
    {"data entry smaller than the block", [](auto* b, const Layout& l) { put32(b, l.dataEntry + 4, 100); }, false},
    {"root block longer than the data",
     [](auto* b, const Layout& l) { put16(b, l.versionData, static_cast<std::uint16_t>(get32(*b, l.dataEntry + 4) + 8)); },
     false},
    {"root key not VS_VERSION_INFO", [](auto* b, const Layout& l) { (*b)[l.versionData + 6] = 'X'; }, false},
    {"root key without its NUL",
     [](auto* b, const Layout& l) {
       std::uint16_t len = get16(*b, l.versionData);
       // Starts after the length, value length and type fields, which stay intact. No zero unit is
       // left up to the block's end, so the key scan has to stop at that end.
       for (std::size_t i = l.versionData + 6; i < l.versionData + len; i += 2) put16(b, i, 'A');
     },
     false},
    {"every child length zero",
     [](auto* b, const Layout& l) {
       // StringFileInfo is the root's first child, right after the 52-byte
       // fixed information: 6 + 32 (key) + 2 padding + 52.
       put16(b, l.versionData + 92, 0);
     },
     true},
    {"child running past its parent",
     [](auto* b, const Layout& l) { put16(b, l.versionData + 92, 0xFFF0); }, true},
    {"value lengths at their maximum",
     [](auto* b, const Layout& l) {
       std::uint16_t len = get16(*b, l.versionData);
       // Blocks start at 4-byte boundaries with the type at offset 4, so each position whose type
       // field reads 1 is taken for a text block. The reader clips the value to its block. On a
       // group block the value then swallows the children and their strings are no longer found,
       // but the root before offset 92 is untouched, so the information as such remains.
       for (std::size_t i = l.versionData + 92; i + 2 < l.versionData + len; i += 4)
         if (get16(*b, i + 4) == 1) put16(b, i + 2, 0xFFFF);
     },
     true},
};

class DamagedImageTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedImageTest, GivesNoInformationOrWhatIsStillSound) {
  const std::vector<unsigned char> good = load(GetParam());
  // Without this, the rows that expect no information could pass on a fixture that was unreadable
  // from the start.
  ASSERT_TRUE(hasInfo(good));
  const Layout l = layoutOf(good);
  for (const auto& d : kDamages) {
    SCOPED_TRACE(d.what);
    // A fresh copy for each row, so damages do not add up.
    std::vector<unsigned char> bad = good;
    d.apply(&bad, l);
    std::string company;
    EXPECT_EQ(hasInfo(bad, &company), d.stillReadable);
    // An empty name means the string was lost, which is allowed; one that is found must be exact.
    if (!company.empty()) {
      EXPECT_EQ(company, "Tarvex Systems");
    }
  }
}

// Every prefix of the file: only a file that still holds the whole version
// resource gives information.
TEST_P(DamagedImageTest, TruncatedAtEveryLength) {
  const std::vector<unsigned char> good = load(GetParam());
  const Layout l = layoutOf(good);
  // The end of the root block by its own length field. Padding after it is not needed.
  std::size_t needed = l.versionData + get16(good, l.versionData);
  for (std::size_t n = 0; n < good.size(); ++n) {
    // The copy holds exactly n bytes, so the sanitizers can notice a read even one byte past the
    // cut.
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    bool found = hasInfo(cut);
    // Lengths from `needed` on are only run through here; TruncatedFilesAgreeWithMemory checks the
    // exact boundary.
    if (n < needed) {
      ASSERT_FALSE(found) << n;
    }
  }
}

// The file calls read through a page cache; cut files must give the same
// answer through them as in memory, at every length around a page boundary
// and around the end of the version resource.
TEST_P(DamagedImageTest, TruncatedFilesAgreeWithMemory) {
  const std::vector<unsigned char> good = load(GetParam());
  const Layout l = layoutOf(good);
  const std::size_t needed = l.versionData + get16(good, l.versionData);
  // 4096 is the page size of the file reader's cache.
  std::vector<std::size_t> lengths = {0, 1, 64, 4095, 4096, 4097, good.size()};
  for (std::size_t n = needed - 3; n <= needed + 3 && n <= good.size(); ++n) lengths.push_back(n);
  const std::string path = ::testing::TempDir() + "vzver-cut-" + std::to_string(getpid()) + ".dll";
  for (std::size_t n : lengths) {
    if (n > good.size()) continue;
    SCOPED_TRACE(n);
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    vztest::writeFile(path, std::string(cut.begin(), cut.end()));
    std::vector<unsigned char> fromMemory;
    bool inMemory = vzver::versionInfoFromImage(cut.data(), cut.size(), &fromMemory);
    std::vector<unsigned char> fromFile = infoOf(path);
    EXPECT_EQ(!fromFile.empty(), inMemory);
    // Both vectors are empty when there is no information, so one comparison covers failure and
    // success.
    EXPECT_EQ(fromFile, fromMemory);
    EXPECT_EQ(inMemory, n >= needed);
  }
  unlink(path.c_str());
}

// Random damage: many single- and multi-byte changes in the headers and the
// resource, checked only for staying inside the image (the sanitizer build
// reports any read outside) and for consistent query results.
TEST_P(DamagedImageTest, RandomDamageIsSurvived) {
  const std::vector<unsigned char> good = load(GetParam());
  const Layout l = layoutOf(good);
  // A fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  std::size_t interesting[] = {0x3C, l.peOffset, l.sectionTable, l.resourceDir, l.versionData};
  for (int round = 0; round < 3000; ++round) {
    std::vector<unsigned char> bad = good;
    int changes = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < changes; ++c) {
      // The 5 must match the number of entries in `interesting`.
      std::size_t base = interesting[rng() % 5];
      // The remainder keeps the position inside the file when a start lies within 256 bytes of its
      // end.
      std::size_t at = (base + rng() % 256) % bad.size();
      // About a quarter of the changes are forced to 0xFF, which makes very large lengths, counts
      // and offsets more likely than plain random bytes would.
      bad[at] = static_cast<unsigned char>(rng() % 4 == 0 ? 0xFF : rng());
    }
    // The result is ignored because a change may or may not hit something that matters; hasInfo
    // itself checks the string lengths.
    hasInfo(bad);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, DamagedImageTest, ::testing::Values("full32.exe", "full64.dll"),
                         imageName);

}  // namespace
