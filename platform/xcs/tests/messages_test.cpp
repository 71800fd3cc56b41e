// Numbered messages: inserts, part selectors, unknown numbers, the console
// and the error logs of the data directory and of a queue manager.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "vztest.h"
#include "xcs.h"
#include "xcs_internal.h"

namespace {

MessageInserts none() { return MessageInserts{}; }

// The buffer is filled with 'Z' so that a text without its terminator shows up in the comparison.
// The result is read up to the terminator, so xcsGetMessage has to write one on failure as well;
// the cases that expect "" depend on that. A length of zero or less still gets one byte of
// storage.
std::string get(std::uint32_t number, std::int32_t part, const MessageInserts& in,
                std::int32_t* rc = nullptr, std::int32_t length = 512) {
  std::vector<char> buf(static_cast<std::size_t>(length > 0 ? length : 1), 'Z');
  std::int32_t r = xcsGetMessage(number, part, in, buf.data(), length, 0, 0);
  if (rc) *rc = r;
  return std::string(buf.data());
}

class XcsMessages : public vztest::RootTest {};

// Every kind of insert lands where its marker stands, shown as documented.
TEST_F(XcsMessages, InsertsOfEveryKind) {
  // After the first member, the initialisers run integer 1, integer 2, then texts 1 to 3. Where an
  // insert lands depends on the marker and not on this order: message 5738 shows text 3 first,
  // then text 2, then text 1. In the last row both inserts contain markers themselves, and these
  // must come out unchanged, which holds only if inserted text is not scanned again.
  struct Case {
    const char* what;
    std::uint32_t number;
    MessageInserts in;
    const char* expected;
  } cases[] = {
      {"integer 1 in decimal", 0x8607, {{}, 2059, 0, nullptr, nullptr, nullptr},
       "The connection to the queue manager failed, reason 2059."},
      {"negative integer", 0x8619, {{}, -7, 0, nullptr, nullptr, nullptr},
       "Application type -7 is not supported; trigger goes to the dead-letter queue."},
      {"integer 1 as hexadecimal beside text 1", 0x20006191,
       {{}, 0x20006025, 0, "java.exe", nullptr, nullptr},
       "The Java program launcher java.exe could not be started, result 0x20006025."},
      {"integer 1 decimal and hexadecimal", 0x20006118, {{}, 2059, 0, nullptr, nullptr, nullptr},
       "An unexpected result 2059 (0x0000080B) was received."},
      {"both integers and two texts", 0x20009213,
       {{}, 10055, 10056, " (socket)", "SPX", nullptr},
       "SPX: the transport call (socket) failed unexpectedly (error 10055, 10056)."},
      {"texts 1, 2 and 3", 0x20005738, {{}, 0, 0, "12", "bodyfile.tmp", "MAILINDB"},
       "The body of a mail document of database MAILINDB could not be written to bodyfile.tmp "
       "(status 12)."},
      {"integer 1 with texts 1 and 2", 0x5706, {{}, 30, 0, "MAILINDB", "maillink", nullptr},
       "Poll interval 30, mail-in database MAILINDB, meta database maillink."},
      {"a null text insert shows nothing", 0x20005745, {{}, 0, 0, "2085", "Q1", nullptr},
       "Queue Q1 could not be opened, reason 2085. "},
      {"insert text holding a marker is not expanded again", 0x5716,
       {{}, 0, 0, "<t2>", "QM<i1>", nullptr},
       "The mail link could not connect to queue manager QM<i1>, reason <t2>."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t rc = -1;
    EXPECT_EQ(get(c.number, kXcsPartText, c.in, &rc), c.expected);
    EXPECT_EQ(rc, 0);
  }
}

// The same message through each part selector; the class byte of the number
// does not change the text or the number shown.
TEST_F(XcsMessages, PartSelectors) {
  // Texts without a marker, such as those of 5703 and 7965, must come out the same although text 1
  // is set for all rows.
  MessageInserts in{};
  in.textInsert1 = "MAILINDB";
  const std::string text = "The mail link is reading mail-in database MAILINDB.";
  struct Case {
    std::uint32_t number;
    std::int32_t part;
    std::string expected;
  } cases[] = {
      {0x5701, kXcsPartText, text},
      {0x5701, kXcsPartNumbered, "AVZ5701: " + text + "\n"},
      {0x5701, kXcsPartLogLine, "AVZ5701: " + text},
      {0x5701, kXcsPartStatus, "Reading MAILINDB"},
      {0x20005701, kXcsPartLogLine, "AVZ5701: " + text},
      // An entry without a status form gives its text for part 7.
      {0x5703, kXcsPartStatus, "The mail link has ended."},
      {0x20007965, kXcsPartNumbered,
       "AVZ7965: No setup selector was given. Start the guided setup with the name of the setup "
       "to run.\n"},
  };
  for (const Case& c : cases) {
    // The trace shows the number in hexadecimal, since 0x5701 is what appears as AVZ5701. The
    // switch back to decimal keeps the part selector readable.
    SCOPED_TRACE(testing::Message() << std::hex << c.number << " part " << std::dec << c.part);
    std::int32_t rc = -1;
    EXPECT_EQ(get(c.number, c.part, in, &rc), c.expected);
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(XcsMessages, UnknownNumberAndBadArguments) {
  std::int32_t rc = 0;
  // An unknown number leaves an empty string in the buffer, so a caller that ignores the result
  // shows nothing instead of old contents.
  EXPECT_EQ(get(0x20001234, kXcsPartNumbered, none(), &rc), "");
  EXPECT_EQ(rc, kXcsMessageNotFound);
  // The number has a text, so it is the selector 5 alone that is refused, and here too the buffer
  // comes back empty.
  EXPECT_EQ(get(0x8601, 5, none(), &rc), "");
  EXPECT_EQ(rc, kXcsBadParameter);
  char one = 'x';
  EXPECT_EQ(xcsGetMessage(0x8601, kXcsPartText, none(), nullptr, 100, 0, 0), kXcsBadParameter);
  // With length 0 there is no room even for a terminator, so the byte must keep its 'x'. This
  // differs from length 1 in the next test, which is accepted and gives an empty, cut text.
  EXPECT_EQ(xcsGetMessage(0x8601, kXcsPartText, none(), &one, 0, 0, 0), kXcsBadParameter);
  EXPECT_EQ(one, 'x');

  // A number without text is not displayed at all.
  testing::internal::CaptureStdout();
  // The lookup has to come before any output: neither the console nor the log may receive a number
  // or a header for a message that has no text.
  EXPECT_EQ(xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, 0x1234, none(), 0x20 | 0x8),
            kXcsMessageNotFound);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(vztest::readFile(dataDir() + "/errors/AVZERROR.LOG"), "");
}

TEST_F(XcsMessages, ShortBufferCutsTheText) {
  std::int32_t rc = 0;
  // A length of 11 leaves 10 characters and the terminator: "AVZ8602: " takes 9, so one letter of
  // the text remains. The cut text is still delivered, with a result that says so.
  EXPECT_EQ(get(0x8602, kXcsPartNumbered, none(), &rc, 11), "AVZ8602: T");
  EXPECT_EQ(rc, kXcsTextTruncated);
  EXPECT_EQ(get(0x8602, kXcsPartNumbered, none(), &rc, 1), "");
  EXPECT_EQ(rc, kXcsTextTruncated);
  // Exactly the room needed: text and terminator.
  std::string full = "AVZ8602: The trigger monitor has ended.\n";
  // The line has 40 characters with its newline, so 41 bytes must be enough and must not count as
  // cut. One byte less would be.
  EXPECT_EQ(get(0x8602, kXcsPartNumbered, none(), &rc, static_cast<std::int32_t>(full.size() + 1)),
            full);
  EXPECT_EQ(rc, 0);
}

// Numbers that the programs show must all have a text; the trigger monitor's
// lines must fit its 96-byte buffer with any integer insert, and status texts
// the 50-byte status buffer.
TEST_F(XcsMessages, CatalogueCoversTheProgramsNeeds) {
  // The list is kept by hand. When a program begins to show another number, add it here, or a
  // missing text will not be noticed by this test.
  const std::uint32_t shown[] = {
      0x8601, 0x8602, 0x8603, 0x8604, 0x8605, 0x8606, 0x8607, 0x8608, 0x8609, 0x8610, 0x8611,
      0x8612, 0x8613, 0x8614, 0x8615, 0x8616, 0x8617, 0x8618, 0x8619, 0x8620, 0x8621,
      0x5609, 0x5611, 0x5700, 0x5701, 0x5702, 0x5703, 0x5704, 0x5705, 0x5706, 0x5707, 0x5710,
      0x5711, 0x5712, 0x5714, 0x5715, 0x5716, 0x5717, 0x5718, 0x5720, 0x5721, 0x5723, 0x5725,
      0x5727, 0x5729, 0x5730, 0x5731, 0x5732, 0x5733, 0x20005734, 0x20005735, 0x20005736,
      0x20005737, 0x20005738, 0x20005739, 0x20005740, 0x20005741, 0x20005742, 0x20005743,
      0x20005744, 0x20005745, 0x20005746, 0x20005747, 0x20005748, 0x10007020, 0x20007022,
      0x20007023, 0x20007024, 0x20007026, 0x20007028, 0x20007031, 0x20007045, 0x20007047,
      0x20007048, 0x7053, 0x7054, 0x20007055, 0x20007077, 0x20007083, 0x20007084, 0x20007085,
      0x20007088, 0x7108, 0x7109, 0x20007965, 0x20009518, 0x20006190, 0x20006191, 0x20006118,
      0x20006119, 0x20009201, 0x20009202, 0x20009203, 0x20009206, 0x20009207, 0x20009208,
      0x20009209, 0x20009212, 0x20009213, 0x20009215, 0x20009220, 0x20009227, 0x20009242,
      0x20009553};
  MessageInserts widest{};
  // INT_MIN is the widest value in decimal: -2147483648 takes 11 characters.
  widest.integerInsert1 = INT_MIN;
  widest.integerInsert2 = INT_MIN;
  for (std::uint32_t n : shown) {
    SCOPED_TRACE(testing::Message() << std::hex << n);
    std::int32_t rc = -1;
    std::string text = get(n, kXcsPartNumbered, widest, &rc);
    EXPECT_EQ(rc, 0);
    // The mask drops the class bits and the last two digits, so 0x8611 is tested for length and
    // 0x20005736 is not. The line may have at most 95 characters, its newline included, because
    // the terminator needs the 96th byte.
    if ((n & 0xFF00) == 0x8600) {
      EXPECT_LE(text.size() + 1, 96u) << text;
    }
  }
  char status[50];
  for (std::uint32_t n : {0x5701u, 0x5702u, 0x5704u, 0x5705u, 0x5731u}) {
    SCOPED_TRACE(testing::Message() << std::hex << n);
    MessageInserts in{};
    in.textInsert1 = "MAILINDB";
    // A text that did not fit would return kXcsTextTruncated, so the result 0 alone proves the
    // fit, here with a name of eight characters.
    EXPECT_EQ(xcsGetMessage(n, kXcsPartStatus, in, status, sizeof status, 0, 0), 0);
  }
}

TEST_F(XcsMessages, DisplayOnTheConsole) {
  MessageInserts in{};
  in.integerInsert1 = 2085;
  testing::internal::CaptureStdout();
  EXPECT_EQ(xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, 0x8611, in, kXcsOutConsole), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "AVZ8611: The initiation queue could not be opened, reason 2085.\n");
  // The console option by itself must leave no trace in the log.
  EXPECT_EQ(vztest::readFile(dataDir() + "/errors/AVZERROR.LOG"), "");
}

// A new entry (header, then the line) and a continuation line; the options
// without any destination bit mean a new entry too.
TEST_F(XcsMessages, DisplayInTheDataDirectoryLog) {
  MessageInserts in{};
  in.textInsert1 = "2059";
  in.textInsert2 = "QM1";
  // The capture spans all three calls, so the check further down proves that none of them writes
  // to the console.
  testing::internal::CaptureStdout();
  // Bit 0x8 asks for a new entry with its header, and bit 0x2 in the next call for a line added to
  // the entry before it.
  EXPECT_EQ(xcsDisplayMessageForSubpool(xcsIC_NULL_SUBPOOL, 0x5716, in, 0xF0000008u), 0);
  MessageInserts extra{};
  extra.textInsert1 = "DOC-42";
  EXPECT_EQ(xcsDisplayMessageForSubpool(xcsIC_NULL_SUBPOOL, 0x5710, extra, 0xF0000002u), 0);
  EXPECT_EQ(xcsDisplayMessageForSubpool(xcsIC_NULL_SUBPOOL, 0x5703, none(), 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  std::string log = vztest::readFile(dataDir() + "/errors/AVZERROR.LOG");
  std::string header = "  Process " + std::to_string(getpid()) + " (xcs_test)\n";
  // The two messages are searched for as one string, so the continuation must follow directly,
  // indented by two blanks and with no header or rule in between.
  std::string first =
      header + "AVZ5716: The mail link could not connect to queue manager QM1, reason 2059.\n" +
      "  AVZ5710: The report above concerns request document DOC-42.\n";
  std::size_t at = log.find(first);
  ASSERT_NE(at, std::string::npos) << log;
  // The search begins behind the first entry. The header must therefore occur a second time, which
  // shows that options of 0 opened an entry of their own.
  EXPECT_NE(log.find(header + "AVZ5703: The mail link has ended.\n", at + first.size()),
            std::string::npos)
      << log;
  // Each entry starts with a rule and the date.
  EXPECT_EQ(log.rfind("-------", 0), 0u);
  // The character after the first newline opens the date line. The cast is needed because isdigit
  // is undefined for negative char values.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(log[log.find('\n') + 1])));
}

// A subpool of a queue manager sends its messages to that queue manager's
// log; a handle copied from another process names no queue manager here.
TEST_F(XcsMessages, DisplayInTheQueueManagerLog) {
  xcsHSUBPOOL qm{};
  // The handle carries the link to QM1: the display call below gets no name, only the handle, and
  // must find the log from it.
  ASSERT_EQ(xcsi::makeQueueManagerSubpool("QM1", "", &qm), 0);
  EXPECT_EQ(xcsi::subpoolQueueManager(qm), "QM1");
  MessageInserts in{};
  in.textInsert1 = "2085";
  in.textInsert2 = "APP.QUEUE";
  EXPECT_EQ(xcsDisplayMessageForSubpool(qm, 0x20005747, in, 0xF0000008u), 0);
  std::string qmLog = vztest::readFile(dataDir() + "/qmgrs/QM1/errors/AVZERROR.LOG");
  EXPECT_NE(qmLog.find("AVZ5747: A message could not be got from queue APP.QUEUE, reason 2085.\n"),
            std::string::npos)
      << qmLog;
  // The message goes to one log only. A queue manager's entry must not appear in the data
  // directory's log as well.
  EXPECT_EQ(vztest::readFile(dataDir() + "/errors/AVZERROR.LOG"), "");

  // The copy differs from the valid handle in a single bit, so only the process id can be the
  // reason that no name is found. The message is not lost: it falls back to the data directory's
  // log, and the call still returns 0.
  xcsHSUBPOOL elsewhere = qm;
  elsewhere.bytes[4] ^= 0x01;  // another process id
  EXPECT_EQ(xcsi::subpoolQueueManager(elsewhere), "");
  EXPECT_EQ(xcsDisplayMessageForSubpool(elsewhere, 0x5703, none(), 0x8), 0);
  EXPECT_NE(vztest::readFile(dataDir() + "/errors/AVZERROR.LOG").find("AVZ5703"),
            std::string::npos);

  // An explicit queue manager directory.
  xcsHSUBPOOL own{};
  // The given directory takes the place of the one below qmgrs, and errors/AVZERROR.LOG is
  // appended to it as usual.
  ASSERT_EQ(xcsi::makeQueueManagerSubpool("QM2", root() + "/qm2dir", &own), 0);
  EXPECT_EQ(xcsDisplayMessageForSubpool(own, 0x5703, none(), 0x8), 0);
  EXPECT_NE(vztest::readFile(root() + "/qm2dir/errors/AVZERROR.LOG").find("AVZ5703"),
            std::string::npos);
  EXPECT_EQ(xcsi::makeQueueManagerSubpool("", "", &own), kXcsBadParameter);
}

TEST_F(XcsMessages, Copyright) {
  char buf[200];
  ASSERT_EQ(xcsGetCopyright(buf, sizeof buf), 0);
  std::string banner = buf;
  EXPECT_NE(banner.find("Tarvex Norvane"), std::string::npos);
  testing::internal::CaptureStdout();
  xcsDisplayCopyright();
  // The newline comes from the display call and is not part of the text that xcsGetCopyright
  // returns.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), banner + "\n");
  char small[6];
  // Six bytes hold five characters and the terminator, so even the cut banner is a proper string.
  EXPECT_EQ(xcsGetCopyright(small, sizeof small), kXcsTextTruncated);
  EXPECT_EQ(std::string(small), banner.substr(0, 5));
}

}  // namespace

namespace {

// Reason codes read as their meaning; a code without one gives null, never
// a neighbour's text.
TEST(XcsReasons, TextsOfReasonCodes) {
  const std::pair<std::int32_t, const char*> known[] = {
      {0, "no reason to report"},
      {2001, "the alias's base queue is of a type that cannot be used"},
      {2033, "no message is available"},
      {2053, "the queue is full"},
      {2085, "no object of that name"},
      {2257, "the message descriptor version is not valid"},
  };
  // Each text is compared in full, so a change of wording in the table has to be made here too.
  for (const auto& [code, text] : known) {
    ASSERT_NE(xcsReasonText(code), nullptr) << code;
    EXPECT_STREQ(xcsReasonText(code), text) << code;
  }
  // Most of these values sit right beside a known code (1, 2000, 2054, 2258), where a search that
  // settles for the nearest entry would give a wrong text. The others lie in a gap or far outside.
  // Callers have to expect null before they print the result.
  for (std::int32_t unknown : {-1, 1, 2000, 2012, 2054, 2258, INT_MAX})
    EXPECT_EQ(xcsReasonText(unknown), nullptr) << unknown;
}

}  // namespace
