// ivzrih.h - IvzRih (long name IvzRDXBridgeHeader): the header of messages
// that cross to the RDX transaction system. The message's format is then
// "VZRDX   ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "ivzbin.h"
#include "ivzhdr.h"

namespace vz {

// ---------------------------------------------------------------------------
// BridgeHeaderRecord - 84 bytes.
//
// OFFSET SIZE FIELD                         DEFAULT
//      0    4 structureId                   "RIH "
//      4    4 version                       1
//      8    4 structureLength               84
//     12    4 encoding                      546
//     16    4 characterSet                  0
//     20    8 format                        8 blanks
//     28    4 headerFlags                   0
//     32    8 logicalTerminalOverride       8 blanks
//     40    8 messageFormatServicesMapName  8 blanks
//     48    8 replyToFormat                 8 blanks
//     56    8 authenticator                 8 blanks
//     64   16 transactionInstanceId         16 zero bytes
//     80    1 transactionState              blank
//     81    1 commitMode                    "0"
//     82    1 securityScope                 "C"
//     83    1 reserved                      blank
// ---------------------------------------------------------------------------
struct BridgeHeaderRecord {
  char structureId[4] = {'R', 'I', 'H', ' '};
  std::int32_t version = 1;
  std::int32_t structureLength = 84;
  std::int32_t encoding = 546;
  std::int32_t characterSet = 0;
  char format[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::int32_t headerFlags = 0;
  char logicalTerminalOverride[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  char messageFormatServicesMapName[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  char replyToFormat[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  char authenticator[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  unsigned char transactionInstanceId[16] = {};
  char transactionState = ' ';
  char commitMode = '0';
  char securityScope = 'C';
  char reserved = ' ';
};
static_assert(sizeof(BridgeHeaderRecord) == 84);
static_assert(offsetof(BridgeHeaderRecord, structureLength) == 8);
static_assert(offsetof(BridgeHeaderRecord, encoding) == 12);
static_assert(offsetof(BridgeHeaderRecord, characterSet) == 16);
static_assert(offsetof(BridgeHeaderRecord, format) == 20);
static_assert(offsetof(BridgeHeaderRecord, headerFlags) == 28);
static_assert(offsetof(BridgeHeaderRecord, logicalTerminalOverride) == 32);
static_assert(offsetof(BridgeHeaderRecord, messageFormatServicesMapName) == 40);
static_assert(offsetof(BridgeHeaderRecord, replyToFormat) == 48);
static_assert(offsetof(BridgeHeaderRecord, authenticator) == 56);
static_assert(offsetof(BridgeHeaderRecord, transactionInstanceId) == 64);
static_assert(offsetof(BridgeHeaderRecord, transactionState) == 80);
static_assert(offsetof(BridgeHeaderRecord, commitMode) == 81);
static_assert(offsetof(BridgeHeaderRecord, securityScope) == 82);
static_assert(offsetof(BridgeHeaderRecord, reserved) == 83);

}  // namespace vz

class IvzRih : public IvzHdr {
 public:
  static constexpr std::size_t kTransactionInstanceIdLength = 16;

  IvzRih();
  IvzRih(const IvzRih& other);
  IvzRih& operator=(const IvzRih& other);  // the codes and the whole record
  ~IvzRih() override;

  bool copyOut(IvzMsg& message) override;
  bool pasteIn(IvzMsg& message) override;
  long characterSet() const override;
  long encoding() const override;
  IvzStr format() const override;
  long headerFlags() const override;
  void setCharacterSet(long characterSet) override;
  void setEncoding(long encoding) override;
  void setFormat(const char* name) override;
  void setHeaderFlags(long flags) override;

  // Read up to the first NUL; the first two also lose trailing blanks.
  IvzStr logicalTerminalOverride() const;
  IvzStr messageFormatServicesMapName() const;
  IvzStr replyToFormat() const;
  IvzStr authenticator() const;
  // NUL-padded, except setReplyToFormat (blank-padded).
  void setLogicalTerminalOverride(const char* name);
  void setMessageFormatServicesMapName(const char* name);
  void setReplyToFormat(const char* name);
  void setAuthenticator(const char* authenticator);

  IvzBin transactionInstanceId() const;  // 16 bytes
  // From bytes: 16 copied, null gives zeros.
  void setTransactionInstanceId(const unsigned char* id);
  // Exactly 16 bytes, or empty for zeros; other lengths fail with 6111.
  bool setTransactionInstanceId(const IvzBin& id);

  char transactionState() const;
  void setTransactionState(char state);
  char commitMode() const;
  void setCommitMode(char mode);
  char securityScope() const;
  void setSecurityScope(char scope);

 private:
  vz::BridgeHeaderRecord record_;
};
