// Fuzz target: a work record from the work queue and a reply. The first 4
// bytes give the record's length (little-endian, bounded by the input); the
// record follows, and the rest is the reply's data. A record that parses is
// tested against the reply with its error condition.
#include <cstring>
#include <vector>

#include "fuzz_common.h"

using namespace maillink;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  fuzzSetUp();
  if (size < 4) return 0;
  std::size_t recordLength = static_cast<std::size_t>(data[0] | (data[1] << 8)) % (size - 3);
  const unsigned char* record = data + 4;
  std::size_t rest = size - 4;
  if (recordLength > rest) recordLength = rest;
  // The record in a buffer of exactly its length, so that a read past it shows.
  std::vector<unsigned char> copy(record, record + recordLength);
  WorkRecordView view;
  if (!ParseWorkRecord(copy.data(), static_cast<std::int32_t>(copy.size()), &view)) return 0;
  // The reply as the pass reads it: in a zeroed buffer of at least 1,024 bytes.
  std::size_t replyLength = rest - recordLength;
  std::vector<unsigned char> reply(replyLength > 1024 ? replyLength + 1 : 1025, 0);
  std::memcpy(reply.data(), record + recordLength, replyLength);
  char* text = nullptr;
  std::size_t textLength = 0;
  CheckErrorCondition(&view.entry, view.errorRows, reply.data(), &text, &textLength,
                      static_cast<std::int32_t>(replyLength));
  if (text && std::strlen(text) != textLength) __builtin_trap();
  xcsFreeMem(kComponent, text);
  return 0;
}
