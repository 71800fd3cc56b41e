// Putting and getting in one process: order, matching, truncation, browse
// cursors, units of work, context and the reason codes of refused calls.
#include <cstring>
#include <future>
#include <thread>

#include "qm_test_support.h"

namespace qmtest {
namespace {

// Checks putting and getting through the VZ calls, run for the stores that VZ_ON_BOTH_STORES
// names. A test opens queues on the fixture's connection, acts with helpers such as put, get,
// drain, commit and backout, and compares the returned pair of completion and reason code with
// kOk, warning() or failed(). Where a second party matters, the test starts a thread with a
// connection of its own. That thread and the test meet through promises, so the queue is looked at
// while the other unit of work is known to be open. Queue depth, the uncommittedPuts attribute and
// a final drain then show what a put or get left behind.
class PutGetTest : public StoreTest {};
VZ_ON_BOTH_STORES(PutGetTest);

// Opens a queue on a connection of the test's other threads.
vz::ObjectHandle openOn(vz::ConnectionHandle conn, const std::string& queue, Int32 options,
                        Codes* c) {
  // The name is padded with blanks to the width of the descriptor's field. A failed open is
  // reported only through the codes in c; the handle is returned all the same, so a caller that
  // cares has to look at c.
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, queue, ' ');
  vz::ObjectHandle h = -1;
  VZOPEN(conn, &od, options, &h, &c->cc, &c->rc);
  return h;
}

// The descriptor and put options are both input and output: the put fills md and pmo, and the
// message id it left in md is what the later get is compared with.
TEST_P(PutGetTest, RoundTripFillsIdentifiersAndContext) {
  vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
  vz::MessageDescriptor md;
  std::memcpy(md.format, "VZSTR   ", 8);
  md.persistence = vz::kPersistent;
  vz::PutMessageOptions pmo;
  ASSERT_EQ(put(out, "hello", &md, &pmo), kOk);
  // The put wrote back a new message id and the context it gave the message.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(md.messageId), 4), "VZQ ");
  EXPECT_EQ(vz::readField(pmo.resolvedQueueName), "Q1");
  EXPECT_EQ(vz::readField(pmo.resolvedQueueManagerName), "QM1");
  EXPECT_EQ(pmo.knownDestinationCount, 1);

  vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared);
  Got g = get(in);
  ASSERT_EQ(g.codes, kOk);
  EXPECT_EQ(g.data, "hello");
  EXPECT_EQ(g.dataLength, 5);
  EXPECT_EQ(hex(g.md.messageId), hex(md.messageId));
  EXPECT_EQ(vz::readField(g.md.format), "VZSTR");
  EXPECT_EQ(g.md.persistence, vz::kPersistent);
  // The put left the descriptor's priority at its default, so the value got here was chosen by the
  // queue and not by the caller.
  EXPECT_EQ(g.md.priority, 0) << "as the queue's default";
  EXPECT_EQ(g.md.encoding, 546);
  EXPECT_EQ(g.md.putApplicationType, 11);
  EXPECT_FALSE(vz::readField(g.md.userId).empty());
  EXPECT_FALSE(vz::readField(g.md.putApplicationName).empty());
  // The date and time fields are read as exactly eight characters, because they carry no
  // terminating null. npos means that no character other than a digit was found.
  EXPECT_EQ(std::string(g.md.putDate, 8).find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(std::string(g.md.putTime, 8).find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(vz::readField(g.gmo.resolvedQueueName), "Q1");
  // The first get took the message off the queue, so the same call now finds none.
  EXPECT_EQ(get(in).codes, failed(vz::kRcNoMessageAvailable));
}

TEST_P(PutGetTest, PriorityThenArrivalOrFifoWhenTheQueueSaysSo) {
  defineQueue("FIFO", 1, {{vz::kSelMessageDeliverySequence, false, 1, ""}});
  // Both queues get the same five puts; the digit in each text is its priority. Q1 gives the
  // highest first and keeps arrival order among equals: e9, then b5 before d5, then a1 before c1.
  // FIFO ignores the priorities and gives them back as they were put.
  for (const char* q : {"Q1", "FIFO"}) {
    putText(q, "a1", 0, 1);
    putText(q, "b5", 0, 5);
    putText(q, "c1", 0, 1);
    putText(q, "d5", 0, 5);
    putText(q, "e9", 0, 9);
  }
  EXPECT_EQ(drain("Q1"), (std::vector<std::string>{"e9", "b5", "d5", "a1", "c1"}));
  EXPECT_EQ(drain("FIFO"), (std::vector<std::string>{"a1", "b5", "c1", "d5", "e9"}));
}

TEST_P(PutGetTest, MatchingByIdentifiers) {
  vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
  vz::MessageDescriptor m1, m2, m3;
  // Messages two and three share a correlation id, so a match on 0x22 has to settle on the earlier
  // one, two. Their message ids are left for the puts to fill in, and the cases below use the ids
  // written back into m2 and m3.
  std::memset(m1.correlationId, 0x11, 24);
  std::memset(m2.correlationId, 0x22, 24);
  std::memset(m3.correlationId, 0x22, 24);
  ASSERT_EQ(put(out, "one", &m1), kOk);
  ASSERT_EQ(put(out, "two", &m2), kOk);
  ASSERT_EQ(put(out, "three", &m3), kOk);
  vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared | vz::kOpenBrowse);

  // With version 1 options an identifier that is set takes part in the match although matchOptions
  // is 0. With version 2 only the identifiers asked for in matchOptions count: a correlation id of
  // 0x22 that is not asked for is ignored, and the get returns the first message, one. A null
  // expected text means that no message may match.
  struct Case {
    const char* what;
    Int32 gmoVersion, matchOptions;
    const unsigned char* msgId;
    unsigned char correl;
    const char* expected;
  } cases[] = {
      {"version 1: correlation id", 1, 0, nullptr, 0x22, "two"},
      {"version 1: message id", 1, 0, m3.messageId, 0, "three"},
      {"version 1: both, not matching", 1, 0, m3.messageId, 0x11, nullptr},
      {"version 2: correlation id asked", 2, vz::kMatchCorrelationId, nullptr, 0x11, "one"},
      {"version 2: correlation id not asked", 2, 0, nullptr, 0x22, "one"},
      {"version 2: message id only", 2, vz::kMatchMessageId, m2.messageId, 0x11, "two"},
      {"version 2: no such correlation id", 2, 3, nullptr, 0x33, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vz::MessageDescriptor match;
    // Without a message id in the case, the fresh descriptor keeps its default one.
    if (c.msgId) std::memcpy(match.messageId, c.msgId, 24);
    std::memset(match.correlationId, c.correl, 24);
    vz::GetMessageOptions gmo;
    gmo.version = c.gmoVersion;
    gmo.matchOptions = c.matchOptions;
    // Browsing leaves the messages on the queue, so each case searches the same three. Browse
    // first also starts from the top, wherever the case before left the cursor.
    Got g = get(in, vz::kGetBrowseFirst, 100, &match, 0, &gmo);
    if (c.expected) {
      EXPECT_EQ(g.codes, kOk);
      EXPECT_EQ(g.data, c.expected);
    } else {
      EXPECT_EQ(g.codes, failed(vz::kRcNoMessageAvailable));
    }
  }
}

TEST_P(PutGetTest, Truncation) {
  // The message is always the ten bytes 0123456789. A buffer of 4 without accept-truncated fails
  // and leaves it on the queue, depth 1; with accept-truncated the get returns 0123 and the
  // message is gone, its remaining six bytes lost. A browse may truncate as well, but never
  // removes, so its depth stays 1.
  struct Case {
    Int32 options;
    Int32 buffer;
    Codes expected;
    const char* data;
    Int32 depthAfter;
  } cases[] = {
      {vz::kGetNoSyncpoint, 4, failed(vz::kRcTruncatedMessageFailed), "", 1},
      {vz::kGetNoSyncpoint | vz::kGetAcceptTruncated, 4,
       warning(vz::kRcTruncatedMessageAccepted), "0123", 0},
      {vz::kGetNoSyncpoint, 10, kOk, "0123456789", 0},
      {vz::kGetNoSyncpoint, 0, failed(vz::kRcTruncatedMessageFailed), "", 1},
      {vz::kGetBrowseFirst | vz::kGetAcceptTruncated, 2,
       warning(vz::kRcTruncatedMessageAccepted), "01", 1},
  };
  vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared | vz::kOpenBrowse);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.options) + " into " + std::to_string(c.buffer));
    // Some cases leave their message on the queue; without this the next case would get that one
    // and see a depth of 2.
    drain("Q1");
    vz::MessageDescriptor md;
    // A value set by the putter and recognisable in the result: it shows that the descriptor is
    // filled in even when the get fails for lack of room.
    md.feedback = 77;
    vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
    put(out, "0123456789", &md);
    close(&out);
    Got g = get(in, c.options, c.buffer);
    EXPECT_EQ(g.codes, c.expected);
    EXPECT_EQ(g.dataLength, 10) << "the full length, also when it did not fit";
    EXPECT_EQ(g.md.feedback, 77) << "the descriptor comes back in every case";
    EXPECT_EQ(g.data, c.data);
    EXPECT_EQ(depth("Q1"), c.depthAfter);
  }
}

// The handle keeps one cursor through the whole test, so each get depends on those before it and
// the order of the lines matters.
TEST_P(PutGetTest, BrowseCursorAndMessageUnderCursor) {
  for (const char* m : {"A", "B", "C"}) putText("Q1", m);
  vz::ObjectHandle h = openOk("Q1", vz::kOpenInputShared | vz::kOpenBrowse);
  EXPECT_EQ(get(h, vz::kGetMessageUnderCursor).codes, failed(vz::kRcNoMessageUnderCursor))
      << "no cursor yet";
  EXPECT_EQ(get(h, vz::kGetBrowseNext).data, "A") << "browse next without a cursor starts at the top";
  EXPECT_EQ(get(h, vz::kGetBrowseNext).data, "B");
  EXPECT_EQ(get(h, vz::kGetBrowseMessageUnderCursor).data, "B");
  // Taking the message under the cursor removes B but does not move the cursor back to the top.
  // The place is now empty, so a second take is refused, while browse next carries on behind it
  // with C.
  Got taken = get(h, vz::kGetMessageUnderCursor | vz::kGetNoSyncpoint);
  EXPECT_EQ(taken.data, "B");
  EXPECT_EQ(get(h, vz::kGetMessageUnderCursor).codes, failed(vz::kRcNoMessageUnderCursor));
  EXPECT_EQ(get(h, vz::kGetBrowseNext).data, "C");
  EXPECT_EQ(get(h, vz::kGetBrowseNext).codes, failed(vz::kRcNoMessageAvailable));
  // This puts the cursor back on A, which is where the urgent message below has to find it: URGENT
  // sorts ahead of A, so browse next goes on to C and only a new browse first reaches it.
  EXPECT_EQ(get(h, vz::kGetBrowseFirst).data, "A");
  // A higher-priority message put later is behind the cursor for browse next.
  putText("Q1", "URGENT", 0, 9);
  EXPECT_EQ(get(h, vz::kGetBrowseNext).data, "C");
  EXPECT_EQ(get(h, vz::kGetBrowseFirst).data, "URGENT");
  EXPECT_EQ(drain("Q1"), (std::vector<std::string>{"URGENT", "A", "C"}));
}

TEST_P(PutGetTest, UnitsOfWork) {
  vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
  vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared);
  vz::PutMessageOptions sp;
  sp.options = vz::kPutSyncpoint;
  ASSERT_EQ(put(out, "first", nullptr, &sp), kOk);
  // The get comes from the connection that made the put, so even the unit's own work is hidden
  // until the commit. The depth already includes it, and the backout takes it off again.
  EXPECT_EQ(get(in).codes, failed(vz::kRcNoMessageAvailable)) << "not visible before commit";
  EXPECT_EQ(depth("Q1"), 1) << "but counted in the depth";
  EXPECT_EQ(backout(), kOk);
  EXPECT_EQ(depth("Q1"), 0);
  ASSERT_EQ(put(out, "second", nullptr, &sp), kOk);
  EXPECT_EQ(commit(), kOk);

  // Each backout of a get returns the message with its backout count raised.
  for (int round = 0; round < 2; ++round) {
    // The first round sees a count of 0 and the second 1; the get after the loop sees 2, and its
    // commit finally removes the message.
    Got g = get(in, vz::kGetSyncpoint);
    ASSERT_EQ(g.codes, kOk);
    EXPECT_EQ(g.md.backoutCount, round);
    // A message held by an uncommitted get is out of reach of other gets, also of one outside the
    // unit of work on the same connection.
    EXPECT_EQ(get(in, vz::kGetNoSyncpoint).codes, failed(vz::kRcNoMessageAvailable));
    EXPECT_EQ(backout(), kOk);
  }
  Got g = get(in, vz::kGetSyncpoint);
  EXPECT_EQ(g.md.backoutCount, 2);
  EXPECT_EQ(commit(), kOk);
  EXPECT_EQ(depth("Q1"), 0);
  EXPECT_EQ(commit(), kOk) << "nothing to commit is fine";

  // Syncpoint if persistent: only persistent messages join the unit of work.
  putText("Q1", "persistent", 0, -1, vz::kPersistent);
  putText("Q1", "plain", 0, -1, vz::kNotPersistent);
  // Both gets use the same option, but only the first message is persistent. The backout therefore
  // brings that one back, while plain was removed for good the moment it was got.
  EXPECT_EQ(get(in, vz::kGetSyncpointIfPersistent).data, "persistent");
  EXPECT_EQ(get(in, vz::kGetSyncpointIfPersistent).data, "plain");
  EXPECT_EQ(backout(), kOk);
  EXPECT_EQ(drain("Q1"), std::vector<std::string>{"persistent"});
}

// A unit of work's own puts are available to nobody before it commits, its
// own gets included, whichever way they take part in it: a get under
// syncpoint passes over them to the committed message behind, finds nothing
// (not a message too long for the buffer) when there is none, and after the
// commit takes them in the queue's order.
TEST_P(PutGetTest, AUnitOfWorksOwnPutsAreNotItsGetsToTakeBeforeItCommits) {
  // One handle puts and gets, so the hidden message was put through the very handle that then
  // looks for it.
  vz::ObjectHandle q = openOk("Q1", vz::kOpenOutput | vz::kOpenInputShared);
  vz::MessageDescriptor urgent;
  urgent.priority = 9;
  urgent.persistence = vz::kPersistent;
  vz::PutMessageOptions sp;
  sp.options = vz::kPutSyncpoint;
  ASSERT_EQ(put(q, "own and long", &urgent, &sp), kOk);
  for (Int32 options : {vz::kGetSyncpoint, vz::kGetSyncpointIfPersistent}) {
    SCOPED_TRACE(options);
    // The buffer of 4 is smaller than the 12 bytes of the hidden message. A get that considered it
    // would fail for truncation, so the answer that no message is available proves it was passed
    // over.
    EXPECT_EQ(get(q, options, 4).codes, failed(vz::kRcNoMessageAvailable));
  }
  // Its priority of 1 places this message behind the hidden one of priority 9, so the next get has
  // to step over the head of the queue to reach it.
  putText("Q1", "committed", 0, 1, vz::kPersistent);
  Got g = get(q, vz::kGetSyncpoint);
  ASSERT_EQ(g.codes, kOk);
  EXPECT_EQ(g.data, "committed");
  // One commit ends both halves of the unit: the get of the committed message becomes final and
  // the unit's own put becomes available to the get that follows.
  EXPECT_EQ(commit(), kOk);
  EXPECT_EQ(get(q, vz::kGetSyncpoint).data, "own and long");
  EXPECT_EQ(commit(), kOk);
  EXPECT_EQ(depth("Q1"), 0);
}

// Gets under syncpoint in one unit of work take the messages in queue order
// whatever the gets between them did: one that matched an identifier
// further down, one that found the next message too long for its buffer,
// a put of a more urgent message by another connection, and another
// connection's unit of work taking the next message.
TEST_P(PutGetTest, GetsInAUnitOfWorkKeepTheQueueOrderWhateverCameBetween) {
  // Each case starts with A, B, C and D on Q1 and plays its steps in one unit of work, so messages
  // already got stay held until the backout at the end. For example, after a match has taken C,
  // the plain gets give A, B and D, then find nothing: the search must return to the top after the
  // match and skip what is held.
  enum Step { kPlain, kMatchC, kTooSmall, kUrgentFromAnother, kAnotherTakesNext };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    // Per step: the data got; "-" none there, "!" too long; "" not checked.
    std::vector<std::string> expected;
  } cases[] = {
      {"a match further down first", {kMatchC, kPlain, kPlain, kPlain, kPlain},
       {"C", "A", "B", "D", "-"}},
      {"a match after the first", {kPlain, kMatchC, kPlain, kPlain}, {"A", "C", "B", "D"}},
      {"a message too long for the buffer", {kPlain, kTooSmall, kPlain, kPlain},
       {"A", "!", "B", "C"}},
      {"an urgent message put meanwhile", {kPlain, kUrgentFromAnother, kPlain, kPlain},
       {"A", "", "URGENT", "B"}},
      {"the next message taken by another unit of work", {kPlain, kAnotherTakesNext, kPlain, kPlain},
       {"A", "", "C", "D"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The backouts that end a case return its messages to the queue, so they have to go before the
    // next case puts its four.
    drain("Q1");
    vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
    for (const char* text : {"A", "B", "C", "D"}) {
      vz::MessageDescriptor md;
      // Every byte of the correlation id is the message's letter, which lets the step kMatchC find
      // C by an id filled with that letter.
      std::memset(md.correlationId, text[0], sizeof md.correlationId);
      ASSERT_EQ(put(out, text, &md), kOk);
    }
    close(&out);
    vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared);
    // The other unit of work stays open until this case is over.
    std::promise<void> caseOver;
    // The future is shared so that the holder's lambda can keep a copy of its own and wait on it.
    std::shared_future<void> over = caseOver.get_future().share();
    std::thread holder;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      Got g;
      switch (c.steps[i]) {
        case kPlain: g = get(in, vz::kGetSyncpoint); break;
        case kMatchC: {
          vz::MessageDescriptor match;
          std::memset(match.correlationId, 'C', sizeof match.correlationId);
          vz::GetMessageOptions gmo;
          gmo.version = 2;
          gmo.matchOptions = vz::kMatchCorrelationId;
          g = get(in, vz::kGetSyncpoint, 100, &match, 0, &gmo);
          break;
        }
        // A buffer of 0 cannot take the one byte of the next message. The failed get must leave
        // that message where it was, so the plain get after it returns B.
        case kTooSmall: g = get(in, vz::kGetSyncpoint, 0); break;
        case kUrgentFromAnother: {
          // The put is made outside any unit of work and the thread is joined at once, so URGENT
          // is available on the queue before the next step runs. Nothing is got in this step, so
          // its expected text is empty and goes unchecked.
          std::thread([&] {
            vz::ConnectionHandle other = -1;
            ASSERT_EQ(connect(kQm, &other), kOk);
            Codes codes;
            vz::ObjectHandle h = openOn(other, "Q1", vz::kOpenOutput, &codes);
            ASSERT_EQ(codes.cc, 0);
            vz::MessageDescriptor md;
            md.priority = 9;
            vz::PutMessageOptions pmo;
            pmo.options = vz::kPutNoSyncpoint;
            VZPUT(other, h, &md, &pmo, 6, "URGENT", &codes.cc, &codes.rc);
            EXPECT_EQ(codes.cc, 0);
            VZDISC(&other, &codes.cc, &codes.rc);
          }).join();
          break;
        }
        case kAnotherTakesNext: {
          std::promise<std::string> taken;
          std::future<std::string> got = taken.get_future();
          // The promise can only be moved, not copied, hence the capture by move and the mutable
          // lambda that sets it. Both branches set a value, so the test thread waiting on the
          // future gets an answer even when the connection fails.
          holder = std::thread([this, over, taken = std::move(taken)]() mutable {
            vz::ConnectionHandle conn = -1;
            std::string data = "not connected";
            if (connect(kQm, &conn) == kOk) {
              Codes codes;
              vz::ObjectHandle h = openOn(conn, "Q1", vz::kOpenInputShared, &codes);
              vz::MessageDescriptor md;
              vz::GetMessageOptions gmo;
              gmo.options = vz::kGetSyncpoint;
              char buffer[16] = {};
              Int32 length = 0;
              VZGET(conn, h, &md, &gmo, sizeof buffer, buffer, &length, &codes.cc, &codes.rc);
              data = codes.cc == 0 ? std::string(buffer, length)
                                   : "reason " + std::to_string(codes.rc);
              // The value is set only after the get, while the unit of work is still open. The
              // test thread thus goes on knowing that the message is held, and it stays held until
              // the case is over.
              taken.set_value(data);
              over.wait();
              VZBACK(conn, &codes.cc, &codes.rc);
              VZDISC(&conn, &codes.cc, &codes.rc);
            } else {
              taken.set_value(data);
            }
          });
          // A is already held by the test's own unit of work, so the other connection gets B. The
          // next plain gets must then skip both and return C and D.
          EXPECT_EQ(got.get(), "B");
          break;
        }
      }
      if (c.expected[i] == "-") {
        EXPECT_EQ(g.codes, failed(vz::kRcNoMessageAvailable));
      } else if (c.expected[i] == "!") {
        EXPECT_EQ(g.codes, failed(vz::kRcTruncatedMessageFailed));
      } else if (!c.expected[i].empty()) {
        EXPECT_EQ(g.codes, kOk);
        EXPECT_EQ(g.data, c.expected[i]);
      }
    }
    EXPECT_EQ(backout(), kOk);
    // The holder waits for this before it backs out and ends, so it has to come before the join,
    // which would otherwise never return.
    caseOver.set_value();
    if (holder.joinable()) holder.join();
    close(&in);
  }
}

// What `vzqm show` reports for a queue, by attribute name.
std::string shown(const std::string& queue, const std::string& name) {
  // The attributes are searched by name and the value is returned as text. An unknown name gives a
  // question mark, which matches none of the numbers the tests expect.
  for (const auto& l : vzqm::admin::describeObject("QM1", vz::kObjectTypeQueue, queue))
    if (l.name == name) return l.value;
  return "?";
}

TEST_P(PutGetTest, UncommittedPutsOfAnotherConnectionCountUntilTheirUnitOfWorkEnds) {
  defineQueue("TWO", vz::kQueueTypeLocal, {{vz::kSelMaximumDepth, false, 2, ""}});
  vz::ObjectHandle out = openOk("TWO", vz::kOpenOutput);
  vz::PutMessageOptions sp;
  sp.options = vz::kPutSyncpoint;
  // The backed-out round comes first because it leaves the queue empty for the second. The
  // committed round leaves a and b there, which fill the queue of depth 2 and are what the last
  // drain expects.
  for (bool commitThem : {false, true}) {
    SCOPED_TRACE(commitThem ? "committed" : "backed out");
    // Another thread's connection puts two messages in a unit of work and
    // ends it when told.
    std::promise<void> ready, decide;
    std::thread other([&] {
      vz::ConnectionHandle h = -1;
      ASSERT_EQ(connect(kQm, &h), kOk);
      Codes c;
      vz::ObjectHandle o = openOn(h, "TWO", vz::kOpenOutput, &c);
      for (const char* text : {"a", "b"}) {
        vz::MessageDescriptor md;
        vz::PutMessageOptions pmo;
        pmo.options = vz::kPutSyncpoint;
        VZPUT(h, o, &md, &pmo, 1, text, &c.cc, &c.rc);
        EXPECT_EQ(c, kOk);
      }
      ready.set_value();
      decide.get_future().wait();
      if (commitThem) {
        VZCMIT(h, &c.cc, &c.rc);
      } else {
        VZBACK(h, &c.cc, &c.rc);
      }
      EXPECT_EQ(c, kOk);
      VZDISC(&h, &c.cc, &c.rc);
    });
    // From here until decide is set the other unit of work is open with both puts made, so the
    // checks in between see a steady state.
    ready.get_future().wait();
    EXPECT_EQ(depth("TWO"), 2);
    EXPECT_EQ(shown("TWO", "uncommittedPuts"), "2");
    EXPECT_EQ(shown("TWO", "currentDepth"), "2");
    for (const auto& q : vzqm::admin::listQueues("QM1")) {
      if (q.name == "TWO") {
        EXPECT_EQ(q.depth, 2) << "vzqm list counts them too";
      }
    }
    EXPECT_EQ(put(out, "x", nullptr, &sp), failed(vz::kRcQueueFull)) << "their puts fill it";
    // The queue is full for a put outside a unit of work just as for the one under syncpoint
    // above, although no message on it can be got.
    EXPECT_EQ(put(out, "x"), failed(vz::kRcQueueFull));
    EXPECT_EQ(drain("TWO"), std::vector<std::string>{}) << "and stay invisible";
    // The join after this makes sure the commit or backout has finished before the counts are read
    // again; setting the promise alone would only let it begin.
    decide.set_value();
    other.join();
    EXPECT_EQ(shown("TWO", "uncommittedPuts"), "0");
    EXPECT_EQ(depth("TWO"), commitThem ? 2 : 0);
  }
  EXPECT_EQ(drain("TWO"), (std::vector<std::string>{"a", "b"}));
}

TEST_P(PutGetTest, PutOutsideTheUnitOfWorkComesAfterEarlierUncommittedPuts) {
  vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
  vz::PutMessageOptions sp;
  sp.options = vz::kPutSyncpoint;
  for (bool commitThem : {true, false}) {
    SCOPED_TRACE(commitThem ? "committed" : "backed out");
    // A and C join the unit of work and B does not, which gives a depth of 3 with 2 uncommitted.
    // After a commit the order is A, B, C: a message's place comes from when it was put, not from
    // when it was committed. After a backout only B is left.
    ASSERT_EQ(put(out, "A", nullptr, &sp), kOk);
    ASSERT_EQ(put(out, "B"), kOk);
    ASSERT_EQ(put(out, "C", nullptr, &sp), kOk);
    EXPECT_EQ(depth("Q1"), 3);
    EXPECT_EQ(shown("Q1", "uncommittedPuts"), "2");
    EXPECT_EQ(commitThem ? commit() : backout(), kOk);
    EXPECT_EQ(drain("Q1"), commitThem ? (std::vector<std::string>{"A", "B", "C"})
                                      : (std::vector<std::string>{"B"}));
    EXPECT_EQ(depth("Q1"), 0);
  }
}

// Sessions filling one queue at once, each in its unit of work or each put
// on its own: every queue-full check counts the others' puts (uncommitted
// ones included), so together they never put more than the maximum depth,
// and they stop only once it is full.
TEST_P(PutGetTest, SessionsFillingAQueueAtOnceStopAtItsMaximumDepth) {
  defineQueue("LIMITED");
  constexpr int kSessions = 3;
  // Both kinds of put run with both maximums, three rounds each. Every round ends with a drain, so
  // the next one starts from an empty queue.
  for (Int32 putOptions : {vz::kPutSyncpoint, vz::kPutNoSyncpoint})
  // A small maximum, and one far enough for the first puts to be quick.
  for (Int32 kMax : {30, 300})
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(std::string(putOptions == vz::kPutSyncpoint ? "units of work" : "single puts") +
                 ", maximum " + std::to_string(kMax) + ", round " + std::to_string(round));
    // The maximum changes only with kMax, so the first of the three rounds sets it for the other
    // two.
    if (round == 0)
      vzqm::admin::alterObject(kQm, vz::kObjectTypeQueue, "LIMITED",
                               {{vz::kSelMaximumDepth, false, kMax, ""}});
    std::vector<std::future<int>> sessions;
    for (int s = 0; s < kSessions; ++s)
      sessions.push_back(std::async(std::launch::async, [&] {
        vz::ConnectionHandle h = -1;
        Codes c;
        VZCONN(kQm, &h, &c.cc, &c.rc);
        vz::ObjectHandle o = openOn(h, "LIMITED", vz::kOpenOutput, &c);
        int stored = 0;
        // Nothing is got and no unit is backed out while the sessions run, so a full queue stays
        // full and the first refused put is a sound reason to stop. The check after the loop makes
        // sure that it was refused for that reason and no other.
        for (;;) {
          vz::MessageDescriptor md;
          vz::PutMessageOptions pmo;
          pmo.options = putOptions;
          char data = 'x';
          VZPUT(h, o, &md, &pmo, 1, &data, &c.cc, &c.rc);
          if (c.rc != 0) break;
          ++stored;
        }
        EXPECT_EQ(c.rc, vz::kRcQueueFull);
        // With single puts there is nothing to commit, which is accepted as well, so both kinds
        // can share this ending.
        VZCMIT(h, &c.cc, &c.rc);
        EXPECT_EQ(c, kOk);
        VZDISC(&h, &c.cc, &c.rc);
        return stored;
      }));
    int total = 0;
    // Each get waits for its session to end, so the total and the depth are compared after the
    // last commit.
    for (auto& f : sessions) total += f.get();
    EXPECT_EQ(total, kMax);
    EXPECT_EQ(depth("LIMITED"), kMax);
    EXPECT_EQ(static_cast<Int32>(drain("LIMITED").size()), kMax);
  }
}

// A unit of work holding more uncommitted puts than the queue manager's
// maximum once it has been lowered still counts all of them: puts of others
// stop at the queue's maximum depth, never past it by the difference.
TEST_P(PutGetTest, LoweringTheMaximumOfUncommittedMessagesUnderALargerUnitKeepsTheMaximumDepth) {
  // The holder's 250 uncommitted puts leave 400 - 250 = 150 places for others. If the count of
  // uncommitted puts were cut off at the lowered limit of 10, others could put up to 390 and the
  // commit would take the queue past 400.
  constexpr int kDepth = 400, kHeld = 250;
  defineQueue("BOUND", vz::kQueueTypeLocal, {{vz::kSelMaximumDepth, false, kDepth, ""}});
  // The limit of 300 is above the 250 puts the holder makes in one unit of work, so none of them
  // is refused.
  vzqm::admin::alterObject(kQm, vz::kObjectTypeQueueManager, kQm,
                           {{vz::kSelMaximumUncommittedMessages, false, 300, ""}});
  std::promise<void> ready, decide;
  std::thread holder([&] {
    vz::ConnectionHandle h = -1;
    ASSERT_EQ(connect(kQm, &h), kOk);
    Codes c;
    vz::ObjectHandle o = openOn(h, "BOUND", vz::kOpenOutput, &c);
    for (int i = 0; i < kHeld; ++i) {
      vz::MessageDescriptor md;
      vz::PutMessageOptions pmo;
      pmo.options = vz::kPutSyncpoint;
      VZPUT(h, o, &md, &pmo, 1, "u", &c.cc, &c.rc);
      ASSERT_EQ(c, kOk) << "put " << i;
    }
    ready.set_value();
    decide.get_future().wait();
    VZCMIT(h, &c.cc, &c.rc);
    EXPECT_EQ(c, kOk);
    VZDISC(&h, &c.cc, &c.rc);
  });
  ready.get_future().wait();
  // The limit is lowered only once all 250 puts are made and still uncommitted; done earlier, it
  // would apply to the holder's puts themselves.
  vzqm::admin::alterObject(kQm, vz::kObjectTypeQueueManager, kQm,
                           {{vz::kSelMaximumUncommittedMessages, false, 10, ""}});
  vz::ObjectHandle out = openOk("BOUND", vz::kOpenOutput);
  // The loop below also stops once stored passes the maximum depth, so a queue that never reported
  // itself full would fail the checks instead of looping forever.
  int stored = 0;
  Codes last = kOk;
  while (stored <= kDepth && (last = put(out, "x")) == kOk) ++stored;
  EXPECT_EQ(last, failed(vz::kRcQueueFull));
  EXPECT_EQ(stored, kDepth - kHeld);
  decide.set_value();
  holder.join();
  EXPECT_EQ(depth("BOUND"), kDepth);
  EXPECT_EQ(static_cast<int>(drain("BOUND").size()), kDepth);
}

TEST_P(PutGetTest, UncommittedPutsGoWithTheirDeletedQueue) {
  vz::ObjectDescriptor od;
  vz::ObjectHandle dyn = -1;
  ASSERT_EQ(open("SYSTEM.DEFAULT.MODEL.QUEUE", vz::kOpenOutput, &dyn, 1, &od), kOk);
  // Opening the model queue creates a temporary queue, and its generated name comes back in the
  // descriptor. It has to be kept, since the handle is gone after the close.
  std::string name = vz::readField(od.objectName);
  vz::PutMessageOptions sp;
  sp.options = vz::kPutSyncpoint;
  ASSERT_EQ(put(dyn, "lost", nullptr, &sp), kOk);
  EXPECT_EQ(close(&dyn), kOk) << "the temporary queue is deleted at close";
  // A new queue of the same name is not the one the put went to.
  defineQueue(name);
  EXPECT_EQ(depth(name), 0);
  EXPECT_EQ(shown(name, "uncommittedPuts"), "0");
  vz::ObjectHandle out = openOk(name, vz::kOpenOutput);
  // The new put joins the same unit of work as the lost one. A depth of 1, not 2, and a drain that
  // gives only this message show that the commit left the earlier put behind.
  ASSERT_EQ(put(out, "new", nullptr, &sp), kOk);
  EXPECT_EQ(depth(name), 1);
  EXPECT_EQ(commit(), kOk);
  EXPECT_EQ(drain(name), std::vector<std::string>{"new"});
}

// Gets with syncpoint-if-persistent mixed with puts and the deletion of a
// temporary queue in one unit of work: whatever the unit did after such a
// get is committed or backed out whole, and the deleted queue's puts never
// reach a queue of the same name.
TEST_P(PutGetTest, GetsIfPersistentLeaveTheRestOfTheUnitOfWorkWhole) {
  // On commit, p1, n1 and p2 are all gone and Q2 has its message. On backout p1 and p2 return and
  // Q2 is empty, but n1 is still gone, as it was never part of the unit.
  for (bool commitIt : {true, false}) {
    SCOPED_TRACE(commitIt ? "commit" : "backout");
    putText("Q1", "p1", 0, -1, vz::kPersistent);
    putText("Q1", "n1", 0, -1, vz::kNotPersistent);
    putText("Q1", "p2", 0, -1, vz::kPersistent);
    vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared);
    vz::ObjectHandle q2 = openOk("Q2", vz::kOpenOutput);
    vz::PutMessageOptions sp;
    sp.options = vz::kPutSyncpoint;
    EXPECT_EQ(get(in, vz::kGetSyncpointIfPersistent).data, "p1");
    vz::ObjectDescriptor od;
    vz::ObjectHandle dyn = -1;
    ASSERT_EQ(open("SYSTEM.DEFAULT.MODEL.QUEUE", vz::kOpenOutput, &dyn, 1, &od), kOk);
    std::string name = vz::readField(od.objectName);
    ASSERT_EQ(put(dyn, "to the deleted queue 1", nullptr, &sp), kOk);
    // This get takes effect at once, in the middle of a unit that already holds a get and a put
    // and will hold more. Removing n1 must neither commit what came before it nor detach what
    // follows.
    EXPECT_EQ(get(in, vz::kGetSyncpointIfPersistent).data, "n1") << "taken for good";
    ASSERT_EQ(put(dyn, "to the deleted queue 2", nullptr, &sp), kOk);
    ASSERT_EQ(put(q2, "after the gets", nullptr, &sp), kOk);
    EXPECT_EQ(get(in, vz::kGetSyncpointIfPersistent).data, "p2");
    EXPECT_EQ(close(&dyn), kOk);
    EXPECT_EQ(commitIt ? commit() : backout(), kOk);
    // The name is defined again only after the unit has ended, so anything its commit or backout
    // left under that name would show up on the new queue.
    defineQueue(name);
    EXPECT_EQ(depth(name), 0);
    EXPECT_EQ(drain(name), std::vector<std::string>{});
    EXPECT_EQ(drain("Q2"), commitIt ? std::vector<std::string>{"after the gets"}
                                    : std::vector<std::string>{});
    EXPECT_EQ(drain("Q1"), commitIt ? std::vector<std::string>{}
                                    : (std::vector<std::string>{"p1", "p2"}));
    close(&in);
    close(&q2);
    vzqm::admin::deleteObject(kQm, vz::kObjectTypeQueue, name, true);
  }
}

// Another connection's unit of work puts to a queue (and gets from it),
// then the queue is deleted: the delete is refused while the queue holds
// uncommitted puts, a purge deletes them, and whatever that unit does at its
// end, nothing of it ever shows on a new queue of the same name. (Where the
// store cannot remove the rows of a running unit of work, the new queue
// waits: its definition is refused, with 2042, until that unit has ended.)
TEST_P(PutGetTest, UncommittedWorkOfAnotherConnectionNeverReachesANewQueueOfTheSameName) {
  // Turns the outcome of a delete into a number that can be compared: 0 when the queue was
  // deleted, otherwise the reason carried by the exception.
  auto deleteQueue = [&](bool purge) -> vz::ReasonCode {
    try {
      vzqm::admin::deleteObject(kQm, vz::kObjectTypeQueue, "GONE", purge);
      return 0;
    } catch (const vzqm::admin::AdminError& e) {
      return e.reason();
    }
  };
  for (bool commitThem : {true, false}) {
    SCOPED_TRACE(commitThem ? "committed" : "backed out");
    defineQueue("GONE");
    // The four promises fix the order: the thread puts, the test tries the delete and adds a
    // message, the thread gets it, the test purges and redefines, and last the thread ends its
    // unit. The promise called put hides the helper of that name inside this loop.
    std::promise<void> put, mayGet, got, decide;
    std::thread other([&] {
      vz::ConnectionHandle h = -1;
      ASSERT_EQ(connect(kQm, &h), kOk);
      vz::ObjectDescriptor od;
      vz::writeField(od.objectName, "GONE", ' ');
      vz::ObjectHandle o = -1;
      Codes c;
      VZOPEN(h, &od, vz::kOpenOutput, &o, &c.cc, &c.rc);
      vz::MessageDescriptor md;
      vz::PutMessageOptions pmo;
      pmo.options = vz::kPutSyncpoint;
      VZPUT(h, o, &md, &pmo, 3, "old", &c.cc, &c.rc);
      EXPECT_EQ(c, kOk);
      // The queue is closed before the signal, so the delete is tried without a handle of this
      // thread open on it; the handle closed after the get serves the same purpose.
      VZCLOSE(h, &o, 0, &c.cc, &c.rc);
      put.set_value();
      mayGet.get_future().wait();
      VZOPEN(h, &od, vz::kOpenInputShared, &o, &c.cc, &c.rc);
      vz::MessageDescriptor gmd;
      vz::GetMessageOptions gmo;
      gmo.options = vz::kGetSyncpoint;
      char buffer[16];
      Int32 length = 0;
      // The unit's own message is not available to it, so what this get takes is the one the test
      // has put meanwhile. From then on the unit holds both an uncommitted put and an uncommitted
      // get on the queue.
      VZGET(h, o, &gmd, &gmo, sizeof buffer, buffer, &length, &c.cc, &c.rc);
      EXPECT_EQ(c, kOk);
      VZCLOSE(h, &o, 0, &c.cc, &c.rc);
      got.set_value();
      decide.get_future().wait();
      if (commitThem) {
        VZCMIT(h, &c.cc, &c.rc);
      } else {
        VZBACK(h, &c.cc, &c.rc);
      }
      EXPECT_EQ(c, kOk);
      VZDISC(&h, &c.cc, &c.rc);
    });
    put.get_future().wait();
    EXPECT_EQ(deleteQueue(false), vz::kRcQueueNotEmpty) << "an uncommitted put is there";
    putText("GONE", "held");
    mayGet.set_value();
    got.get_future().wait();
    EXPECT_EQ(deleteQueue(false), vz::kRcQueueNotEmpty);
    EXPECT_EQ(deleteQueue(true), 0);
    bool definedAgain = true;
    // Either outcome is accepted here, but a refusal only on the PostgreSQL store and only because
    // the object is in use.
    try {
      defineQueue("GONE");
    } catch (const vzqm::admin::AdminError& e) {
      EXPECT_TRUE(pg()) << e.what();
      EXPECT_EQ(e.reason(), vz::kRcObjectInUse);
      definedAgain = false;
    }
    decide.set_value();
    other.join();
    // After the join the other unit has ended, so a definition that was refused before must
    // succeed now.
    if (!definedAgain) defineQueue("GONE");
    // A commit could have brought back the message put under the old queue, and a backout the one
    // got from it. Neither may show on the new queue, whichever way the round ended.
    EXPECT_EQ(depth("GONE"), 0);
    EXPECT_EQ(shown("GONE", "uncommittedPuts"), "0");
    EXPECT_EQ(drain("GONE"), std::vector<std::string>{});
    putText("GONE", "new");
    EXPECT_EQ(drain("GONE"), std::vector<std::string>{"new"});
    // The queue is empty again, so it goes without a purge, and the next round can define it
    // afresh.
    EXPECT_EQ(deleteQueue(false), 0);
  }
}

// Each queue counts the uncommitted puts of other connections on its own,
// whatever its name: these two names have the same 32-bit text hash on the
// PostgreSQL server (hashtext), so counts keyed by that hash would mix.
TEST_P(PutGetTest, UncommittedPutsAreCountedPerQueueEvenWhenNamesHashAlike) {
  const std::string a = "COUNT.92452", b = "COUNT.149074";
  defineQueue(a);
  defineQueue(b);
  std::promise<void> ready, decide;
  std::thread other([&] {
    vz::ConnectionHandle h = -1;
    ASSERT_EQ(connect(kQm, &h), kOk);
    // Both queues are filled in one unit of work, which stays open when a queue is closed. If the
    // two counts shared one key, each would read 3 + 1 = 4 instead of 3 and 1.
    for (const auto& [queue, n] : {std::pair{a, 3}, std::pair{b, 1}}) {
      Codes c;
      vz::ObjectHandle o = openOn(h, queue, vz::kOpenOutput, &c);
      for (int i = 0; i < n; ++i) {
        vz::MessageDescriptor md;
        vz::PutMessageOptions pmo;
        pmo.options = vz::kPutSyncpoint;
        VZPUT(h, o, &md, &pmo, 1, "x", &c.cc, &c.rc);
        EXPECT_EQ(c, kOk);
      }
      VZCLOSE(h, &o, 0, &c.cc, &c.rc);
    }
    ready.set_value();
    decide.get_future().wait();
    Codes c;
    VZBACK(h, &c.cc, &c.rc);
    VZDISC(&h, &c.cc, &c.rc);
  });
  ready.get_future().wait();
  EXPECT_EQ(shown(a, "uncommittedPuts"), "3");
  EXPECT_EQ(shown(b, "uncommittedPuts"), "1");
  EXPECT_EQ(depth(a), 3);
  EXPECT_EQ(depth(b), 1);
  decide.set_value();
  other.join();
  EXPECT_EQ(depth(a), 0);
  EXPECT_EQ(depth(b), 0);
}

TEST_P(PutGetTest, BeginAndDisconnectCommit) {
  vz::BeginOptions bo;
  Codes c;
  VZBEGIN(hconn_, &bo, &c.cc, &c.rc);
  EXPECT_EQ(c, warning(vz::kRcNoExternalParticipants));
  vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
  vz::PutMessageOptions sp;
  sp.options = vz::kPutSyncpoint;
  // This put leaves a unit of work open, which is why the next begin is refused.
  put(out, "kept", nullptr, &sp);
  VZBEGIN(hconn_, &bo, &c.cc, &c.rc);
  EXPECT_EQ(c, failed(vz::kRcUnitOfWorkInProgress));
  bo.structureId[0] = 'X';
  // The unit is still open, yet the reason names the begin options: a damaged structure id is
  // reported ahead of the unit in progress.
  VZBEGIN(hconn_, &bo, &c.cc, &c.rc);
  EXPECT_EQ(c, failed(vz::kRcBeginOptionsError));
  VZDISC(&hconn_, &c.cc, &c.rc);
  EXPECT_EQ(c, kOk);
  EXPECT_EQ(hconn_, -1);
  // The disconnect reset the fixture's handle to -1, so a new connection is needed before the
  // queue can be drained.
  ASSERT_EQ(connect(kQm, &hconn_), kOk);
  EXPECT_EQ(drain("Q1"), std::vector<std::string>{"kept"}) << "disconnect committed";
}

TEST_P(PutGetTest, RefusedPuts) {
  // The order of the cases on SMALL matters. The first fills its only place, so the second is
  // refused as full. The third, five bytes against a limit of 4, is reported as too long although
  // the queue is full as well.
  defineQueue("SMALL", 1, {{vz::kSelMaximumMessageLength, false, 4, ""},
                           {vz::kSelMaximumDepth, false, 1, ""}});
  defineQueue("NOPUT", 1, {{vz::kSelInhibitPut, false, 1, ""}});
  struct Case {
    const char* what;
    const char* queue;
    std::string data;
    // Each case changes the default descriptor or options just before its put. The lambdas capture
    // nothing, which is what lets them convert to a plain function pointer.
    void (*prepare)(vz::MessageDescriptor&, vz::PutMessageOptions&);
    Codes expected;
  } cases[] = {
      {"fits", "SMALL", "1234", [](auto&, auto&) {}, kOk},
      {"queue full", "SMALL", "5", [](auto&, auto&) {}, failed(vz::kRcQueueFull)},
      {"longer than the queue allows", "SMALL", "12345", [](auto&, auto&) {},
       failed(vz::kRcMessageTooBigForQueue)},
      {"put inhibited", "NOPUT", "x", [](auto&, auto&) {}, failed(vz::kRcPutInhibited)},
      {"bad persistence", "Q1", "x", [](auto& md, auto&) { md.persistence = 3; },
       failed(vz::kRcPersistenceError)},
      {"bad priority", "Q1", "x", [](auto& md, auto&) { md.priority = -2; },
       failed(vz::kRcPriorityError)},
      {"priority above the maximum", "Q1", "x", [](auto& md, auto&) { md.priority = 12; },
       warning(vz::kRcPriorityExceedsMaximum)},
      {"zero expiry", "Q1", "x", [](auto& md, auto&) { md.expiry = 0; },
       failed(vz::kRcExpiryError)},
      {"request without reply queue", "Q1", "x", [](auto& md, auto&) { md.messageType = 1; },
       failed(vz::kRcMissingReplyToQueue)},
      {"syncpoint and not", "Q1", "x", [](auto&, auto& pmo) { pmo.options = 0x6; },
       failed(vz::kRcOptionsError)},
      {"two context options", "Q1", "x", [](auto&, auto& pmo) { pmo.options = 0x4020; },
       failed(vz::kRcOptionsError)},
      {"identity without set-identity open", "Q1", "x",
       [](auto&, auto& pmo) { pmo.options = vz::kPutSetIdentityContext; },
       failed(vz::kRcOptionsError)},
      {"bad descriptor", "Q1", "x", [](auto& md, auto&) { md.structureId[1] = '?'; },
       failed(vz::kRcDescriptorError)},
      {"bad put options", "Q1", "x", [](auto&, auto& pmo) { pmo.version = 3; },
       failed(vz::kRcPutMessageOptionsError)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vz::ObjectHandle h = openOk(c.queue, vz::kOpenOutput);
    vz::MessageDescriptor md;
    vz::PutMessageOptions pmo;
    c.prepare(md, pmo);
    EXPECT_EQ(put(h, c.data, &md, &pmo), c.expected);
    close(&h);
  }
  vz::ObjectHandle q1 = openOk("Q1", vz::kOpenInputShared);
  // Of the cases on Q1 only the one with priority 12 was stored, with a warning, so this get
  // returns that message with its priority lowered to 9.
  EXPECT_EQ(get(q1).md.priority, 9) << "the capped priority is the message's";
  Codes c;
  // Several things are wrong at once: no descriptor, no options, and a handle open only for input.
  // The missing put options are what gets reported.
  VZPUT(hconn_, q1, nullptr, nullptr, 0, nullptr, &c.cc, &c.rc);
  EXPECT_EQ(c, failed(vz::kRcPutMessageOptionsError));
  vz::MessageDescriptor md;
  vz::PutMessageOptions pmo;
  EXPECT_EQ(put(q1, "x", &md, &pmo), failed(vz::kRcNotOpenForOutput));
  VZPUT(hconn_, 999, &md, &pmo, 1, "x", &c.cc, &c.rc);
  EXPECT_EQ(c, failed(vz::kRcObjectHandleError));
  vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
  VZPUT(hconn_, out, &md, &pmo, -1, "x", &c.cc, &c.rc);
  EXPECT_EQ(c, failed(vz::kRcDataLengthError));
}

TEST_P(PutGetTest, RefusedGets) {
  defineQueue("NOGET", 1, {{vz::kSelInhibitGet, false, 1, ""}});
  // One message is enough for all the cases: the refused gets leave it there, and the last case
  // takes it.
  putText("Q1", "x");
  vz::ObjectHandle input = openOk("Q1", vz::kOpenInputShared);
  vz::ObjectHandle browse = openOk("Q1", vz::kOpenBrowse);
  vz::ObjectHandle noget = openOk("NOGET", vz::kOpenInputShared);
  // The accepted case has to stay last. It shows that a get with a wait returns at once when there
  // is a message, and it empties Q1 for the waiting get after the loop.
  struct Case {
    const char* what;
    vz::ObjectHandle h;
    Int32 options, wait, buffer;
    Codes expected;
  } cases[] = {
      {"get inhibited", noget, 0, 0, 10, failed(vz::kRcGetInhibited)},
      {"not open for input", browse, vz::kGetNoSyncpoint, 0, 10, failed(vz::kRcNotOpenForInput)},
      {"not open for browse", input, vz::kGetBrowseFirst, 0, 10,
       failed(vz::kRcNotOpenForBrowse)},
      {"two browse options", browse, 0x30, 0, 10, failed(vz::kRcOptionsError)},
      {"browse in a unit of work", browse, 0x12, 0, 10, failed(vz::kRcOptionsError)},
      {"lock", browse, vz::kGetBrowseFirst | vz::kGetLock, 0, 10, failed(vz::kRcOptionsError)},
      {"bad wait interval", input, vz::kGetWait, -5, 10, failed(vz::kRcWaitIntervalError)},
      {"bad buffer length", input, 0, 0, -1, failed(vz::kRcBufferLengthError)},
      {"unknown handle", 999, 0, 0, 10, failed(vz::kRcObjectHandleError)},
      {"a message there needs no wait", input, vz::kGetWait, 30, 10, kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(get(c.h, c.options, c.buffer, nullptr, c.wait).codes, c.expected);
  }
  // Q1 is empty now, so this get runs through its whole wait interval and then gives the same
  // reason as a get that does not wait.
  EXPECT_EQ(get(input, vz::kGetWait, 10, nullptr, 30).codes, failed(vz::kRcNoMessageAvailable));
  Got g;
  g.gmo.version = 5;
  Codes c;
  char buf[10];
  Int32 len;
  // The queue is empty, but the unknown version is what is reported, so the options are checked
  // before a message is looked for.
  VZGET(hconn_, input, &g.md, &g.gmo, 10, buf, &len, &c.cc, &c.rc);
  EXPECT_EQ(c, failed(vz::kRcGetMessageOptionsError));
}

TEST_P(PutGetTest, VersionOneDescriptorIsWrittenOnlyToItsEnd) {
  putText("Q1", "v1");
  vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared);
  // The buffer is as large as the current descriptor, but only the version 1 part is filled with a
  // real one. The bytes behind it keep the pattern 0xAB, and any that changes shows a write past
  // the end of a version 1 descriptor, where a caller may own no memory.
  unsigned char raw[sizeof(vz::MessageDescriptor)];
  std::memset(raw, 0xAB, sizeof raw);
  vz::MessageDescriptor v1;
  v1.version = 1;
  std::memcpy(raw, &v1, vz::kMessageDescriptorV1Length);
  vz::GetMessageOptions gmo;
  gmo.version = 1;
  gmo.options = vz::kGetNoSyncpoint;
  char buf[10];
  Int32 len = 0;
  Codes c;
  VZGET(hconn_, in, reinterpret_cast<vz::MessageDescriptor*>(raw), &gmo, 10, buf, &len, &c.cc,
        &c.rc);
  ASSERT_EQ(c, kOk);
  for (std::size_t i = vz::kMessageDescriptorV1Length; i < sizeof raw; ++i)
    ASSERT_EQ(raw[i], 0xAB) << "byte " << i;
  EXPECT_EQ(std::string(buf, 2), "v1");
}

TEST_P(PutGetTest, NewIdentifiersAndGivenOnes) {
  vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
  vz::MessageDescriptor md;
  std::memset(md.messageId, 0x42, 24);
  ASSERT_EQ(put(out, "given", &md), kOk);
  unsigned char expected[24];
  std::memset(expected, 0x42, 24);
  std::string given = hex(expected, 24);
  EXPECT_EQ(hex(md.messageId), given) << "a message id given is kept";
  vz::PutMessageOptions pmo;
  // The descriptor still holds the message id of the first put. The two options must override it
  // and replace the correlation id too, and the new ids must differ from each other.
  pmo.options = vz::kPutNewMessageId | vz::kPutNewCorrelationId;
  ASSERT_EQ(put(out, "fresh", &md, &pmo), kOk);
  EXPECT_NE(hex(md.messageId), given);
  // A string of 48 zeros is the hex form of 24 zero bytes, that is, of a correlation id nobody has
  // set.
  EXPECT_NE(hex(md.correlationId), std::string(48, '0'));
  EXPECT_NE(hex(md.correlationId), hex(md.messageId));
  vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared);
  EXPECT_EQ(hex(get(in).md.messageId), given);
}

TEST_P(PutGetTest, Context) {
  // A message with known identity, got through a handle that saves context.
  vz::ObjectHandle setter = openOk("Q1", vz::kOpenOutput | vz::kOpenSetIdentityContext);
  vz::MessageDescriptor md;
  vz::writeField(md.userId, "alice", ' ');
  vz::writeField(md.applicationIdData, "ident", ' ');
  vz::PutMessageOptions pmo;
  pmo.options = vz::kPutSetIdentityContext;
  ASSERT_EQ(put(setter, "original", &md, &pmo), kOk);
  vz::ObjectHandle saver = openOk("Q1", vz::kOpenInputShared | vz::kOpenSaveAllContext);
  vz::ObjectHandle plain = openOk("Q1", vz::kOpenInputShared);
  // Passing context takes two handles with the right open options: the input handle has to save
  // the context of what it gets, and this output handle has to be allowed to pass it on.
  vz::ObjectHandle passer = openOk("Q2", vz::kOpenOutput | vz::kOpenPassAllContext);

  vz::PutMessageOptions pass;
  pass.options = vz::kPutPassAllContext;
  pass.context = saver;
  EXPECT_EQ(put(passer, "x", nullptr, &pass), failed(vz::kRcContextNotAvailable))
      << "nothing got through that handle yet";
  // This handle can get messages but was not opened to save context, which gives a different
  // reason from one that saves context but has not got a message yet.
  pass.context = plain;
  EXPECT_EQ(put(passer, "x", nullptr, &pass), failed(vz::kRcContextHandleError));

  Got original = get(saver);
  ASSERT_EQ(original.codes, kOk);
  EXPECT_EQ(vz::readField(original.md.userId), "alice");
  EXPECT_EQ(vz::readField(original.md.applicationIdData), "ident");
  // The handle that was refused before the get is accepted now, because the get through it saved
  // the context of the original message.
  pass.context = saver;
  ASSERT_EQ(put(passer, "passed", nullptr, &pass), kOk);
  vz::PutMessageOptions none;
  none.options = vz::kPutNoContext;
  ASSERT_EQ(put(passer, "no context", nullptr, &none), kOk);

  vz::ObjectHandle q2 = openOk("Q2", vz::kOpenInputShared);
  Got passed = get(q2);
  EXPECT_EQ(vz::readField(passed.md.userId), "alice");
  EXPECT_EQ(vz::readField(passed.md.applicationIdData), "ident");
  // Passing all context also carries the origin, so the date, time and application name are those
  // of the first put and not of this one.
  EXPECT_EQ(std::string(passed.md.putDate, 8), std::string(original.md.putDate, 8));
  EXPECT_EQ(std::string(passed.md.putTime, 8), std::string(original.md.putTime, 8));
  EXPECT_EQ(vz::readField(passed.md.putApplicationName),
            vz::readField(original.md.putApplicationName));
  // Messages come in the order put, so the second one on Q2 is the put without context. Its user
  // id and date are blank and its application type is 0.
  Got bare = get(q2);
  EXPECT_EQ(vz::readField(bare.md.userId), "");
  EXPECT_EQ(bare.md.putApplicationType, 0);
  EXPECT_EQ(vz::readField(bare.md.putDate), "");
}

TEST_P(PutGetTest, PutOne) {
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, "Q2", ' ');
  vz::MessageDescriptor md;
  vz::PutMessageOptions pmo;
  Codes c;
  // A single call names the queue by descriptor and needs no handle from the caller. It writes the
  // resolved names back into the descriptor and the put options, as an open and a put would.
  VZPUT1(hconn_, &od, &md, &pmo, 3, "one", &c.cc, &c.rc);
  EXPECT_EQ(c, kOk);
  EXPECT_EQ(vz::readField(od.objectQueueManagerName), "QM1");
  EXPECT_EQ(vz::readField(pmo.resolvedQueueName), "Q2");
  vz::writeField(od.objectName, "NOWHERE", ' ');
  VZPUT1(hconn_, &od, &md, &pmo, 3, "one", &c.cc, &c.rc);
  EXPECT_EQ(c, failed(vz::kRcUnknownObjectName));
  // Only a queue takes a put: the queue manager or a process is the wrong
  // type of object, whatever the name.
  for (Int32 type : {vz::kObjectTypeQueueManager, vz::kObjectTypeProcess}) {
    SCOPED_TRACE(type);
    vz::ObjectDescriptor other;
    other.objectType = type;
    VZPUT1(hconn_, &other, &md, &pmo, 3, "one", &c.cc, &c.rc);
    EXPECT_EQ(c, failed(vz::kRcObjectTypeError));
  }
  // Only the first put is on the queue: the refused ones stored nothing.
  EXPECT_EQ(drain("Q2"), std::vector<std::string>{"one"});
  EXPECT_EQ(depth("Q2"), 0);
}

TEST_P(PutGetTest, WaitingGetIsWokenByAPutOfAnotherThread) {
  vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared);
  std::thread putter([&] {
    vz::ConnectionHandle h = -1;
    Codes c = connect(kQm, &h);
    ASSERT_EQ(c, kOk);
    // The pause gives the main thread time to be waiting in its get. Should the put still come
    // first, the get finds the message at once and the test passes as well, so a slow machine does
    // not make it fail.
    vztest::sleepMs(100);
    vz::ObjectDescriptor od;
    vz::writeField(od.objectName, "Q1", ' ');
    vz::MessageDescriptor md;
    vz::PutMessageOptions pmo;
    VZPUT1(h, &od, &md, &pmo, 4, "wake", &c.cc, &c.rc);
    VZDISC(&h, &c.cc, &c.rc);
  });
  // The long interval is only an upper bound, since the get returns as soon as the message is
  // there.
  Got g = get(in, vz::kGetWait, 100, nullptr, 30000);
  putter.join();
  EXPECT_EQ(g.codes, kOk);
  EXPECT_EQ(g.data, "wake");
}

}  // namespace
}  // namespace qmtest
