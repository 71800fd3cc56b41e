// Tests of sends held back by the socket library (kSoHoldSends): the stream
// arrives byte for byte and in order however the holding is switched, held
// bytes go out when the hold ends, before a receive and at close, and none go
// out while held.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sock_impl.h"
#include "vzsock.h"
#include "vztest.h"

namespace {

using wsock::SOCKET;

constexpr int kWaitMs = 30000;  // for bytes that must arrive

class HeldSends : public vztest::RootTest {
 protected:
  void SetUp() override {
    vztest::RootTest::SetUp();
    listener_ = vzsock::socketCall(wsock::kAfIpx, wsock::kSockStream, wsock::kProtoSpx);
    ASSERT_NE(listener_, wsock::kInvalidSocket);
    wsock::sockaddr_ipx a{};
    a.sa_family = wsock::kAfIpx;  // this node, a free socket number
    ASSERT_EQ(vzsock::bindCall(listener_, reinterpret_cast<wsock::sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(vzsock::listenCall(listener_, 1), 0);
    int length = sizeof a;
    ASSERT_EQ(vzsock::sockNameCall(listener_, reinterpret_cast<wsock::sockaddr*>(&a), &length), 0);
    auto accepted = std::async(std::launch::async, [this] {
      return vzsock::acceptCall(listener_, nullptr, nullptr);
    });
    sender_ = vzsock::socketCall(wsock::kAfIpx, wsock::kSockStream, wsock::kProtoSpx);
    ASSERT_EQ(vzsock::connectCall(sender_, reinterpret_cast<wsock::sockaddr*>(&a), sizeof a), 0);
    receiver_ = accepted.get();
    ASSERT_NE(receiver_, wsock::kInvalidSocket);
    std::uint32_t ms = kWaitMs;
    ASSERT_EQ(vzsock::setOptionCall(receiver_, wsock::kSolSocket, wsock::kSoRcvTimeo,
                                    reinterpret_cast<const char*>(&ms), 4), 0);
  }
  void TearDown() override {
    for (SOCKET s : {sender_, receiver_, listener_})
      if (s != wsock::kInvalidSocket) vzsock::closeCall(s);
    vztest::RootTest::TearDown();
  }

  int hold(SOCKET s, bool on) {
    std::uint32_t v = on ? 1 : 0;
    return vzsock::setOptionCall(s, wsock::kSolSocket, wsock::kSoHoldSends,
                                 reinterpret_cast<const char*>(&v), 4);
  }
  void send(SOCKET s, const std::string& bytes, std::size_t piece = 533) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      int n = static_cast<int>(std::min(piece, bytes.size() - at));
      ASSERT_EQ(vzsock::sendCall(s, bytes.data() + at, n, 0), n);
    }
  }
  // Exactly n bytes, or what came before the receive timeout or the end.
  std::string receive(SOCKET s, std::size_t n) {
    std::string got;
    std::vector<char> buffer(65536);
    while (got.size() < n) {
      int r = vzsock::recvCall(s, buffer.data(), static_cast<int>(std::min(buffer.size(), n - got.size())), 0);
      if (r <= 0) break;
      got.append(buffer.data(), static_cast<std::size_t>(r));
    }
    return got;
  }
  // Whether any byte of `s` reached the kernel of the receiving end within ms.
  bool anythingArrives(int ms) {
    pollfd p{static_cast<int>(receiver_), POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  static std::string text(std::size_t n, char seed) {
    std::string t(n, '\0');
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<char>(seed + i * 7 % 251);
    return t;
  }

  SOCKET listener_ = wsock::kInvalidSocket, sender_ = wsock::kInvalidSocket,
         receiver_ = wsock::kInvalidSocket;
};

TEST_F(HeldSends, NothingGoesOutWhileHeldAndAllOfItWhenTheHoldEnds) {
  ASSERT_EQ(hold(sender_, true), 0);
  std::string held = text(20000, 'a');
  send(sender_, held);
  EXPECT_FALSE(anythingArrives(200)) << "held bytes went out";
  ASSERT_EQ(hold(sender_, false), 0);
  EXPECT_EQ(receive(receiver_, held.size()), held);
}

TEST_F(HeldSends, TheStreamKeepsItsOrderHoweverTheHoldIsSwitched) {
  // Sends held and not, pieces small and above the limit the library holds.
  struct Step {
    bool held;
    std::size_t length, piece;
  } steps[] = {
      {false, 100, 533},  {true, 1200, 533},
      {true, 300000, 533},                     // passes the limit: written in the middle
      {false, 5000, 533}, {true, 70000, 70000},
      {true, 400000, 400000},                  // one piece above the limit
      {true, 8, 8},       {false, 1, 1},
  };
  std::string all;
  auto reader = std::async(std::launch::async, [&] {
    std::size_t total = 0;
    for (const Step& s : steps) total += s.length;
    return receive(receiver_, total);
  });
  char seed = 'A';
  for (const Step& s : steps) {
    SCOPED_TRACE(s.length);
    ASSERT_EQ(hold(sender_, s.held), 0);
    std::string bytes = text(s.length, seed++);
    send(sender_, bytes, s.piece);
    all += bytes;
  }
  ASSERT_EQ(hold(sender_, false), 0);
  std::string got = reader.get();
  ASSERT_EQ(got.size(), all.size());
  EXPECT_TRUE(got == all) << "the bytes arrived changed or out of order";
}

TEST_F(HeldSends, AReceiveOrACloseSendsWhatIsHeld) {
  // A question held while its asker waits for the answer: the receive sends
  // it first, or both ends would wait for ever.
  std::string question = text(1500, 'q'), answer = text(700, 'r');
  auto partner = std::async(std::launch::async, [&] {
    std::string got = receive(receiver_, question.size());
    send(receiver_, answer);
    return got;
  });
  ASSERT_EQ(hold(sender_, true), 0);
  send(sender_, question);
  EXPECT_EQ(receive(sender_, answer.size()), answer);
  EXPECT_EQ(partner.get(), question);

  std::string last = text(3000, 'z');
  send(sender_, last);  // still held
  ASSERT_EQ(vzsock::closeCall(sender_), 0);
  sender_ = wsock::kInvalidSocket;
  EXPECT_EQ(receive(receiver_, last.size() + 1), last) << "close lost held bytes";
}

TEST_F(HeldSends, AWriteThatFailsIsTheAnswerOfTheCallThatMadeIt) {
  ASSERT_EQ(hold(sender_, true), 0);
  // The partner is gone: the kernel refuses the held bytes once it knows.
  ASSERT_EQ(vzsock::closeCall(receiver_), 0);
  receiver_ = wsock::kInvalidSocket;
  std::string bytes = text(2000, 'x');
  int rc = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  do {  // the first write after the close may still be taken; a later one is not
    send(sender_, bytes);
    rc = hold(sender_, false);
    if (rc == 0) {
      ASSERT_EQ(hold(sender_, true), 0);
    }
  } while (rc == 0 && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(rc, wsock::kSocketError);
  EXPECT_EQ(vzsock::lastError(), wsock::kWsaEconnreset);
}

}  // namespace
