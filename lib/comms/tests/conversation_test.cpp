// One conversation suite over both transport modules: the test process opens
// conversations through the module (loaded by file name, as the channel code
// does) to a comms_peer process that accepted them through the same module.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transport.h"
#include "vztest.h"
#include "xcs.h"

namespace {

// Both the address SetUp gives this process and the text an SPX peer must report back for it, so
// AcceptedConversationShowsThePartner compares against this same constant.
constexpr char kSelf[] = "00000001.00A0C9123456";

// One transport module with the values that differ between the two; tests read them through
// GetParam() instead of branching on the module's name.
struct ModuleCase {
  const char* module;
  // Longest segment in bytes, the 8-byte header included: a segment of exactly this total must
  // come back whole, and a header announcing one byte more must be refused.
  std::int32_t maximum;
  // What an unreachable and a refusing partner give.
  std::int32_t unreachable, refusing;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ModuleCase. Without it a failing test would show the parameter as raw bytes, pointer value
// included.
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.module; }

const ModuleCase kSpx{"spxcomm", kSpxMaximumSegment, kCciNetworkUnreachable, kCciPartnerRefused};
// Over NetBIOS a name that nobody holds gives the same code as a refusal, so both columns are
// equal here, while SPX tells the two apart.
const ModuleCase kNetb{"nbcomm", kNetbMaximumSegment, kCciPartnerRefused, kCciPartnerRefused};

// Holds the loaded module, the running peers and the caller's record for one test. The helpers
// fall into two groups: those ending in Ok assert success, while open and receive hand the
// module's result back so that a test can expect a failure.
class Conversation : public vztest::RootTest, public ::testing::WithParamInterface<ModuleCase> {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    setenv("VZ_IPX_ADDRESS", kSelf, 1);
    // A whole-segment test sets this variable in the process environment, where it would outlast
    // that test. Removing it here gives each test the default mode unless the test sets it itself
    // afterwards.
    unsetenv("VZNBBIGBUFF");
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so no test calls through a module
    // that did not load.
    ASSERT_TRUE(module_.load(GetParam().module, &error)) << error;
    // The process id keeps the name apart from those of test processes running at the same time.
    // It is also the partner text that a NetBIOS peer must show for this end.
    localName_ = "TEST" + std::to_string(getpid());
  }

  bool spx() const { return module_.protocol() == chl::Protocol::Spx; }

  // Starts a peer listening at `where` ("0": any SPX socket, "": a fresh
  // NetBIOS name); the address to dial.
  std::string startPeer(const std::string& where = "", const std::string& delayMs = "") {
    // An SPX peer left to choose its socket makes the address unknown beforehand, which is why the
    // caller has to dial the returned address and not the one passed in.
    std::string at = where.empty() ? (spx() ? "0" : "PEER" + std::to_string(getpid())) : where;
    // Numbered by the count before this peer is added: the first peer writes peer0.out, the second
    // peer1.out. A shared file could yield the READY line of an earlier peer.
    std::string out = root() + "/peer" + std::to_string(peers_.size()) + ".out";
    peers_.emplace_back(std::make_unique<vztest::Background>());
    std::vector<std::string> args = {"comms_peer", chl::modulePath(GetParam().module), at};
    if (!delayMs.empty()) args.push_back(delayMs);
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failed start
    // the wait below fails too and the returned address is empty.
    EXPECT_TRUE(peers_.back()->start(args, out));
    std::string address;
    // The peer prints READY only once its address exists, so polling its output makes sure that
    // the caller never dials too early. With a delay the line still comes first, and the peer is
    // then listening but not yet accepting.
    EXPECT_TRUE(vztest::eventually([&] {
      std::string text = vztest::readFile(out);
      auto at = text.find("READY ");
      if (at == std::string::npos) return false;
      // Takes the text between "READY " (6 characters) and the end of the line. For "READY PEER42"
      // at position 0 the newline is at 12, so the length is 12 - 0 - 6 = 6 and the result
      // "PEER42".
      address = text.substr(at + 6, text.find('\n', at) - at - 6);
      return true;
    })) << vztest::readFile(out);
    return address;
  }

  ConnectionParameters parameters(const std::string& partner) {
    return chl::outgoing(module_.protocol(), partner, localName_);
  }

  // Opens a conversation to `partner`; the module's result.
  std::int32_t open(const std::string& partner, ConversationRecord* c, std::int32_t* failed) {
    ConnectionParameters p = parameters(partner);
    *c = ConversationRecord{};
    // The record is emptied just before, so this must come after it. It stores a pointer to the
    // fixture's array, not a copy: what a test writes into callerRecord_ before the call is what
    // the module finds there.
    c->callerRecord = callerRecord_;
    // The socket or NetBIOS library has to be loaded before a conversation is allocated. If that
    // step fails, its code is returned and *failed keeps the value the caller gave it.
    if (std::int32_t rc = module_.loadDLLs(&p); rc != 0) return rc;
    return module_.allocConv(&p, c, failed);
  }

  // Returns void because ASSERT requires it; the conversation comes back through c, which open
  // empties first, so callers may pass an uninitialised record.
  void openOk(const std::string& partner, ConversationRecord* c) {
    std::int32_t failed = 0;
    ASSERT_EQ(open(partner, c, &failed), 0) << errorLog();
    ASSERT_EQ(failed, 0);
  }

  void sendOk(ConversationRecord* c, const std::vector<unsigned char>& bytes) {
    std::int32_t failed = 0;
    ASSERT_EQ(module_.send(c, static_cast<std::int32_t>(bytes.size()), bytes.data(), &failed), 0)
        << errorLog();
  }

  // Receives one segment; the module's result, the bytes in *got.
  std::int32_t receive(ConversationRecord* c, std::vector<unsigned char>* got,
                       std::int32_t* failed) {
    std::int32_t length = -1;
    // A deliberately invalid, non-null start value: the check for nullptr below passes only if the
    // module itself clears the pointer when a receive fails.
    unsigned char* buffer = reinterpret_cast<unsigned char*>(1);
    std::int32_t rc = module_.receive(c, &length, &buffer, failed);
    if (rc != 0) {
      EXPECT_EQ(buffer, nullptr);
      return rc;
    }
    // The bytes are copied out before the buffer goes back. The module handed it out, so it is
    // released through the module's freeMem and not with free or delete.
    got->assign(buffer, buffer + length);
    module_.freeMem(c, buffer);
    return 0;
  }

  // A command segment for the peer.
  static std::vector<unsigned char> command(const std::string& op,
                                            const std::vector<unsigned char>& rest = {}) {
    // The peer looks at the first four body bytes, so op is normally four characters long. A
    // longer op such as "ECHOtraced-bytes" simply runs on into the data, and as "ECHO" is no
    // command the segment is echoed.
    std::vector<unsigned char> body(op.begin(), op.end());
    body.insert(body.end(), rest.begin(), rest.end());
    return chl::segment(body.data(), body.size());
  }

  // Reads the whole log each time, including what earlier steps of the same test wrote. Loops that
  // search it therefore look for a text that differs from case to case.
  std::string errorLog() { return vztest::readFile(dataDir() + "/errors/AVZERROR.LOG"); }

  // Joins the text of the files ending in ".FDC" in the error directory; the result is empty when
  // no report was written, which HeaderAndBodySentApart relies on.
  std::string reports() {
    std::string all;
    for (const auto& f : vztest::listDir(dataDir() + "/errors"))
      if (f.size() > 4 && f.substr(f.size() - 4) == ".FDC")
        all += vztest::readFile(dataDir() + "/errors/" + f);
    return all;
  }

  chl::Module module_;
  std::string localName_;
  // A peer loops over conversations without end of its own accord, so its Background object is
  // kept here for as long as the test runs.
  std::vector<std::unique_ptr<vztest::Background>> peers_;
  unsigned char callerRecord_[kCallerRecordLength] = {};
};

// Builds a valid segment of `total` bytes, header included. total must be at least the header
// length, since the subtraction is unsigned; 8 gives an empty body.
std::vector<unsigned char> pattern(std::size_t total) {
  std::vector<unsigned char> body(total - kSegmentHeaderLength);
  // Multiplying by the odd number 7 makes the byte values repeat only after 256 positions, so
  // dropped or swapped pieces show up in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i * 7 + 3);
  // Keeps the first four bytes from ever forming one of the peer's commands. Shorter bodies need
  // no mark: the peer reads a command only from segments of 12 bytes or more.
  if (body.size() >= 4) std::memcpy(body.data(), "ECHO", 4);
  return chl::segment(body.data(), body.size());
}

TEST_P(Conversation, SegmentsOfEverySizeComeBackWhole) {
  std::string peer = startPeer();
  ConversationRecord c;
  openOk(peer, &c);
  EXPECT_EQ(c.maximumSegmentLength, GetParam().maximum);
  EXPECT_STREQ(c.partnerText, peer.c_str());
  // Size 8 is a bare header and 12 a header with just "ECHO"; the last one is the module's own
  // limit, header included.
  for (std::size_t size : {std::size_t{8}, std::size_t{12}, std::size_t{1200}, std::size_t{4094},
                           std::size_t{4095}, std::size_t{20000},
                           static_cast<std::size_t>(GetParam().maximum)}) {
    SCOPED_TRACE(size);
    auto sent = pattern(size);
    sendOk(&c, sent);
    std::vector<unsigned char> got;
    std::int32_t failed = 0;
    ASSERT_EQ(receive(&c, &got, &failed), 0) << errorLog();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(got, sent);
  }
  EXPECT_EQ(module_.freeConv(&c), 0);
  if (spx()) {
    EXPECT_EQ(c.socket, -1);
  }
}

TEST_P(Conversation, AcceptedConversationShowsThePartner) {
  std::string peer = startPeer();
  ConversationRecord c;
  openOk(peer, &c);
  sendOk(&c, command("WHO "));
  std::vector<unsigned char> got;
  std::int32_t failed = 0;
  ASSERT_EQ(receive(&c, &got, &failed), 0);
  // Skips the 8-byte segment header; what remains is the partner text as the peer's own
  // conversation record holds it.
  std::string shown(got.begin() + 8, got.end());
  // The SPX text is padded with blanks to 264 characters: 21 for the address and 243 blanks. The
  // NetBIOS one is the bare local name without padding.
  std::string expected = spx() ? std::string(kSelf) + std::string(264 - std::strlen(kSelf), ' ')
                               : localName_;
  EXPECT_EQ(shown, expected);
}

// One header the peer is told to send. Despite the type's name the table also holds good ones,
// marked by `accepted`, to prove that both eye-catchers are taken.
struct BadHeader {
  const char* name;
  std::vector<unsigned char> bytes;  // what the peer sends
  bool accepted;
};

// Builds a header by hand, with a total that need not match the bytes that follow, which
// chl::segment does not offer to the tests.
std::vector<unsigned char> header(const unsigned char eye[4], std::uint32_t total,
                                  std::size_t bodyBytes) {
  std::vector<unsigned char> h(eye, eye + 4);
  // Writes the total with the most significant byte first: 100 becomes 00 00 00 64.
  for (int i = 3; i >= 0; --i) h.push_back(static_cast<unsigned char>(total >> (8 * i)));
  h.resize(h.size() + bodyBytes, 'b');
  return h;
}

TEST_P(Conversation, HeadersAreCheckedAndBadOnesReported) {
  const unsigned char wrong[4] = {'T', 'S', 'H', 'X'};
  std::uint32_t maximum = static_cast<std::uint32_t>(GetParam().maximum);
  std::vector<BadHeader> cases = {
      {"ebcdic eye-catcher", header(kEyeCatcherEbcdic, 20, 12), true},
      {"ascii eye-catcher", header(kEyeCatcherAscii, 20, 12), true},
      {"wrong eye-catcher", header(wrong, 20, 12), false},
      {"total above the maximum", header(kEyeCatcherAscii, maximum + 1, 12), false},
      {"total below a header", header(kEyeCatcherAscii, 4, 12), false},
  };
  // The caller's record is filled before the first conversation opens. The two texts are searched
  // for in the report at the end, which proves that the module reads the record through the
  // pointer set in open.
  std::memcpy(callerRecord_ + kCallerInt1, "\x11\0\0\0", 4);
  std::memcpy(callerRecord_ + kCallerInt2, "\x22\0\0\0", 4);
  std::strcpy(reinterpret_cast<char*>(callerRecord_ + kCallerText1), "CHANNEL.ONE");
  std::strcpy(reinterpret_cast<char*>(callerRecord_ + kCallerText3), "THIRD.TEXT");
  std::string peer = startPeer();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ConversationRecord c;
    openOk(peer, &c);
    // The header under test travels as data inside a valid command segment, and the peer sends it
    // back bare. This end's send therefore never sees a bad header, only its receive does.
    sendOk(&c, command("RAW ", k.bytes));
    std::vector<unsigned char> got;
    std::int32_t failed = 0;
    std::int32_t rc = receive(&c, &got, &failed);
    if (k.accepted) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(got, k.bytes);
    } else {
      EXPECT_EQ(rc, kCciBadHeader);
      EXPECT_EQ(failed, 1);
      // The error log and one report: bad segments come from outside, and
      // more from the same partner within a minute write no further report.
      EXPECT_EQ(vztest::listDir(dataDir() + "/errors").size(), 2u);
    }
    // Needed before the next case: the peer serves one conversation at a time and takes another
    // only after its receive on this one has failed.
    module_.freeConv(&c);
  }
  EXPECT_NE(errorLog().find("AVZ9207"), std::string::npos) << errorLog();
  std::string fdc = reports();
  EXPECT_NE(fdc.find("Dump of Transmission Segment Header"), std::string::npos) << fdc;
  EXPECT_NE(fdc.find("CHANNEL.ONE"), std::string::npos) << fdc;
  EXPECT_NE(fdc.find("THIRD.TEXT"), std::string::npos) << fdc;
}

TEST_P(Conversation, PartnerClosingMidSegmentGivesNoBuffer) {
  std::string peer = startPeer();
  ConversationRecord c;
  openOk(peer, &c);
  // The header promises 100 bytes; 50 arrive, then the partner ends.
  sendOk(&c, command("RAWX", header(kEyeCatcherAscii, 100, 42)));
  std::vector<unsigned char> got;
  std::int32_t failed = 0;
  std::int32_t rc = receive(&c, &got, &failed);
  EXPECT_EQ(failed, 1);
  // SPX is a stream: the missing bytes never come. NetBIOS keeps message
  // boundaries: the message was shorter than its header said.
  EXPECT_EQ(rc, spx() ? kCciPartnerClosed : kCciBadHeader) << errorLog();
  if (spx()) {
    EXPECT_NE(errorLog().find("AVZ9209"), std::string::npos);
  }
}

// A partner may send a segment's header and its body in two sends. SPX is a
// stream; over NetBIOS they are two messages, and the module takes the header
// and then the body with one more receive. A partner that hangs up after the
// header leaves that receive failing.
TEST_P(Conversation, HeaderAndBodySentApart) {
  std::string peer = startPeer();
  ConversationRecord c;
  openOk(peer, &c);
  // The sizes are those of the inner segment. The peer splits it after 8 bytes, so 12 arrives as a
  // header and then 4 bytes, yet must be returned as one segment.
  for (std::size_t size : {std::size_t{12}, std::size_t{4094}, std::size_t{20000}}) {
    SCOPED_TRACE(size);
    auto sent = pattern(size);
    sendOk(&c, command("SPLT", sent));
    std::vector<unsigned char> got;
    std::int32_t failed = 0;
    ASSERT_EQ(receive(&c, &got, &failed), 0) << errorLog();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(got, sent);
  }
  // With no body bytes the data is exactly the 8 bytes that HDRX needs; the header still promises
  // 92 more.
  sendOk(&c, command("HDRX", header(kEyeCatcherAscii, 100, 0)));
  std::vector<unsigned char> got;
  std::int32_t failed = 0;
  std::int32_t rc = receive(&c, &got, &failed);
  EXPECT_EQ(failed, 1);
  std::string log = errorLog();
  if (spx()) {
    EXPECT_EQ(rc, kCciPartnerClosed) << log;
  } else {
    // The hang-up's return code 0x0A has no entry of its own in the table.
    EXPECT_EQ(rc, kCciCallFailed) << log;
    EXPECT_NE(log.find("AVZ9213"), std::string::npos) << log;
    EXPECT_NE(log.find("(Receive)"), std::string::npos) << log;
    EXPECT_EQ(log.find("AVZ9207"), std::string::npos) << log;
  }
  // A partner that hangs up has sent no bad header, so neither transport may write a report for
  // it.
  EXPECT_EQ(reports(), "");
}

TEST_P(Conversation, PartnerClosingBetweenSegments) {
  std::string peer = startPeer();
  ConversationRecord c;
  openOk(peer, &c);
  sendOk(&c, command("BYE "));
  std::vector<unsigned char> got;
  std::int32_t failed = 0;
  std::int32_t rc = receive(&c, &got, &failed);
  EXPECT_EQ(failed, 1);
  // NetBIOS answers a hang-up with return code 0x0A, which the module's error
  // table has no entry for.
  EXPECT_EQ(rc, spx() ? kCciPartnerClosed : kCciCallFailed) << errorLog();
}

TEST_P(Conversation, UnreachableAndRefusingPartners) {
  struct Case {
    const char* partner;
    std::int32_t expected;
    const char* logged;
  };
  std::vector<Case> cases;
  // NetBIOS has a single case, as a name nobody holds is its only way here to fail; SPX tries an
  // unknown network and then a known one with no listener.
  if (spx())
    cases = {{"80000000.00000000ABCD(4001)", GetParam().unreachable, "(error 10051)"},
             {"00000000.0000000000AB(7FF1)", GetParam().refusing, "(error 10061)"}};
  else
    cases = {{"NOBODY", GetParam().unreachable, "(error 20)"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.partner);
    ConversationRecord c;
    std::int32_t failed = 0;
    EXPECT_EQ(open(k.partner, &c, &failed), k.expected);
    EXPECT_EQ(failed, 1);
    EXPECT_NE(errorLog().find(k.logged), std::string::npos) << errorLog();
    // Called on a record whose open failed, so the module has to accept freeConv in that state as
    // well.
    module_.freeConv(&c);
  }
}

TEST_P(Conversation, OperationsAndWireBytesAreTraced) {
  // Tracing is switched on before xcsInitialize runs, and both come before the conversation opens.
  auto on = vztest::run({"vztrace", "on"});
  ASSERT_EQ(on.exitCode, 0) << on.err;
  xcsInitialize(0x30, 0, nullptr, 0, nullptr);
  std::string peer = startPeer();
  ConversationRecord c;
  openOk(peer, &c);
  auto sent = command("ECHOtraced-bytes");
  sendOk(&c, sent);
  std::vector<unsigned char> got;
  std::int32_t failed = 0;
  ASSERT_EQ(receive(&c, &got, &failed), 0);
  module_.freeConv(&c);
  std::string trace =
      vztest::readFile(dataDir() + "/trace/AVZ" + std::to_string(getpid()) + ".TRC");
  const char* ids[] = {"0x2077", "0x207A", "0x207B", "0x2079"};
  const char* netbIds[] = {"0x203F", "0x2042", "0x2043", "0x2041"};
  // Each NetBIOS id lies 0x38 below its SPX counterpart, for example 0x2077 and 0x203F; the two
  // lists must stay in the same order.
  for (int i = 0; i < 4; ++i) {
    const char* id = spx() ? ids[i] : netbIds[i];
    EXPECT_NE(trace.find(id), std::string::npos) << id;
  }
  // 24 is the 8-byte header plus the 16 characters of "ECHOtraced-bytes". The peer echoes the
  // segment, so the received count is the same.
  EXPECT_NE(trace.find("comm 0x012D sent 24 bytes"), std::string::npos) << trace;
  EXPECT_NE(trace.find("comm 0x012C received 24 bytes"), std::string::npos) << trace;
  // The first 16 bytes of the dump: four of eye-catcher, four of length (00 00 00 18, shown as
  // dots) and the first eight of the body.
  EXPECT_NE(trace.find("|TSH ....ECHOtrac|"), std::string::npos) << trace;
}

TEST_P(Conversation, UnsupportedOperations) {
  ConversationRecord c{};
  std::int32_t rc = module_.getUniversalAddress(&c);
  if (spx()) {
    EXPECT_EQ(rc, kCciNotSupported);
    EXPECT_NE(errorLog().find("AVZ9553"), std::string::npos);
  } else {
    EXPECT_EQ(rc, 0);
  }
}

// The generator names each instance after its module, so a failure reads for instance
// Modules/Conversation.UnsupportedOperations/nbcomm. GoogleTest allows only letters, digits and
// underscores in such a name.
INSTANTIATE_TEST_SUITE_P(Modules, Conversation, ::testing::Values(kSpx, kNetb),
                         [](const auto& info) { return std::string(info.param.module); });

// ---- SPX only ------------------------------------------------------------

class SpxConversation : public Conversation {};

// Two of the forms name no socket and so dial the fixed default socket 5E86.
// A node of this process's own (its last three bytes are the process id) gives
// the peer a loopback address that no other test running at the same time
// listens at, so that socket is free whatever else runs.
TEST_P(SpxConversation, AddressFormsReachTheSamePartner) {
  char node[13];
  // Twelve hex digits and the closing NUL fill the array exactly. The mask keeps six digits of the
  // process id: 4660 is 0x1234 and gives 00A0C9001234.
  std::snprintf(node, sizeof node, "00A0C9%06X", static_cast<unsigned>(getpid()) & 0xFFFFFFu);
  // Replaces the address from SetUp and must come before startPeer, because the peer takes its
  // address from the environment it is started with.
  setenv("VZ_IPX_ADDRESS", ("00000001." + std::string(node)).c_str(), 1);
  std::string peer = startPeer("5E86");
  // The second form drops the leading "00" of the node, so ten digits must be read as if padded
  // with zeros on the left; the third has text after a blank that must not disturb the address.
  for (const std::string& form : {"00000001." + std::string(node) + "(5E86)",
                                  std::string(node + 2), std::string(node) + " PEER"}) {
    SCOPED_TRACE(form);
    ConversationRecord c;
    openOk(form, &c);
    EXPECT_STREQ(c.partnerText, form.c_str());
    module_.freeConv(&c);
  }
}

TEST_P(SpxConversation, NodeOfMoreThanTwelveDigitsIsRefused) {
  // In turn: a node of 13 digits, one of 12 characters with two that are not hexadecimal, and no
  // node at all.
  for (const char* form : {"00000001.00A0C91234567(5E86)", "00000001.00A0C91234ZZ", "00000001."}) {
    SCOPED_TRACE(form);
    ConversationRecord c;
    std::int32_t failed = 0;
    EXPECT_EQ(open(form, &c, &failed), kCciBadAddress);
    EXPECT_EQ(failed, 1);
  }
  EXPECT_NE(errorLog().find("AVZ9230"), std::string::npos);
}

TEST_P(SpxConversation, LoadFailuresNameWhatIsMissing) {
  struct Case {
    const char* library;
    const char* logged;
  };
  for (const Case& k : {Case{"NOSUCH.DLL", "function NOSUCH.DLL could not be loaded (error 126)"},
                        Case{"VZPARTIAL.DLL", "function closesocket could not be loaded (error 127)"}}) {
    SCOPED_TRACE(k.library);
    ConnectionParameters p = parameters("A0C9123456");
    // Clears the whole field first, so that no tail of the default library name is left behind a
    // shorter one.
    std::memset(p.bytes + kCpLibraryName, 0, kCpLibraryNameLength);
    std::memcpy(p.bytes + kCpLibraryName, k.library, std::strlen(k.library));
    EXPECT_EQ(module_.loadDLLs(&p), kCciLoadFailed);
    EXPECT_NE(errorLog().find(k.logged), std::string::npos) << errorLog();
  }
}

// Through a socket library that records each send and can fail a receive.
TEST_P(SpxConversation, SendsGoInPiecesAndDatagramAnswersCountNothing) {
  std::string peer = startPeer();
  // The steps of open are spelled out here because open builds its own parameters and would lose
  // the library name set below.
  ConnectionParameters p = parameters(peer);
  std::memset(p.bytes + kCpLibraryName, 0, kCpLibraryNameLength);
  std::memcpy(p.bytes + kCpLibraryName, "VZRECSOCK.DLL", 13);
  ASSERT_EQ(module_.loadDLLs(&p), 0) << errorLog();
  // RTLD_NOLOAD gives a handle only if the library is already in the process. It therefore has to
  // follow loadDLLs, proves that the module loaded this library, and reaches the same instance
  // whose sends are recorded.
  void* recorder = dlopen(chl::modulePath("vzrecsock").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(recorder, nullptr);
  auto sends = reinterpret_cast<const std::vector<int>* (*)()>(dlsym(recorder, "vzrecSends"));
  auto failNextRecv = reinterpret_cast<void (*)(int)>(dlsym(recorder, "vzrecFailNextRecv"));
  ConversationRecord c{};
  std::int32_t failed = 0;
  ASSERT_EQ(module_.allocConv(&p, &c, &failed), 0) << errorLog();
  // The recorder's list keeps growing, so only the entries after this point belong to the segment
  // sent next.
  std::size_t before = sends()->size();
  auto sent = pattern(1200);
  sendOk(&c, sent);
  // 1200 bytes go out as 533 + 533 + 134, header included: the limit applies to each piece and the
  // last takes what is left.
  EXPECT_EQ(std::vector<int>(sends()->begin() + static_cast<std::ptrdiff_t>(before), sends()->end()),
            (std::vector<int>{533, 533, 134}));
  // "Message too long" and "disconnecting" say nothing true about a stream:
  // the receive fails instead of counting bytes that never arrived.
  for (int error : {10040, 10100}) {
    SCOPED_TRACE(error);
    failNextRecv(error);
    std::vector<unsigned char> got;
    // Reset for each round; otherwise the 1 from the previous error would satisfy the check even
    // if the module left it alone.
    failed = 0;
    EXPECT_EQ(receive(&c, &got, &failed), kCciReceiveFailed);
    EXPECT_EQ(failed, 1);
    EXPECT_NE(errorLog().find("(error " + std::to_string(error) + ")"), std::string::npos);
  }
  module_.freeConv(&c);
}

INSTANTIATE_TEST_SUITE_P(Modules, SpxConversation, ::testing::Values(kSpx),
                         [](const auto& info) { return std::string(info.param.module); });

// ---- NetBIOS only --------------------------------------------------------

class NetbConversation : public Conversation {};

TEST_P(NetbConversation, WholeSegmentModeTakesEachSegmentInOneReceive) {
  // Set after SetUp, which removes the variable, and before the peer and the conversation are
  // started.
  setenv("VZNBBIGBUFF", "", 1);
  std::string peer = startPeer();
  ConversationRecord c;
  openOk(peer, &c);
  for (std::size_t size : {std::size_t{8}, std::size_t{4095}, std::size_t{65518}}) {
    SCOPED_TRACE(size);
    auto sent = pattern(size);
    sendOk(&c, sent);
    std::vector<unsigned char> got;
    std::int32_t failed = 0;
    ASSERT_EQ(receive(&c, &got, &failed), 0) << errorLog();
    EXPECT_EQ(got, sent);
  }
}

TEST_P(NetbConversation, WholeSegmentModeChecksTheLengthReceived) {
  setenv("VZNBBIGBUFF", "1", 1);
  std::string peer = startPeer();
  ConversationRecord c;
  openOk(peer, &c);
  // The header says 100 bytes; 120 arrive in the one message.
  sendOk(&c, command("RAW ", header(kEyeCatcherAscii, 100, 112)));
  std::vector<unsigned char> got;
  std::int32_t failed = 0;
  EXPECT_EQ(receive(&c, &got, &failed), kCciBadHeader);
  // The message has a valid eye-catcher and a total within range, so only the comparison with the
  // length received can have caused this report.
  std::string fdc = reports();
  EXPECT_NE(fdc.find("Probe"), std::string::npos);
  EXPECT_NE(fdc.find("Dump of Transmission Segment Header"), std::string::npos);
}

// The partner's name is there but it takes the call only after several
// seconds: the call answers "busy" (0x15) meanwhile and the module tries again.
TEST_P(NetbConversation, BusyPartnerIsCalledAgain) {
  auto on = vztest::run({"vztrace", "on"});
  ASSERT_EQ(on.exitCode, 0) << on.err;
  xcsInitialize(0x30, 0, nullptr, 0, nullptr);
  // The empty first argument keeps the default name. READY is printed before the 5000 ms wait, so
  // startPeer returns while the peer is not yet taking calls, and openOk has to last until it
  // does.
  std::string peer = startPeer("", "5000");
  ConversationRecord c;
  openOk(peer, &c);
  std::string trace =
      vztest::readFile(dataDir() + "/trace/AVZ" + std::to_string(getpid()) + ".TRC");
  EXPECT_EQ(trace.find("Retries expired"), std::string::npos);
  sendOk(&c, pattern(100));
  std::vector<unsigned char> got;
  std::int32_t failed = 0;
  EXPECT_EQ(receive(&c, &got, &failed), 0);
}

TEST_P(NetbConversation, NoLocalNameIsConfigured) {
  // The local name is left out of the call, unlike in parameters(), and that is the condition
  // under test.
  ConnectionParameters p = chl::outgoing(chl::Protocol::Netbios, "PARTNER");
  ConversationRecord c{};
  std::int32_t failed = 0;
  EXPECT_EQ(module_.allocConv(&p, &c, &failed), kCciNoLocalName);
  EXPECT_EQ(failed, 1);
  EXPECT_NE(errorLog().find("AVZ9227"), std::string::npos);
}

TEST_P(NetbConversation, ListenerExportsFillTheBlock) {
  NetworkControlBlock b{};
  ASSERT_EQ(module_.netbReset(&b, 0, 4, 0, 2), kNrcOk);
  EXPECT_EQ(b.command, kNcbReset);
  // A reset carries its numbers in the callName field: the third argument, 4, lands in byte 0 and
  // the last, 2, in byte 2.
  EXPECT_EQ(b.callName[0], 4);
  EXPECT_EQ(b.callName[2], 2);
  ASSERT_EQ(module_.netbAddName(&b, 0, "ABC"), kNrcOk);
  // Names in the block are exactly 16 bytes: shorter ones are filled with blanks, and the
  // 20-letter one further down is cut after P.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.name), 16), "ABC             ");
  EXPECT_EQ(module_.netbAddName(&b, 0, "ABC"), kNrcDuplicateName);
  // A name that is not ours: the listen answers at once, the block filled.
  EXPECT_EQ(module_.netbListen(&b, 0, "ABCDEFGHIJKLMNOPQRST", "*", 30, 60), kNrcNameError);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.name), 16), "ABCDEFGHIJKLMNOP");
  // The block counts timeouts in half seconds, so the 30 and 60 passed in become 60 and 120.
  EXPECT_EQ(b.receiveTimeout, 60);
  EXPECT_EQ(b.sendTimeout, 120);
}

// The direction matters for code 0x06: 0 gives the receive error and 1 the send error. The row
// with direction 7 shows that a value other than 1 can also count as sending.
TEST_P(NetbConversation, ErrorTable) {
  struct Case {
    std::int32_t rc, direction, error, flag;
  };
  const Case cases[] = {
      {0x01, 0, kCciNetbReturnCode1, 0}, {0x03, 1, kCciNetworkUnreachable, 0},
      {0x37, 0, kCciNetworkUnreachable, 0}, {0x05, 1, kCciPartnerRefused, 1},
      {0x22, 0, kCciPartnerRefused, 1}, {0x06, 0, kCciReceiveFailed, 1},
      {0x06, 1, kCciSendFailed, 1}, {0x18, 7, kCciSendFailed, 1},
      {0x0D, 1, kCciNetbiosName, 0}, {0x30, 1, kCciNetbiosName, 0},
      {0x0E, 1, kCciNetbiosName, 1}, {0x11, 0, kCciNetbiosName, 1},
      {0xFB, 1, kCciNetbiosUnavailable, 0}, {0x0A, 0, kCciCallFailed, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.rc);
    // Starts at a value that no row expects, so a flag the module fails to write is noticed for
    // the expected 0 as well as for 1.
    std::int32_t flag = 5;
    EXPECT_EQ(module_.netbError(k.rc, k.direction, &flag), k.error);
    EXPECT_EQ(flag, k.flag);
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, NetbConversation, ::testing::Values(kNetb),
                         [](const auto& info) { return std::string(info.param.module); });

}  // namespace
