// The C view of the queue interface (vzrecords_c.h through vzcalls.h) must
// hand the calls exactly the bytes the C++ records hold: same sizes, same
// defaults in every byte, same values for every code and option it names.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "vzcalls.h"

extern "C" {
// Links the C objects into a C++ test and compares them with the C++ side. Defaults are compared
// as raw memory, codes as numbers paired by position. The declarations need C linkage to match the
// names the C compiler gave the definitions.
void vzc_default_md(void* out);
void vzc_default_gmo(void* out);
void vzc_default_od(void* out);
void vzc_default_pmo(void* out);
void vzc_default_cno(void* out);
void vzc_default_bo(void* out);
extern std::size_t vzc_sizes[6];
extern const long vzc_codes[];
extern const std::size_t vzc_code_count;
extern const char vzc_format_string[];
}

namespace {

// Checks one record type; fromC must fill the same record as Record, and cSize must be its size in
// C.
template <typename Record>
void expectSameDefaults(const char* name, void (*fromC)(void*), std::size_t cSize) {
  SCOPED_TRACE(name);
  // Has to stop here on a mismatch, because fromC writes cSize bytes into a buffer of
  // sizeof(Record). Only this helper returns; the other records are still checked.
  ASSERT_EQ(cSize, sizeof(Record));
  Record cpp{};
  // The 0xAA filling makes a byte that fromC left unwritten differ from a zero default.
  std::vector<unsigned char> c(sizeof(Record), 0xAA);
  fromC(c.data());
  EXPECT_EQ(0, std::memcmp(c.data(), &cpp, sizeof(Record)));
}

TEST(CRecords, DefaultsAreTheCppRecordsByteForByte) {
  expectSameDefaults<vz::MessageDescriptor>("MessageDescriptor", vzc_default_md, vzc_sizes[0]);
  expectSameDefaults<vz::GetMessageOptions>("GetMessageOptions", vzc_default_gmo, vzc_sizes[1]);
  expectSameDefaults<vz::ObjectDescriptor>("ObjectDescriptor", vzc_default_od, vzc_sizes[2]);
  expectSameDefaults<vz::PutMessageOptions>("PutMessageOptions", vzc_default_pmo, vzc_sizes[3]);
  expectSameDefaults<vz::ConnectOptions>("ConnectOptions", vzc_default_cno, vzc_sizes[4]);
  expectSameDefaults<vz::BeginOptions>("BeginOptions", vzc_default_bo, vzc_sizes[5]);
}

TEST(CRecords, CodesMatchTheCppConstants) {
  using namespace vz;
  const long cpp[] = {
    kCompOk, kCompWarning, kCompFailed,
    kRcNone, kRcAlreadyConnected, kRcBackedOut, kRcConnectionBroken,
    kRcGetInhibited, kRcNoMessageAvailable, kRcNotAuthorized,
    kRcTruncatedMessageFailed, kRcUnknownObjectName,
    kObjectTypeQueue, kObjectTypeProcess, kObjectTypeQueueManager,
    kOpenInputAsDefined, kOpenInputShared, kOpenInputExclusive, kOpenBrowse,
    kOpenOutput, kOpenInquire, kOpenSet, kOpenFailIfQuiescing,
    kCloseNone, kCloseDelete, kCloseDeletePurge,
    kGetWait, kGetSyncpoint, kGetNoSyncpoint, kGetBrowseFirst, kGetBrowseNext,
    kGetAcceptTruncated, kGetFailIfQuiescing, kWaitUnlimited,
    kMatchMessageId, kMatchCorrelationId,
    kPutSyncpoint, kPutNoSyncpoint, kPutNewMessageId, kPutNewCorrelationId,
    kPutFailIfQuiescing,
    kNotPersistent, kPersistent, kPersistenceAsQueueDefault,
    kMsgTypeRequest, kMsgTypeReply, kMsgTypeReport, kMsgTypeDatagram,
  };
  // The loop indexes both arrays with the C count, so unequal lengths must end the test first.
  ASSERT_EQ(vzc_code_count, std::size(cpp));
  for (std::size_t i = 0; i < vzc_code_count; ++i) {
    // Adds the index to a failure, the only way to tell which code differs.
    SCOPED_TRACE(i);
    EXPECT_EQ(vzc_codes[i], cpp[i]);
  }
  EXPECT_STREQ(vzc_format_string, kFormatString);
}

}  // namespace
