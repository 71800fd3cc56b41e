// IvzCac: growth of an automatic buffer, reads and writes at the data
// offset, user buffers, truncation, assignment.
#include "objbase_test.h"

using namespace objtest;

namespace {

// Growth takes the larger of twice the old buffer and the bytes needed. Three writes of 3 give 3,
// then 6, then 12, since 9 are needed and 6 doubles to 12. With 2 then 10, doubling gives only 4,
// so the 12 needed bytes decide.
TEST(OBJBASE_T(Cache), FirstWriteTakesExactlyThenGrowthAtLeastDoubles) {
  const struct {
    const char* name;
    std::vector<std::size_t> writes;
    std::vector<std::size_t> bufferLengths;  // after each write
  } cases[] = {
      {"5 then 1", {5, 1}, {5, 10}},
      {"3, 3, 3", {3, 3, 3}, {3, 6, 12}},
      {"2 then 10", {2, 10}, {2, 12}},
      {"4 then 4", {4, 4}, {4, 8}},
      {"nothing", {0}, {0}},
  };
  const std::string data(64, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IvzCac cache;
    EXPECT_EQ(cache.dataLength(), 0u);
    std::size_t total = 0;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      EXPECT_TRUE(cache.write(c.writes[i], data.data()));
      total += c.writes[i];
      EXPECT_EQ(cache.bufferLength(), c.bufferLengths[i]);
      // Message length and offset follow the bytes written, not the larger buffer: after 5 and 1
      // they are 6 while the buffer is 10.
      EXPECT_EQ(cache.messageLength(), total);
      EXPECT_EQ(cache.dataOffset(), total);
    }
    EXPECT_CODES(cache, 0, 0);
  }
}

TEST(OBJBASE_T(Cache), ReadFromTheDataOffset) {
  IvzCac cache;
  cache.write(10, "0123456789");
  // Writing leaves the offset at the end of the message, so it must be set back before anything
  // can be read.
  EXPECT_TRUE(cache.setDataOffset(0));
  char buffer[8] = {};
  char* p = buffer;
  EXPECT_TRUE(cache.read(4, p));
  EXPECT_EQ(p, buffer);  // the pointer itself is not moved
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(cache.dataOffset(), 4u);
  EXPECT_EQ(cache.dataLength(), 6u);
  std::memset(buffer, '#', sizeof buffer);
  // Only 6 bytes remain, so a read of 7 is refused as a whole. No partial copy is made and the
  // offset stays, which lets the caller try again with a smaller length.
  EXPECT_FALSE(cache.read(7, p));
  EXPECT_CODES(cache, 2, 6114);
  EXPECT_EQ(cache.dataOffset(), 4u);
  EXPECT_EQ(buffer[0], '#');
}

// A null pointer is an error only when the length is not 0, for reads as well as writes.
TEST(OBJBASE_T(Cache), NullPointers) {
  IvzCac cache;
  EXPECT_TRUE(cache.write(0, nullptr));
  EXPECT_FALSE(cache.write(3, nullptr));
  EXPECT_CODES(cache, 2, 6108);
  // Codes stay until cleared, so without this the 6108 expected from the read below could be the
  // one left by the write.
  cache.clearErrorCodes();
  cache.write(3, "abc");
  cache.setDataOffset(0);
  char* p = nullptr;
  EXPECT_TRUE(cache.read(0, p));
  // Three bytes are available, so the refusal comes from the null pointer and not from a lack of
  // data.
  EXPECT_FALSE(cache.read(2, p));
  EXPECT_CODES(cache, 2, 6108);
  EXPECT_EQ(cache.dataOffset(), 0u);
}

TEST(OBJBASE_T(Cache), FullUserBuffer) {
  char lent[20];
  std::memcpy(lent, "abcdefghijklmnopqrst", 20);
  IvzCac cache;
  cache.write(3, "own");  // an own buffer, freed when the lent one comes
  EXPECT_TRUE(cache.useFullBuffer(lent, sizeof lent));
  EXPECT_FALSE(cache.automaticBuffer());
  EXPECT_EQ(cache.bufferPointer(), lent);
  // A full buffer counts as a message already in place: its length is the whole size and the
  // offset is 0, ready for reading.
  EXPECT_EQ(cache.messageLength(), 20u);
  EXPECT_EQ(cache.dataOffset(), 0u);
  EXPECT_EQ(cache.dataLength(), 20u);
  // With the offset at 20 even one more byte needs 21, and a lent buffer cannot grow. The write
  // reports 6113, while asking for a new size or a longer message reports 6112.
  EXPECT_TRUE(cache.setDataOffset(20));
  EXPECT_FALSE(cache.write(1, "z"));
  EXPECT_CODES(cache, 2, 6113);
  EXPECT_FALSE(cache.resizeBuffer(40));
  EXPECT_CODES(cache, 2, 6112);
  EXPECT_FALSE(cache.setMessageLength(21));
  EXPECT_CODES(cache, 2, 6112);
  EXPECT_EQ(cache.messageLength(), 20u);
}

TEST(OBJBASE_T(Cache), EmptyUserBufferTakesWritesUpToItsSize) {
  char lent[6];
  IvzCac cache;
  // The same lent memory starts here with message length 0, so writes fill it from the front until
  // all 6 bytes are used.
  EXPECT_TRUE(cache.useEmptyBuffer(lent, sizeof lent));
  EXPECT_EQ(cache.messageLength(), 0u);
  EXPECT_TRUE(cache.write(6, "abcdef"));
  EXPECT_EQ(std::string(lent, 6), "abcdef");
  EXPECT_FALSE(cache.write(1, "g"));
  EXPECT_CODES(cache, 2, 6113);
}

TEST(OBJBASE_T(Cache), GivingBackTheLentBuffer) {
  char lent[8];
  IvzCac cache;
  cache.useFullBuffer(lent, sizeof lent);
  // Null with length 0 ends the loan: the cache drops the pointer and goes back to managing its
  // own buffer.
  EXPECT_TRUE(cache.useEmptyBuffer(nullptr, 0));
  EXPECT_TRUE(cache.automaticBuffer());
  EXPECT_EQ(cache.bufferPointer(), nullptr);
  EXPECT_EQ(cache.bufferLength(), 0u);
  EXPECT_EQ(cache.messageLength(), 0u);
  EXPECT_TRUE(cache.write(2, "ab"));  // automatic again

  // With an own buffer, length 0 keeps the buffer and clears the message.
  char* own = cache.bufferPointer();
  EXPECT_TRUE(cache.useEmptyBuffer(nullptr, 0));
  EXPECT_EQ(cache.bufferPointer(), own);
  EXPECT_EQ(cache.messageLength(), 0u);
  EXPECT_CODES(cache, 0, 0);

  // A null buffer with a length other than 0 is refused in both forms.
  EXPECT_FALSE(cache.useEmptyBuffer(nullptr, 5));
  EXPECT_CODES(cache, 2, 6108);
  EXPECT_FALSE(cache.useFullBuffer(nullptr, 5));
}

TEST(OBJBASE_T(Cache), ResizeBuffer) {
  IvzCac cache;
  cache.write(10, "0123456789");
  // Cutting 10 bytes to 4 succeeds with a warning, so a caller that looks only at the return value
  // misses the lost data. The offset was 10 and is pulled back to the new end, 4.
  EXPECT_TRUE(cache.resizeBuffer(4));
  EXPECT_CODES(cache, 1, 6115);
  EXPECT_EQ(messageData(cache), "0123");
  EXPECT_EQ(cache.dataOffset(), 4u);
  EXPECT_EQ(cache.bufferLength(), 4u);
  // Size 0 frees the buffer and resets message length and offset with it.
  EXPECT_TRUE(cache.resizeBuffer(0));
  EXPECT_EQ(cache.bufferPointer(), nullptr);
  EXPECT_EQ(cache.bufferLength(), 0u);
  EXPECT_EQ(cache.messageLength(), 0u);
  EXPECT_EQ(cache.dataOffset(), 0u);
  EXPECT_TRUE(cache.resizeBuffer(16));  // from nothing: offset 0
  EXPECT_EQ(cache.bufferLength(), 16u);
  EXPECT_EQ(cache.dataOffset(), 0u);
}

TEST(OBJBASE_T(Cache), ResizeFailureKeepsTheOldBuffer) {
  IvzCac cache;
  cache.write(3, "abc");
  // The message must survive a failed allocation, so the old buffer may be released only once the
  // new one exists.
  EXPECT_FALSE(cache.resizeBuffer(kHuge));
  EXPECT_CODES(cache, 2, 2071);
  EXPECT_EQ(messageData(cache), "abc");
  EXPECT_EQ(cache.bufferLength(), 3u);
  // A request whose size would overflow is refused before any allocation.
  EXPECT_FALSE(cache.moreBytes(SIZE_MAX));
  EXPECT_CODES(cache, 2, 2071);
}

TEST(OBJBASE_T(Cache), OffsetBeyondTheMessageGrowsIt) {
  IvzCac cache;
  cache.write(10, "0123456789");
  EXPECT_EQ(cache.bufferLength(), 10u);
  // Moving the offset past the end extends the message as well. The buffer grows to exactly 12
  // here, not to the 20 that a write's doubling would give.
  EXPECT_TRUE(cache.setDataOffset(12));
  EXPECT_EQ(cache.bufferLength(), 12u);
  EXPECT_EQ(cache.messageLength(), 12u);
  EXPECT_EQ(cache.dataOffset(), 12u);
  // Shortening the message pulls the offset from 12 to 5, so it never lies behind the end.
  EXPECT_TRUE(cache.setMessageLength(5));
  EXPECT_EQ(cache.dataOffset(), 5u);
  EXPECT_TRUE(cache.clearMessage());
  EXPECT_EQ(cache.dataOffset(), 0u);
  EXPECT_EQ(cache.dataLength(), 0u);
  // Clearing the message keeps the buffer for later writes.
  EXPECT_EQ(cache.bufferLength(), 12u);
}

TEST(OBJBASE_T(Cache), WritingFromItsOwnBuffer) {
  IvzCac cache;
  // The first write takes exactly 4 bytes, which forces the next one to grow the buffer while its
  // source still points into it.
  cache.write(4, "abcd");
  // Growing replaces the buffer the source lies in.
  EXPECT_TRUE(cache.write(4, cache.bufferPointer()));
  EXPECT_EQ(messageData(cache), "abcdabcd");
}

TEST(OBJBASE_T(Cache), AssignmentIntoAUserBufferTruncates) {
  IvzCac source;
  const std::string data = "abcdefghijklmnopqrstuvwxyz0123";
  source.write(data.size(), data.data());
  char lent[10];
  IvzCac target;
  target.useEmptyBuffer(lent, sizeof lent);
  // Assignment copies into the target's lent buffer and does not take over the source's. Only 10
  // of the 30 characters fit, which gives the truncation warning.
  target = source;
  EXPECT_CODES(target, 1, 6115);
  EXPECT_EQ(messageData(target), "abcdefghij");
  EXPECT_EQ(target.bufferPointer(), lent);
}

TEST(OBJBASE_T(Cache), AssignmentGrowsAnAutomaticBufferAndKeepsItsOffset) {
  IvzCac source;
  source.write(30, std::string(30, 's').data());
  IvzCac target;
  target.write(8, "tttttttt");
  target.setDataOffset(3);
  // Assignment replaces the message but leaves the target's own offset at 3, whereas the copy
  // constructor below starts at 0.
  target = source;
  EXPECT_CODES(target, 0, 0);
  EXPECT_EQ(target.bufferLength(), 30u);
  EXPECT_EQ(messageData(target), std::string(30, 's'));
  EXPECT_EQ(target.dataOffset(), 3u);

  IvzCac copy(source);
  EXPECT_EQ(messageData(copy), std::string(30, 's'));
  EXPECT_EQ(copy.dataOffset(), 0u);
  EXPECT_TRUE(copy.automaticBuffer());

  IvzCac empty;
  // Assigning an empty cache clears the old message of 30 bytes without leaving a warning.
  copy = empty;
  EXPECT_CODES(copy, 0, 0);
  EXPECT_EQ(copy.messageLength(), 0u);
}

}  // namespace
