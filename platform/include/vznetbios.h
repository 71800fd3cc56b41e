// vznetbios.h - the Netbios call (library libvznetbios) over loopback TCP.
//
// Every command is issued synchronously through Netbios(block) and answers
// the block's return code (also stored at its return-code field). Names are
// 16 bytes, blank-padded. The name table is shared by every process of the
// machine under $VZ_ROOT/netbios/ ($VZ_NETBIOS_DIR instead when set, so that
// processes with different platform roots meet); sessions belong to the process.
// Machines of a network share one name table when $VZ_NETBIOS_DIR names a
// folder they all see and each sets $VZ_NETBIOS_ADDRESS to its own IPv4
// address: its names then listen on that address and calls from any machine
// reach them there.
//
// Commands and their return codes:
//   0x32 reset      (adapter; call name byte 0 = sessions, byte 2 = names; 0
//                   means the default of 16 and 8). Drops this process's names
//                   and sessions on the adapter. 0, 0x23 bad adapter, 0xFB
//                   NetBIOS unavailable (the name table cannot be used).
//   0x30 add name   0, 0x0D already added by this process, 0x16 in use by
//                   another process, 0x0E name table full, 0x30 no reset yet.
//   0x11 listen     waits for a call to the local name from the partner named
//                   in call name ("*" anyone); 0 and the session number. 0x15
//                   the local name is not ours, 0x11 session table full.
//   0x10 call       calls the partner named in call name from the local name;
//                   0 and the session number. 0x14 no such name or the partner
//                   is gone; 0x15 the local name is not ours, or the partner did
//                   not take the call within 2 seconds (busy: try again).
//   0x14 send       one message of `length` bytes; 0, 0x0A session closed by
//                   the partner, 0x18 session ended abnormally, 0x05 timeout.
//   0x15 receive    the next message, or the rest of it: 0 with `length` the
//                   bytes given; 0x06 when the message was longer than the
//                   buffer (the next receive gets the rest); 0x0A the partner
//                   hung up; 0x18 the session ended abnormally; 0x05 timeout.
//   0x12 hang up    0, 0x08 no such session. A send or receive of the session
//                   that waits in another thread meanwhile ends with 0x0A;
//                   the session's number stays taken until it has ended.
// A bad session number gives 0x08, a bad adapter 0x23, any other command 0x03.
// Adapters 0 to 9 exist. Timeouts are in half seconds, 0 waits without limit.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Network control block. It lives only in memory between the caller and the
// call, so its buffer address is a native pointer (4 bytes at offset 4 in the
// 32-bit layout): the fields behind it lie 8 bytes further on.
//
// OFFSET SIZE FIELD
//      0    1 command
//      1    1 returnCode
//      2    1 localSession
//      3    1 nameNumber
//      8    8 buffer
//     16    2 length: buffer length; after a receive, the bytes received
//     18   16 callName (partner), blank-padded
//     34   16 name (local), blank-padded
//     50    1 receiveTimeout, half seconds
//     51    1 sendTimeout, half seconds
//     56    1 adapter
//     64 end
// ---------------------------------------------------------------------------
struct NetworkControlBlock {
  unsigned char command;
  unsigned char returnCode;
  unsigned char localSession;
  unsigned char nameNumber;
  unsigned char reserved1[4];
  unsigned char* buffer;
  std::uint16_t length;
  unsigned char callName[16];
  unsigned char name[16];
  unsigned char receiveTimeout;
  unsigned char sendTimeout;
  unsigned char reserved2[4];
  unsigned char adapter;
  unsigned char reserved3[7];
};
static_assert(offsetof(NetworkControlBlock, buffer) == 8);
static_assert(offsetof(NetworkControlBlock, length) == 16);
static_assert(offsetof(NetworkControlBlock, callName) == 18);
static_assert(offsetof(NetworkControlBlock, name) == 34);
static_assert(offsetof(NetworkControlBlock, receiveTimeout) == 50);
static_assert(offsetof(NetworkControlBlock, sendTimeout) == 51);
static_assert(offsetof(NetworkControlBlock, adapter) == 56);
static_assert(sizeof(NetworkControlBlock) == 64);

inline constexpr unsigned char kNcbCall = 0x10;
inline constexpr unsigned char kNcbListen = 0x11;
inline constexpr unsigned char kNcbHangUp = 0x12;
inline constexpr unsigned char kNcbSend = 0x14;
inline constexpr unsigned char kNcbReceive = 0x15;
inline constexpr unsigned char kNcbAddName = 0x30;
inline constexpr unsigned char kNcbReset = 0x32;

inline constexpr unsigned char kNrcOk = 0x00;
inline constexpr unsigned char kNrcBadCommand = 0x03;
inline constexpr unsigned char kNrcTimeout = 0x05;
inline constexpr unsigned char kNrcIncomplete = 0x06;
inline constexpr unsigned char kNrcBadSession = 0x08;
inline constexpr unsigned char kNrcSessionClosed = 0x0A;
inline constexpr unsigned char kNrcDuplicateName = 0x0D;
inline constexpr unsigned char kNrcNameTableFull = 0x0E;
inline constexpr unsigned char kNrcSessionTableFull = 0x11;
inline constexpr unsigned char kNrcNoAnswer = 0x14;
inline constexpr unsigned char kNrcNameError = 0x15;
inline constexpr unsigned char kNrcNameInUse = 0x16;
inline constexpr unsigned char kNrcSessionAborted = 0x18;
inline constexpr unsigned char kNrcBadAdapter = 0x23;
inline constexpr unsigned char kNrcNoReset = 0x30;
inline constexpr unsigned char kNrcUnavailable = 0xFB;

inline constexpr int kNetbiosAdapters = 10;

extern "C" unsigned char Netbios(NetworkControlBlock* block);
