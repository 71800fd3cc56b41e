// que_get_test.cpp - IvzQue gets and puts against the queue manager
// stand-in: buffer growth, fixed-size gets, browse positions lost by a
// reopen, record-version fall-back, context, implicit open.
#include <cstring>

#include "objmgr_test.h"

using namespace objmgr_test;

namespace {

// Reaches the class-wide version settings and a message's descriptor.
struct VersionProbe : IvzMsg {
  // descriptor() is not reachable from the tests, so they go through this subclass. Called on a
  // fresh probe, it tells which version a message constructed now would start with.
  long version() const { return descriptor().version; }
  static long messageVersion() { return IvzMsg::versionSupported(); }
  // The setting belongs to the class, not to a message, so a test that lowered it has to put back
  // the 2 that other tests start from.
  static void restore() { IvzMsg::setVersionSupported(2); }
};
// Does for get options what VersionProbe does for messages. A temporary GmoProbe() shows the
// version that new get options are built with after a fall-back.
struct GmoProbe : IvzGmo {
  long version() const { return record().version; }
  static void restore() { IvzGmo::setVersionSupported(2); }
};

// The members are constructed before SetUp() has made the root and QM1, so constructing them must
// not need a running queue manager. No test connects explicitly; the first operation on the queue
// does it.
class QueTest : public ObjmgrTest {
 protected:
  IvzMgr mgr{"QM1"};
  IvzQue queue{"Q1"};
  void SetUp() override {
    ObjmgrTest::SetUp();
    // The queue refers to mgr rather than owning it. mgr is declared first and therefore destroyed
    // last, so the reference holds for the queue's whole life.
    queue.setConnectionReference(&mgr);
  }
  // The root goes away in the base TearDown; end the connection before it.
  void TearDown() override {
    mgr.disconnect();
    ObjmgrTest::TearDown();
  }
};

// A message with no buffer of its own starts with 2048 bytes. The 5000-byte message is refused
// with 2080, but the refusal reports its length, so the library grows the buffer to exactly 5000
// and the second get succeeds. The caller sees only the success.
TEST_F(QueTest, GetGrowsANewMessageUntilTheMessageFits) {
  const std::string big(5000, 'x');
  putFromOutside("Q1", big);
  // Forgets the calls made so far, so that the counts below cover the get alone.
  clearCalls();
  IvzMsg msg;
  ASSERT_TRUE(queue.get(msg)) << queue.reasonCode();
  auto gets = callsNamed("VZGET");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].bufferLength, 2048);
  EXPECT_EQ(gets[0].cc, 2);
  EXPECT_EQ(gets[0].rc, 2080);
  EXPECT_EQ(gets[0].dataLength, 5000);
  EXPECT_EQ(gets[1].bufferLength, 5000);
  EXPECT_EQ(gets[1].cc, 0);
  // The refused get wrote the message's descriptor back; the retry goes out
  // with the caller's (no message id) again.
  EXPECT_TRUE(gets[1].mdMessageId.isNull());
  EXPECT_EQ(msg.messageLength(), 5000u);
  EXPECT_EQ(msg.totalMessageLength(), 5000u);
  EXPECT_EQ(msg.bufferLength(), 5000u);
  EXPECT_EQ(textOf(msg), big);
  EXPECT_EQ(queue.completionCode(), 0);
  EXPECT_EQ(queue.reasonCode(), 0);
}

// Without the correlation id the 3000-byte message would come first. Both messages exceed the
// initial 2048 bytes, so the get has to be repeated, and the length of 4000 proves that the repeat
// still selected the second one.
TEST_F(QueTest, RetryAfterGrowthUsesTheDescriptorTheCallerGave) {
  // Two long messages; the caller asks for the second by correlation id.
  unsigned char first[24] = {1};
  unsigned char second[24] = {2};
  putFromOutside("Q1", std::string(3000, 'a'), first);
  putFromOutside("Q1", std::string(4000, 'b'), second);
  clearCalls();
  IvzMsg msg;
  msg.setCorrelationId(second);
  ASSERT_TRUE(queue.get(msg)) << queue.reasonCode();
  EXPECT_EQ(msg.messageLength(), 4000u);
  EXPECT_EQ(msg.correlationId(), IvzBin(second, 24));
  auto gets = callsNamed("VZGET");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_TRUE(gets[1].mdMessageId.isNull());
  EXPECT_EQ(gets[1].mdCorrelationId, IvzBin(second, 24));
}

// One fixed-size get of a 5000-byte message into 100 bytes. cc, rc and messageLength are the
// expected outcome; messageLength counts the bytes delivered to the buffer, not the length of the
// message on the queue.
struct FixedCase {
  const char* name;
  long getOptions;
  bool got;
  long cc, rc;
  std::size_t messageLength;
};

class QueFixedTest : public QueTest, public ::testing::WithParamInterface<FixedCase> {};

// Giving a size turns growth off: there is one VZGET whatever its outcome. A warning (code 1)
// still counts as a message received, so get() returns true for the truncated case.
TEST_P(QueFixedTest, FixedSizeGetIsNotRetried) {
  const FixedCase& c = GetParam();
  putFromOutside("Q1", std::string(5000, 'y'));
  clearCalls();
  IvzMsg msg;
  IvzGmo gmo;
  gmo.setOptions(c.getOptions);
  EXPECT_EQ(queue.get(msg, gmo, 100), c.got);
  EXPECT_EQ(callsNamed("VZGET").size(), 1u);
  EXPECT_EQ(queue.completionCode(), c.cc);
  EXPECT_EQ(queue.reasonCode(), c.rc);
  EXPECT_EQ(msg.bufferLength(), 100u);
  EXPECT_EQ(msg.messageLength(), c.messageLength);
  // The full length is known in both cases, even when nothing was delivered, so a caller can size
  // its next get from it.
  EXPECT_EQ(msg.totalMessageLength(), 5000u);
  // The message is still there when truncation was not accepted.
  EXPECT_EQ(drain("Q1").size(), c.got ? 0u : 1u);
}

// The name of each case becomes the suffix of the test name, where googletest accepts only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, QueFixedTest,
    ::testing::Values(FixedCase{"refused", 0, false, 2, 2080, 0},
                      FixedCase{"accepted", vz::kGetAcceptTruncated, true, 1, 2079, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// The library cannot enlarge memory that the caller supplied, so 2080 goes straight back after one
// call and the message keeps pointing at the same buffer.
TEST_F(QueTest, UserBufferTooSmallIsNotRetried) {
  putFromOutside("Q1", std::string(500, 'z'));
  char buffer[100];
  IvzMsg msg;
  ASSERT_TRUE(msg.useEmptyBuffer(buffer, sizeof buffer));
  clearCalls();
  EXPECT_FALSE(queue.get(msg));
  EXPECT_EQ(queue.reasonCode(), 2080);
  EXPECT_EQ(callsNamed("VZGET").size(), 1u);
  EXPECT_EQ(msg.bufferPointer(), buffer);
}

// An empty queue is reported with the reason of the get itself, 2033, once the wait has run out,
// and the message is left with length 0.
TEST_F(QueTest, NoMessageGivesTheReasonOfTheGet) {
  IvzMsg msg;
  IvzGmo gmo;
  gmo.setOptions(vz::kGetWait);
  gmo.setWaitInterval(10);
  EXPECT_FALSE(queue.get(msg, gmo));
  EXPECT_EQ(queue.completionCode(), 2);
  EXPECT_EQ(queue.reasonCode(), 2033);
  EXPECT_EQ(msg.messageLength(), 0u);
}

// A browse position lives in the open handle. After a reopen a relative browse has nothing to
// start from, so the library refuses it with 6105 itself instead of passing it on, until a
// browse-first sets a new position.
TEST_F(QueTest, BrowseNextAfterAReopenFailsUntilBrowseFirst) {
  for (const char* text : {"m1", "m2", "m3"}) putFromOutside("Q1", text);
  // A new message for each get, so that the ids of the last one do not
  // select the next.
  auto browse = [&](long options, std::string& text) {
    IvzMsg msg;
    IvzGmo gmo;
    gmo.setOptions(options);
    const bool got = queue.get(msg, gmo);
    text = textOf(msg);
    // Runs after refused gets as well, so the total length has to agree with the text there too.
    EXPECT_EQ(msg.totalMessageLength(), text.size());
    return got;
  };
  std::string text;
  ASSERT_TRUE(browse(vz::kGetBrowseFirst, text)) << queue.reasonCode();
  EXPECT_EQ(text, "m1");
  ASSERT_TRUE(browse(vz::kGetBrowseNext, text)) << queue.reasonCode();
  EXPECT_EQ(text, "m2");

  // Adding output access reopens the queue and loses the browse cursor.
  ASSERT_TRUE(queue.openFor(vz::kOpenOutput)) << queue.reasonCode();
  // The options add up: inquire and browse came from the implicit open of the first browse, output
  // from openFor().
  EXPECT_EQ(queue.openOptions(), vz::kOpenInquire | vz::kOpenBrowse | vz::kOpenOutput);
  clearCalls();
  // The get under the cursor needs input access: a second reopen, after
  // which the position is still lost.
  for (long options : {vz::kGetBrowseNext, vz::kGetBrowseMessageUnderCursor,
                       vz::kGetMessageUnderCursor, vz::kGetBrowseNext}) {
    SCOPED_TRACE(options);
    EXPECT_FALSE(browse(options, text));
    EXPECT_EQ(queue.completionCode(), 2);
    EXPECT_EQ(queue.reasonCode(), 6105);
  }
  EXPECT_EQ(queue.openOptions(),
            vz::kOpenInquire | vz::kOpenBrowse | vz::kOpenOutput | vz::kOpenInputAsDefined);
  // The single open belongs to the third pass, the first to need input access. The fourth pass
  // repeats browse-next to show that this reopen did not clear the lost-position state.
  EXPECT_EQ(callsNamed("VZOPEN").size(), 1u);
  // All four were refused before a VZGET was made.
  EXPECT_TRUE(callsNamed("VZGET").empty());

  // Browsing starts over at m1; it does not resume after m2, where the old cursor stood.
  ASSERT_TRUE(browse(vz::kGetBrowseFirst, text)) << queue.reasonCode();
  EXPECT_EQ(text, "m1");
  ASSERT_TRUE(browse(vz::kGetBrowseNext, text)) << queue.reasonCode();
  EXPECT_EQ(text, "m2");
}

// With behavior 0 the library neither opens a closed queue nor adds access to an open one; both
// cases give 6125. The setting is static and so applies to every object, not just this queue.
TEST_F(QueTest, ImplicitOpenOffRefusesGetsAndPutsOnAClosedQueue) {
  IvzObj::setBehavior(0);
  IvzMsg msg;
  setText(msg, "x");
  EXPECT_FALSE(queue.put(msg));
  EXPECT_EQ(queue.reasonCode(), 6125);
  ASSERT_TRUE(queue.setOpenOptions(vz::kOpenOutput));
  ASSERT_TRUE(queue.open());
  EXPECT_TRUE(queue.put(msg)) << queue.reasonCode();
  // Open for output only: a get needs input access.
  EXPECT_FALSE(queue.get(msg));
  EXPECT_EQ(queue.reasonCode(), 6125);
  // The refused get left the open options as they were.
  EXPECT_EQ(queue.openOptions(), vz::kOpenOutput);
}

// The put opens the queue for output and the get then adds input access, which is why the options
// checked after the get hold both.
TEST_F(QueTest, PutAndGetRoundTripWithImplicitOpens) {
  IvzMsg out;
  setText(out, "hello");
  out.setReplyToQueueName("REPLY.Q");
  IvzPmo pmo;
  pmo.setOptions(vz::kPutNewMessageId | vz::kPutNoSyncpoint);
  ASSERT_TRUE(queue.put(out, pmo)) << queue.reasonCode();
  EXPECT_EQ(std::string(pmo.resolvedQueueName()), "Q1");
  EXPECT_EQ(std::string(pmo.resolvedQueueManagerName()), "QM1");
  // The put wrote the new id back into the caller's message; it is compared with the received one
  // at the end.
  EXPECT_FALSE(out.messageId().isNull());

  IvzMsg in;
  ASSERT_TRUE(queue.get(in)) << queue.reasonCode();
  EXPECT_EQ(queue.openOptions(), vz::kOpenInquire | vz::kOpenOutput | vz::kOpenInputAsDefined);
  EXPECT_EQ(textOf(in), "hello");
  EXPECT_TRUE(in.formatIs("VZSTR   "));
  EXPECT_EQ(std::string(in.replyToQueueName()), "REPLY.Q");
  EXPECT_EQ(in.messageId(), out.messageId());
}

// A queue manager whose command level refuses the version-2 records.
class QueFallbackTest : public QueTest {
 protected:
  IvzMgr old{"OLDQM"};
  IvzQue oldQueue{"Q1"};
  // The base call comes first because OLDQM is created in the root it makes. clearCalls() comes
  // last, so each test starts with an empty record.
  void SetUp() override {
    QueTest::SetUp();
    vzqm({"create", "OLDQM", "--command-level", "420"});
    defineQueue("Q1", {}, "OLDQM");
    oldQueue.setConnectionReference(&old);
    clearCalls();
  }
  // The fall-back lowers class-wide versions; the next test of the same
  // process starts from version 2 again.
  void TearDown() override {
    old.disconnect();
    VersionProbe::restore();
    GmoProbe::restore();
    QueTest::TearDown();
  }
};

// The version-2 descriptor is refused with 2026, the class-wide version drops to 1 and the same
// message is sent again. The refusal does not show in the queue's completion code. Messages built
// afterwards start at version 1 and need one call only.
TEST_F(QueFallbackTest, PutFallsBackToVersionOneAndLaterMessagesAreBuiltSo) {
  IvzMsg msg;
  setText(msg, "first");
  ASSERT_EQ(VersionProbe::messageVersion(), 2);
  ASSERT_TRUE(oldQueue.put(msg)) << oldQueue.reasonCode();
  auto puts = callsNamed("VZPUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].mdVersion, 2);
  EXPECT_EQ(puts[0].rc, 2026);
  EXPECT_EQ(puts[1].mdVersion, 1);
  EXPECT_EQ(puts[1].cc, 0);
  EXPECT_EQ(oldQueue.completionCode(), 0);
  EXPECT_EQ(VersionProbe::messageVersion(), 1);
  EXPECT_EQ(VersionProbe().version(), 1);

  // A later message goes out as version 1 at once.
  clearCalls();
  IvzMsg later;
  setText(later, "second");
  ASSERT_TRUE(oldQueue.put(later));
  puts = callsNamed("VZPUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].mdVersion, 1);
}

// Two records have to fall back, one for each refusal: 2186 lowers the get options, then 2026
// lowers the descriptor, and the third get succeeds with both at version 1.
TEST_F(QueFallbackTest, GetFallsBackForOptionsAndDescriptor) {
  putFromOutside("Q1", "waiting", nullptr, "OLDQM");
  clearCalls();
  IvzMsg msg;
  ASSERT_TRUE(oldQueue.get(msg)) << oldQueue.reasonCode();
  EXPECT_EQ(textOf(msg), "waiting");
  auto gets = callsNamed("VZGET");
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[0].rc, 2186);
  EXPECT_EQ(gets[1].optionsVersion, 1);
  EXPECT_EQ(gets[1].rc, 2026);
  EXPECT_EQ(gets[2].optionsVersion, 1);
  EXPECT_EQ(gets[2].mdVersion, 1);
  EXPECT_EQ(gets[2].cc, 0);
  EXPECT_EQ(GmoProbe().version(), 1);
  EXPECT_EQ(VersionProbe().version(), 1);
}

TEST_F(QueFallbackTest, NoFallBackForWhatVersionOneCannotCarry) {
  // Message flags and match options other than 3 need version 2.
  IvzMsg flagged;
  setText(flagged, "in a group");
  flagged.setMessageFlags(0x8);
  EXPECT_FALSE(oldQueue.put(flagged));
  EXPECT_EQ(oldQueue.reasonCode(), 2026);
  // One call means that no retry was made: a version-1 record would have dropped the flags without
  // telling the caller.
  EXPECT_EQ(callsNamed("VZPUT").size(), 1u);

  IvzMsg msg;
  IvzGmo gmo;
  gmo.setMatchOptions(vz::kMatchCorrelationId);
  EXPECT_FALSE(oldQueue.get(msg, gmo));
  EXPECT_EQ(oldQueue.reasonCode(), 2186);
  EXPECT_EQ(callsNamed("VZGET").size(), 1u);
  // A refusal that is passed on to the caller must leave the class-wide version alone.
  EXPECT_EQ(VersionProbe::messageVersion(), 2);
}

// The put options outlive the queue they refer to. The put has to notice this and refuse with 6121
// before any VZPUT, not follow the old pointer.
TEST_F(QueTest, ContextQueueThatWasDestroyedIsNotUsed) {
  auto context = std::make_unique<IvzQue>("Q1");
  context->setConnectionReference(&mgr);
  IvzPmo pmo;
  pmo.setContextReference(context.get());
  context.reset();
  IvzMsg msg;
  setText(msg, "x");
  clearCalls();
  EXPECT_FALSE(queue.put(msg, pmo));
  EXPECT_EQ(queue.completionCode(), 2);
  EXPECT_EQ(queue.reasonCode(), 6121);
  EXPECT_TRUE(callsNamed("VZPUT").empty());
}

// The put tries to open the context queue implicitly. The failure is split over two objects: the
// target queue says 6122, and the context queue holds the underlying reason, 2085.
TEST_F(QueTest, ContextQueueThatCannotBeOpenedIsRefused) {
  IvzQue missing("NO.SUCH.QUEUE");
  missing.setConnectionReference(&mgr);
  IvzPmo pmo;
  pmo.setContextReference(&missing);
  IvzMsg msg;
  setText(msg, "x");
  EXPECT_FALSE(queue.put(msg, pmo));
  EXPECT_EQ(queue.reasonCode(), 6122);
  EXPECT_EQ(missing.reasonCode(), 2085);
}

// Context travels from the message got on IN.Q to the one put on Q1. IN.Q must be open with
// save-all-context before the get, since it is the get that saves the context.
TEST_F(QueTest, PassAllContextFromTheQueueAMessageCameFrom) {
  defineQueue("IN.Q");
  IvzQue in("IN.Q");
  in.setConnectionReference(&mgr);
  ASSERT_TRUE(in.setOpenOptions(vz::kOpenInquire | vz::kOpenInputShared | vz::kOpenSaveAllContext));
  IvzMsg request;
  setText(request, "req");
  request.setApplicationIdData("identity-of-origin");
  IvzPmo setAll;
  // Makes the put carry the identity data set in the message, so that there is a recognizable
  // value to pass on.
  setAll.setOptions(vz::kPutSetAllContext);
  ASSERT_TRUE(in.put(request, setAll)) << in.reasonCode();
  IvzMsg got;
  ASSERT_TRUE(in.get(got)) << in.reasonCode();
  // Context saved: the queue may not be closed and reopened now.
  EXPECT_FALSE(in.openFor(vz::kOpenBrowse));
  EXPECT_EQ(in.reasonCode(), 6102);

  IvzMsg forward;
  setText(forward, "fwd");
  IvzPmo pass;
  pass.setOptions(vz::kPutPassAllContext);
  pass.setContextReference(&in);
  ASSERT_TRUE(queue.put(forward, pass)) << queue.reasonCode();
  // The test never asked for pass-all-context access on this queue; the put derived it from its
  // own options. Masking leaves other open options out of the comparison.
  EXPECT_EQ(queue.openOptions() & (vz::kOpenPassAllContext | vz::kOpenOutput),
            vz::kOpenPassAllContext | vz::kOpenOutput);
  auto seen = drain("Q1");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(vz::readField(seen[0].md.applicationIdData), "identity-of-origin");
}

TEST_F(QueTest, ABrokenConnectionDisconnectsTheManager) {
  putFromOutside("Q1", "before the stop");
  IvzMsg msg;
  // Connects and opens the queue before the stop, so that the later gets meet a connection that
  // already exists.
  ASSERT_TRUE(queue.get(msg));
  vzqm({"stop", "QM1", "--immediate"});
  // The first call learns that the queue manager is stopping; that alone
  // ends nothing.
  EXPECT_FALSE(queue.get(msg));
  EXPECT_EQ(queue.reasonCode(), 2162);
  EXPECT_TRUE(mgr.connectionStatus());
  EXPECT_FALSE(queue.get(msg));
  EXPECT_EQ(queue.completionCode(), 2);
  // 2009 is the reason that ends the connection: the manager becomes disconnected, and the queue
  // is closed with it and its handle reset to 0.
  EXPECT_EQ(queue.reasonCode(), 2009);
  EXPECT_FALSE(mgr.connectionStatus());
  EXPECT_FALSE(queue.openStatus());
  EXPECT_EQ(queue.objectHandle(), 0);
}

}  // namespace
