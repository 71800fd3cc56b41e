// First-failure reports: the content of a report, and reports about bad
// input that must still be written without harm to the caller.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "vztest.h"
#include "xcs.h"

namespace {

// Reports are found by number, counted from 1 in the order of the xcsFFST calls of a test. A test
// that adds a call in the middle shifts the numbers of the later reports. RootTest supplies
// dataDir(), below which the reports lie in errors.
class XcsFfst : public vztest::RootTest {
 protected:
  // The name holds the id of the process that wrote the report, so this helper finds only reports
  // of the test process itself. Process 4321 and report 2 give "AVZ4321.2.FDC".
  std::string reportName(int n) const {
    return "AVZ" + std::to_string(getpid()) + "." + std::to_string(n) + ".FDC";
  }
  std::string report(int n) const { return vztest::readFile(dataDir() + "/errors/" + reportName(n)); }
};

TEST_F(XcsFfst, ReportHoldsEverythingGiven) {
  unsigned char bytes[20];
  // The first byte is a printable 'A' (0x41) and the others hold their own index, so the dump must
  // start 41010203 and show one letter followed by dots. A wrong offset or byte order shows at
  // once.
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i == 0 ? 'A' : i);
  const char quill[] = "Database is not open";
  xcsDUMPPTR dump;
  // With this filling the count starts as garbage, so the call for index 1 has to set the
  // structure up itself before the count of 2 below can come out right.
  std::memset(&dump, 0xA5, sizeof dump);  // the caller's structure is not set up
  // The array has 21 bytes with its terminator and 20 are passed on, which splits into one full
  // row of 16 and a short row of 4. The short row checks that the text column stays aligned.
  ASSERT_EQ(xcsBuildDumpPtr(&dump, 1, "Quill Msg.", quill, sizeof quill - 1), 0);
  ASSERT_EQ(xcsBuildDumpPtr(&dump, 2, "Segment", bytes, sizeof bytes), 0);
  EXPECT_EQ(dump.count, 2);

  MessageInserts in{};
  in.integerInsert1 = 43981;
  // A negative insert shows both forms in the report: signed in decimal (-1), and as the plain
  // 32-bit pattern in hexadecimal (0xFFFFFFFF).
  in.integerInsert2 = -1;
  in.textInsert1 = "43981";
  in.textInsert2 = "meta.qdb";
  // Component 9 and function 13 also make up the identifier line: 9 * 1024 + 13 = 9229, which is
  // 0x240D.
  EXPECT_EQ(xcsFFST(9, 13, 0x21, 0x20005736, in, &dump, 0x3100, 0), 0);

  // The whole listing is compared, so a stray extra file in the directory fails the test too. The
  // report comes first because a digit sorts before the 'E' of AVZERROR.
  ASSERT_EQ(vztest::listDir(dataDir() + "/errors"),
            (std::vector<std::string>{reportName(1), "AVZERROR.LOG"}));
  std::string r = report(1);
  // Pieces that vary from run to run are left out or cut short: the dump headings stop at "0x",
  // before the address, and the program line stops at its opening bracket.
  const std::string expected[] = {
      "Norvane first-failure report\n",
      "Program           : xcs_test (",
      "Process           : " + std::to_string(getpid()) + "\n",
      "Component         : 9 (0x00000009)\n",
      "Function          : 13 (0x0000000D)\n",
      "Identifier        : 0x240D\n",
      "Probe             : 33 (0x00000021)\n",
      "Error code        : 0x20005736 (AVZ5736)\n",
      "Message           : AVZ5736: A search of database meta.qdb failed (status 43981).\n",
      "Flags             : 0x00003100\n",
      "Integer insert 1  : 43981 (0x0000ABCD)\n",
      "Integer insert 2  : -1 (0xFFFFFFFF)\n",
      "Text insert 1     : \"43981\"\n",
      "Text insert 2     : \"meta.qdb\"\n",
      "Text insert 3     : (none)\n",
      "Dump areas        : 2\n",
      "Dump 1: \"Quill Msg.\", 20 bytes at 0x",
      "00000000  44617461 62617365 20697320 6E6F7420  |Database is not |\n"
      "00000010  6F70656E                             |open|\n",
      "Dump 2: \"Segment\", 20 bytes at 0x",
      "00000000  41010203 04050607 08090A0B 0C0D0E0F  |A...............|\n"
      "00000010  10111213                             |....|\n",
  };
  std::size_t at = 0;
  for (const std::string& line : expected) {
    SCOPED_TRACE(line);
    std::size_t found = r.find(line, at);
    ASSERT_NE(found, std::string::npos) << r;
    // The next search starts where this piece was found, so the pieces must appear in this order,
    // while other lines may stand between them.
    at = found;
  }
  // Date and thread change with each run, so only their labels and the century are checked, and
  // not their place in the report.
  EXPECT_NE(r.find("Date/time         : 20"), std::string::npos);
  EXPECT_NE(r.find("Thread            : "), std::string::npos);

  // The error log names the report.
  std::string log = vztest::readFile(dataDir() + "/errors/AVZERROR.LOG");
  // The log entry repeats the numbers given to xcsFFST and the full path, so a reader of the log
  // can go straight to the report file.
  EXPECT_NE(log.find("AVZ6184: A first-failure report was written to " + dataDir() + "/errors/" +
                     reportName(1) + " (component 9, function 13, error 0x20005736)."),
            std::string::npos)
      << log;
}

// Nothing that the caller hands in may crash the report: null and unreadable
// labels, texts and areas, zero and negative lengths, a descriptor whose
// count is garbage, no descriptor at all.
TEST_F(XcsFfst, BadInputIsReportedNotFollowed) {
  long page = sysconf(_SC_PAGESIZE);
  // An address in a PROT_NONE page is not null, yet reading it raises a signal. A null check alone
  // would therefore not get the report through this test.
  void* sealed = mmap(nullptr, static_cast<std::size_t>(page), PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(sealed, MAP_FAILED);
  const char* badText = static_cast<const char*>(sealed);

  xcsDUMPPTR dump{};
  ASSERT_EQ(xcsBuildDumpPtr(&dump, 1, nullptr, "abc", 3), 0);
  ASSERT_EQ(xcsBuildDumpPtr(&dump, 2, "empty", "abc", 0), 0);
  ASSERT_EQ(xcsBuildDumpPtr(&dump, 3, "negative", "abc", -5), 0);
  ASSERT_EQ(xcsBuildDumpPtr(&dump, 4, "null", nullptr, 16), 0);
  // Building the entry must succeed without reading the label or the area, since either read would
  // end the process here. Readability is judged when the report is written.
  ASSERT_EQ(xcsBuildDumpPtr(&dump, 5, badText, sealed, 16), 0);
  MessageInserts in{};
  in.textInsert1 = badText;
  EXPECT_EQ(xcsFFST(8, 0x7B, 0, 0x20009207, in, &dump, 0x3000, 0), 0);
  std::string r = report(1);
  EXPECT_NE(r.find("Text insert 1     : (not readable at 0x"), std::string::npos) << r;
  // The unreadable insert counts as empty in the message text, which leaves two blanks after
  // "partner". Its own line above still gives the address.
  EXPECT_NE(r.find("Message           : AVZ9207: : a segment received from partner  has a bad"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("Dump 1: \"(no label)\", 3 bytes at 0x"), std::string::npos) << r;
  EXPECT_NE(r.find("|abc|"), std::string::npos) << r;
  EXPECT_NE(r.find("Dump 2: \"empty\", 0 bytes at 0x"), std::string::npos);
  EXPECT_NE(r.find("Dump 3: \"negative\", -5 bytes at 0x"), std::string::npos);
  // The C library prints a null pointer as "(nil)". Both lines are matched as one string, so the
  // remark must belong to area 4.
  EXPECT_NE(r.find("Dump 4: \"null\", 16 bytes at (nil)\n(null address)\n"), std::string::npos)
      << r;
  EXPECT_NE(r.find("Dump 5: \"(label not readable)\", 16 bytes at 0x"), std::string::npos) << r;
  EXPECT_NE(r.find("(not readable)\n"), std::string::npos) << r;
  std::size_t noData = 0;
  for (std::size_t at = r.find("(no data)\n"); at != std::string::npos; at = r.find("(no data)\n", at + 1))
    ++noData;
  // Only areas 2 (length 0) and 3 (length -5) have no data. The null area and the unreadable one
  // have remarks of their own and must not be counted here.
  EXPECT_EQ(noData, 2u) << r;

  // A descriptor with a garbage count, no descriptor, and an unknown error code.
  dump.count = 1000;
  EXPECT_EQ(xcsFFST(8, 0x43, 1, 0x20009207, MessageInserts{}, &dump, 0x3000, 0), 0);
  // The count of 1000 is cut to 8 before the areas are walked, so the report never runs past the
  // end of the array.
  EXPECT_NE(report(2).find("Dump areas        : 8\n"), std::string::npos);
  // The number shown comes from the low 16 bits, 0xFEDC, in lower-case digits. A code without a
  // text still gets a complete report and a result of 0.
  EXPECT_EQ(xcsFFST(0x20, 0x59, 0, 0x2000FEDC, MessageInserts{}, nullptr, 0, 0), 0);
  std::string third = report(3);
  EXPECT_NE(third.find("Message           : AVZfedc: (no text in the message catalogue)\n"),
            std::string::npos)
      << third;
  EXPECT_EQ(third.find("Dump"), std::string::npos);
  // A descriptor that may not be read is named, not followed.
  EXPECT_EQ(xcsFFST(1, 1, 1, 0x20006118, MessageInserts{},
                    static_cast<xcsDUMPPTR*>(sealed), 0, 0),
            0);
  EXPECT_NE(report(4).find("Dump areas        : (descriptor not readable)\n"), std::string::npos);
  munmap(sealed, static_cast<std::size_t>(page));
}

TEST_F(XcsFfst, BuildDumpPtrChecksItsArguments) {
  xcsDUMPPTR dump{};
  EXPECT_EQ(xcsBuildDumpPtr(nullptr, 1, "x", "x", 1), kXcsBadParameter);
  EXPECT_EQ(xcsBuildDumpPtr(&dump, 0, "x", "x", 1), kXcsBadParameter);
  EXPECT_EQ(xcsBuildDumpPtr(&dump, kXcsMaxDumpAreas + 1, "x", "x", 1), kXcsBadParameter);
  // Indexes run from 1 to kXcsMaxDumpAreas inclusive. Building only the last one sets the count to
  // that index, so the count follows the highest index used here and not the number of calls.
  EXPECT_EQ(xcsBuildDumpPtr(&dump, kXcsMaxDumpAreas, "x", "x", 1), 0);
  EXPECT_EQ(dump.count, kXcsMaxDumpAreas);
  // Index 1 starts again.
  EXPECT_EQ(xcsBuildDumpPtr(&dump, 1, "y", "y", 1), 0);
  EXPECT_EQ(dump.count, 1);
  // Starting again at index 1 also clears the later entries, so a reused structure cannot carry an
  // old label into a new report.
  EXPECT_EQ(dump.areas[kXcsMaxDumpAreas - 1].label, nullptr);
}

}  // namespace
