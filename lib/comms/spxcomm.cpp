// spxcomm.cpp - the SPX transport module: conversations over the socket
// library's IPX/SPX family (stream sockets, protocol 1256), which it loads by
// the file name in the connection parameters and binds by function name.
//
// Module-wide state: the twenty library slots (filled once by cciSpxLoadDLLs
// and kept for the life of the process) and whether socket start-up was done.
// The module keeps no locks.
#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "segment.h"
#include "vzbytes.h"
#include "vzcomms.h"
#include "vzsock.h"
#include "xcs.h"

using namespace wsock;

namespace {

// The cap holds for cciSpxSend and recvExactly alike: 1200 bytes go out as 533, 533 and 134.
constexpr std::int32_t kPiece = 533;  // 0x215: largest send and receive piece
constexpr std::uint16_t kSocketsVersion = 0x101;
constexpr const char* kProtocol = "SPX";
// Windows error codes of a failed library or function load.
constexpr std::int32_t kModuleNotFound = 126;
constexpr std::int32_t kProcNotFound = 127;
// Receive errors that a datagram socket gives and a stream never does.
constexpr int kWsaMessageTooLong = 10040;
constexpr int kWsaDisconnected = 10100;

constexpr std::uint32_t kIdAllocConv = 0x2077, kIdAcceptConv = 0x2078, kIdFreeConv = 0x2079,
                        kIdSend = 0x207A, kIdReceive = 0x207B, kIdLoadDLLs = 0x2084,
                        kIdCheckComms = 0x2085, kIdCheckConfig = 0x2086;
constexpr std::int32_t kFunctionReceive = 0x7B;

}  // namespace

// Slots exported as data for the caller's listener.
extern "C" {
// This slot doubles as the sign that the library is bound: cciSpxAllocConv, cciSpxAcceptConv and
// cciSpxCheckComms return kCciSpxNotUsable while it is null.
__attribute__((visibility("default"))) SocketFn SocketProc = nullptr;
__attribute__((visibility("default"))) WSAStartupFn Sock_InitProc = nullptr;
__attribute__((visibility("default"))) ListenFn ListenProc = nullptr;
__attribute__((visibility("default"))) BindFn BindProc = nullptr;
__attribute__((visibility("default"))) AcceptFn AcceptProc = nullptr;
__attribute__((visibility("default"))) SetSockOptFn SetSockOptProc = nullptr;
__attribute__((visibility("default"))) GetServByNameFn GetServbyNameProc = nullptr;
__attribute__((visibility("default"))) HtonsFn htonsProc = nullptr;
__attribute__((visibility("default"))) NtohsFn ntohsProc = nullptr;
__attribute__((visibility("default"))) WSAGetLastErrorFn WSAErrorProc = nullptr;
// Exported and never filled.
__attribute__((visibility("default"))) void* Sock_ErrnoProc = nullptr;
}

namespace {

CloseSocketFn closeProc = nullptr;
ConnectFn connectProc = nullptr;
SendFn sendProc = nullptr;
RecvFn recvProc = nullptr;
IoctlSocketFn ioctlProc = nullptr;
GetPeerNameFn peerNameProc = nullptr;
InetNtoaFn inetNtoaProc = nullptr;
InetAddrFn inetAddrProc = nullptr;
GetHostByAddrFn hostByAddrProc = nullptr;
GetHostByNameFn hostByNameProc = nullptr;

// One table row: `address` points at the function pointer variable itself, as void**, so one loop
// can fill slots of different function types. A row with `required` false may stay empty without
// failing the load.
struct Slot {
  const char* name;
  void** address;
  bool required;
};
// In the order they are looked up.
const Slot kSlots[] = {
    {"socket", reinterpret_cast<void**>(&SocketProc), true},
    {"WSAStartup", reinterpret_cast<void**>(&Sock_InitProc), false},
    {"closesocket", reinterpret_cast<void**>(&closeProc), true},
    {"connect", reinterpret_cast<void**>(&connectProc), true},
    {"listen", reinterpret_cast<void**>(&ListenProc), true},
    {"bind", reinterpret_cast<void**>(&BindProc), true},
    {"send", reinterpret_cast<void**>(&sendProc), true},
    {"recv", reinterpret_cast<void**>(&recvProc), true},
    {"accept", reinterpret_cast<void**>(&AcceptProc), true},
    {"setsockopt", reinterpret_cast<void**>(&SetSockOptProc), true},
    {"ioctlsocket", reinterpret_cast<void**>(&ioctlProc), true},
    {"getpeername", reinterpret_cast<void**>(&peerNameProc), true},
    {"inet_ntoa", reinterpret_cast<void**>(&inetNtoaProc), true},
    {"inet_addr", reinterpret_cast<void**>(&inetAddrProc), true},
    {"gethostbyaddr", reinterpret_cast<void**>(&hostByAddrProc), true},
    {"gethostbyname", reinterpret_cast<void**>(&hostByNameProc), true},
    {"getservbyname", reinterpret_cast<void**>(&GetServbyNameProc), true},
    {"htons", reinterpret_cast<void**>(&htonsProc), true},
    {"ntohs", reinterpret_cast<void**>(&ntohsProc), true},
    {"WSAGetLastError", reinterpret_cast<void**>(&WSAErrorProc), true},
};
constexpr int kSlotCount = sizeof kSlots / sizeof kSlots[0];
static_assert(kSlotCount == 20);

bool socketsStarted = false;
WSADATA socketsData;

// Runs start-up at most once per process. The slots must be bound before the first call: with
// Sock_InitProc still null the flag would be set all the same, and start-up would never run later.
// Callers therefore test SocketProc first.
void startSockets() {
  if (socketsStarted) return;
  if (Sock_InitProc) Sock_InitProc(kSocketsVersion, &socketsData);
  socketsStarted = true;
}

// Gives 0 while the error function is not bound, so a caller that uses 0 for success has to map it
// to something else, as recvExactly does.
int lastSocketError() { return WSAErrorProc ? WSAErrorProc() : 0; }

// The directory this module was loaded from, with a trailing "/".
std::string moduleDirectory() {
  // dladdr looks up the address of a function in this module, which yields the path of the
  // module's own file. When the path is unknown or has no slash the result is empty, and
  // loadLibrary then tries the bare file name.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&startSockets), &info) || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// WSOCK32.DLL -> libwsock32.so; a name holding "/" stays as it is.
std::string sharedObjectName(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The length test leaves a name that is nothing but ".dll" uncut, so the stem never becomes
  // empty through this step.
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0)
    lower.resize(lower.size() - 4);
  return "lib" + lower + ".so";
}

// Looks beside this module first, then wherever dlopen searches by itself; a name with a slash is
// tried only as given. RTLD_NOW makes unresolved functions fail here and not at a later call, and
// RTLD_LOCAL keeps names such as "send" from serving libraries loaded afterwards. The handle is
// not closed, because the slots point into the library.
void* loadLibrary(const std::string& name) {
  std::string file = sharedObjectName(name);
  void* handle = nullptr;
  if (file.find('/') == std::string::npos) {
    std::string beside = moduleDirectory() + file;
    handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!handle) handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// Raises the caller's flag, if there is one, and passes the code through so that it can be wrapped
// in trace.result(). The flag is only ever set to 1; success leaves it as the caller had it.
std::int32_t fail(std::int32_t* flag, std::int32_t error) {
  if (flag) *flag = 1;
  return error;
}

void report(const void* record, std::int32_t number, std::int32_t i1, std::int32_t i2,
            const char* text) {
  cciReportError(record, number, i1, i2, text, kProtocol, nullptr);
}

// The socket error goes into both integer inserts of the report, while the caller gets the general
// code kCciCallFailed whatever the error was.
std::int32_t callFailed(ConversationRecord* c, int error, const char* call) {
  report(c, kCciCallFailed, error, error, call);
  return kCciCallFailed;
}

// An empty string passes, which is why parseAddress tests for an empty node separately.
bool isHex(const std::string& s) {
  for (char ch : s)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

// network.node(socket) -> family 6 address. False when the node is not 1 to
// 12 hexadecimal digits (*node12 then holds the text as given).
bool parseAddress(const char* name, std::uint16_t defaultSocket, sockaddr_ipx* a,
                  std::string* node12) {
  // The name sits in a fixed-length field that need not end in NUL, so strnlen bounds the read. As
  // an example, "1A.2B(5E86)" gives socket 0x5E86, network 0x1A and node 00000000002B.
  std::string text(name, strnlen(name, kCpConnectionNameLength));
  unsigned short socketNumber = defaultSocket;
  auto paren = text.find('(');
  if (paren != std::string::npos) {
    // The socket number is read as hexadecimal. If nothing readable follows the parenthesis,
    // sscanf stores nothing and the default socket stands.
    std::sscanf(text.c_str() + paren + 1, "%hx", &socketNumber);
    text.resize(paren);
  }
  // Cutting at the first blank drops padding and also a gap before the parenthesis. A name that
  // begins with a blank ends up empty and is refused below.
  auto blank = text.find(' ');
  if (blank != std::string::npos) text.resize(blank);
  // Without a dot the whole text is the node and the network stays 0; it also stays 0 when the
  // part before the dot is not readable as hexadecimal.
  unsigned network = 0;
  std::string node = text;
  auto dot = text.find('.');
  if (dot != std::string::npos) {
    std::sscanf(text.substr(0, dot).c_str(), "%x", &network);
    node = text.substr(dot + 1);
  }
  *node12 = node;
  // The length has to be checked before the padding below, since 12 - node.size() is unsigned and
  // would wrap for a longer node.
  if (node.empty() || node.size() > 12 || !isHex(node)) return false;
  node = std::string(12 - node.size(), '0') + node;
  *node12 = node;
  // %2hx stores an unsigned short, so the six values are collected in shorts and narrowed
  // afterwards; scanning straight into the node's bytes would write past each one.
  unsigned short bytes[6];
  std::sscanf(node.c_str(), "%2hx%2hx%2hx%2hx%2hx%2hx", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
              &bytes[4], &bytes[5]);
  std::memset(a, 0, sizeof *a);
  a->sa_family = kAfIpx;
  // Network and socket go into the address in big-endian order whatever the host's order is:
  // network 0x1A becomes 00 00 00 1A.
  vzbytes::putBe32(a->sa_netnum, static_cast<std::uint32_t>(network));
  for (int i = 0; i < 6; ++i) a->sa_nodenum[i] = static_cast<unsigned char>(bytes[i]);
  vzbytes::putBe16(a->sa_socket, static_cast<std::uint16_t>(socketNumber));
  return true;
}

// Does nothing unless the connection parameters ask for keep-alive. A refusal is only traced, and
// the conversation goes on without it.
void keepAlive(SOCKET s, const ConnectionParameters* p) {
  if (!cpInt32(*p, kCpSpxKeepAlive)) return;
  std::int32_t on = 1;
  if (SetSockOptProc(s, kSolSocket, kSoKeepAlive, reinterpret_cast<const char*>(&on), 4) == 0)
    xtr_text("SPX KEEPALIVE active");
  else
    xtr_text("SPX KEEPALIVE not supported");
}

// Turns non-blocking mode off. The send and receive loops treat every socket error but an
// interrupted call as final, so on a non-blocking socket a mere "would block" would end the
// conversation.
bool makeBlocking(SOCKET s) {
  std::uint32_t off = 0;
  return ioctlProc(s, kFionbio, &off) == 0;
}

// Receives exactly n bytes in pieces of at most 533. 0, 0x20009209 when the
// partner closed, or the socket error number; *got is what arrived. The
// datagram answers 10040 and 10100 are failures here: they say nothing true
// about how many bytes of the stream arrived.
std::int32_t recvExactly(SOCKET s, std::uint16_t n, unsigned char* into, std::uint16_t* got) {
  *got = 0;
  // A short receive just goes round again for the remainder. With n of 0 the loop is never
  // entered, which matters for a segment that is only a header: a recv of no bytes could return 0
  // and be taken for a closed partner.
  while (*got < n) {
    int want = n - *got < kPiece ? n - *got : kPiece;
    int r = recvProc(s, reinterpret_cast<char*>(into + *got), want, 0);
    if (r == 0) return kCciPartnerClosed;
    if (r < 0) {
      int error = lastSocketError();
      // An interrupted call delivered nothing, so the same piece is asked for again.
      if (error == kWsaEintr) continue;
      if (error == kWsaEconnreset) return kCciPartnerClosed;
      if (error == kWsaMessageTooLong || error == kWsaDisconnected) return error;
      // An error number of 0 would read as success to the caller, so it is replaced by kWsaEinval.
      return error ? error : kWsaEinval;
    }
    *got = static_cast<std::uint16_t>(*got + r);
  }
  return 0;
}

// Folds the results of recvExactly into two codes: partner closed, or receive failed. The socket
// error number itself survives only in the report's inserts.
std::int32_t receiveFailed(ConversationRecord* c, std::int32_t result) {
  if (result == kCciPartnerClosed) {
    report(c, kCciPartnerClosed, 0, 0, c->partnerText);
    return kCciPartnerClosed;
  }
  report(c, kCciReceiveFailed, result, result, c->partnerText);
  return kCciReceiveFailed;
}

// A segment whose header is not acceptable: take what else is waiting so the
// report shows it, then report. *buffer may be replaced by a larger one.
std::int32_t badHeader(ConversationRecord* c, unsigned char** buffer) {
  SOCKET s = static_cast<SOCKET>(c->socket);
  // The pause gives the rest of a bad segment time to arrive before the waiting bytes are counted.
  xcsSleep(2);
  std::uint32_t waiting = 0;
  if (ioctlProc(s, kFionread, &waiting) != 0) waiting = 0;
  // Header and waiting bytes together are held to 0xFFFF, so the count passed to recvExactly fits
  // its 16 bits.
  if (waiting > 0xFFFF - kSegmentHeaderLength) waiting = 0xFFFF - kSegmentHeaderLength;
  std::uint16_t got = 0;
  // The first buffer is kept if everything fits in it. Otherwise a larger one takes over the
  // header, which must be copied before discardBuffer overwrites its first byte and frees it.
  if (waiting + kSegmentHeaderLength > static_cast<std::uint32_t>(kFirstReceiveBuffer)) {
    void* bigger = nullptr;
    if (ccxAllocMem(c, 0, static_cast<std::int32_t>(waiting + kSegmentHeaderLength), &bigger) == 0) {
      std::memcpy(bigger, *buffer, kSegmentHeaderLength);
      comms::discardBuffer(c, *buffer);
      *buffer = static_cast<unsigned char*>(bigger);
    } else {
      // With no larger buffer to be had, only as much as fits behind the header is read, and the
      // report goes out with that.
      waiting = kFirstReceiveBuffer - kSegmentHeaderLength;
    }
  }
  // The result is ignored on purpose of the report: `got` tells how much arrived even if the
  // receive broke off. Only bytes already counted as waiting are asked for, so this does not wait
  // for more from the partner.
  if (waiting) recvExactly(s, static_cast<std::uint16_t>(waiting), *buffer + kSegmentHeaderLength, &got);
  std::int32_t count = static_cast<std::int32_t>(kSegmentHeaderLength + got);
  xtr_comm(comms::kTraceReceived, *buffer, count);
  report(c, kCciBadHeader, 0, 0, c->partnerText);
  // The message above is issued for every bad header, while this dump is limited per partner
  // inside reportBadHeader. The buffer stays with cciSpxReceive, which discards it.
  comms::reportBadHeader(c, kFunctionReceive, 0, *buffer, count);
  return kCciBadHeader;
}

}  // namespace

extern "C" {

// Binds the slots from the library named in the parameters. Slots already filled are kept, so a
// call after a complete load returns at once and a call after a partial one looks up only what is
// missing.
__attribute__((visibility("default"))) std::int32_t cciSpxLoadDLLs(ConnectionParameters* p) {
  comms::Traced trace(kIdLoadDLLs);
  bool all = true;
  for (const auto& slot : kSlots) all = all && *slot.address;
  if (all) return trace.result(0);
  void* library = nullptr;
  std::int32_t libraryError = kModuleNotFound;
  // A first byte of 0xFF means that no library is named. Nothing is loaded then, and each slot
  // still empty counts as error 126, which fails the call if the slot is a required one.
  if (p->bytes[kCpLibraryName] != 0xFF) {
    // The extra byte keeps the copied name NUL-terminated even when it fills the whole field.
    char name[kCpLibraryNameLength + 1] = {};
    std::memcpy(name, p->bytes + kCpLibraryName, kCpLibraryNameLength);
    library = loadLibrary(name);
    if (!library) {
      report(p, kCciLoadFailed, libraryError, 0, name);
      return trace.result(kCciLoadFailed);
    }
  }
  std::int32_t errors[kSlotCount] = {};
  for (int i = 0; i < kSlotCount; ++i) {
    if (*kSlots[i].address) continue;
    void* f = library ? dlsym(library, kSlots[i].name) : nullptr;
    if (f)
      *kSlots[i].address = f;
    else
      errors[i] = library ? kProcNotFound : libraryError;
  }
  // The check runs after all lookups, so functions that were found stay bound even when the call
  // fails. Only the first missing required function, in table order, is reported.
  for (int i = 0; i < kSlotCount; ++i) {
    if (*kSlots[i].address || !kSlots[i].required) continue;
    report(p, kCciLoadFailed, errors[i], 0, kSlots[i].name);
    return trace.result(kCciLoadFailed);
  }
  return trace.result(0);
}

// Opens an outgoing conversation: parse the partner's address, make a socket, set it to blocking,
// connect, then set the options. After a failure past socket creation the socket remains in the
// record, and cciSpxFreeConv is what closes it.
__attribute__((visibility("default"))) std::int32_t cciSpxAllocConv(ConnectionParameters* p,
                                                                    ConversationRecord* c,
                                                                    std::int32_t* flag) {
  comms::Traced trace(kIdAllocConv);
  c->socket = -1;  // nothing for FreeConv to close until a socket is made
  if (!SocketProc) return trace.result(fail(flag, kCciSpxNotUsable));
  startSockets();
  const char* name = reinterpret_cast<const char*>(p->bytes + kCpConnectionName);
  comms::setPartnerText(c, name);
  sockaddr_ipx address;
  std::string node;
  if (!parseAddress(name, cpUInt16(*p, kCpSpxSocket), &address, &node)) {
    report(c, kCciBadAddress, 0, 0, node.c_str());
    return trace.result(fail(flag, kCciBadAddress));
  }
  SOCKET s = SocketProc(kAfIpx, kSockStream, kProtoSpx);
  if (s == kInvalidSocket) {
    int error = lastSocketError();
    // Running out of sockets or buffers is reported in its own right first, then again as a failed
    // call; the caller sees kCciCallFailed in both cases.
    if (error == kWsaEmfile || error == kWsaEnobufs)
      report(c, kCciOutOfResources, error, error, nullptr);
    return trace.result(fail(flag, callFailed(c, error, " (socket)")));
  }
  // Stored before anything else can fail, so that cciSpxFreeConv finds the socket on each later
  // error path.
  c->socket = static_cast<std::int32_t>(s);
  if (!makeBlocking(s))
    return trace.result(fail(flag, callFailed(c, lastSocketError(), " (ioctlsocket)")));
  if (connectProc(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int error = lastSocketError();
    // Connect errors are sorted for the caller: network down or unreachable gives
    // kCciNetworkUnreachable, a timeout or refusal gives kCciPartnerRefused, and the rest stay
    // kCciCallFailed. The first two are reported with the node, the last with the name of the
    // call.
    std::int32_t result = kCciCallFailed;
    if (error == kWsaEnetdown || error == kWsaEnetunreach) result = kCciNetworkUnreachable;
    if (error == kWsaEtimedout || error == kWsaEconnrefused) result = kCciPartnerRefused;
    if (result == kCciCallFailed) return trace.result(fail(flag, callFailed(c, error, " (connect)")));
    report(c, result, error, error, node.c_str());
    return trace.result(fail(flag, result));
  }
  // Linger is switched on with 10 seconds, so a close can wait that long for unsent data. A
  // refusal is traced and does not fail the connection.
  linger l{1, 10};
  if (SetSockOptProc(s, kSolSocket, kSoLinger, reinterpret_cast<const char*>(&l), 4) != 0)
    xtr_text("setsockopt(SO_LINGER) not supported.");
  keepAlive(s, p);
  // cciSpxReceive measures the total in each segment header against this limit, so it must be set
  // before the first receive.
  c->maximumSegmentLength = kSpxMaximumSegment;
  return trace.result(0);
}

// Takes over a connection that has already been accepted: makes it blocking, sets keep-alive and
// records who the partner is. No flag is passed here, so failures show only in the result.
__attribute__((visibility("default"))) std::int32_t cciSpxAcceptConv(ConnectionParameters* p,
                                                                     ConversationRecord* c) {
  comms::Traced trace(kIdAcceptConv);
  if (!SocketProc) return trace.result(kCciSpxNotUsable);
  startSockets();
  // The field that cciSpxAllocConv reads as the default remote socket number carries the handle of
  // the accepted socket here.
  SOCKET s = cpUInt16(*p, kCpSpxSocket);
  c->socket = static_cast<std::int32_t>(s);
  if (!makeBlocking(s)) return trace.result(callFailed(c, lastSocketError(), " (ioctlsocket)"));
  keepAlive(s, p);
  c->maximumSegmentLength = kSpxMaximumSegment;
  sockaddr_ipx peer{};
  int length = 16;
  // getpeername is given 16 bytes of room, and only the leading part that makes up a sockaddr_ipx
  // is taken over.
  unsigned char raw[16] = {};
  if (peerNameProc(s, reinterpret_cast<sockaddr*>(raw), &length) != 0)
    return trace.result(callFailed(c, lastSocketError(), " (getpeername)"));
  std::memcpy(&peer, raw, sizeof peer);
  // The unexpected family number is reported in the place of an error number.
  if (peer.sa_family != kAfIpx) return trace.result(callFailed(c, peer.sa_family, " (getpeername)"));
  // The partner text is padded with blanks to 264 characters here, whereas setPartnerText pads
  // with NULs.
  std::memset(c->partnerText, ' ', 264);
  c->partnerText[264] = 0;
  char shown[32];
  int n = std::snprintf(shown, sizeof shown, "%02X%02X%02X%02X.%02X%02X%02X%02X%02X%02X",
                        peer.sa_netnum[0], peer.sa_netnum[1], peer.sa_netnum[2], peer.sa_netnum[3],
                        peer.sa_nodenum[0], peer.sa_nodenum[1], peer.sa_nodenum[2],
                        peer.sa_nodenum[3], peer.sa_nodenum[4], peer.sa_nodenum[5]);
  // Copies the 21 characters without their NUL, such as 0000001A.00000000002B, so the blanks
  // behind them remain part of the text.
  std::memcpy(c->partnerText, shown, static_cast<std::size_t>(n));
  return trace.result(0);
}

// Sends the data in pieces and moves on by what each call really took, so a piece taken in part is
// continued from where it stopped. A length of 0 sends nothing and succeeds.
__attribute__((visibility("default"))) std::int32_t cciSpxSend(ConversationRecord* c,
                                                               std::int32_t length, const void* data,
                                                               std::int32_t* flag) {
  comms::Traced trace(kIdSend);
  const auto* bytes = static_cast<const char*>(data);
  std::int32_t sent = 0;
  while (sent < length) {
    int piece = length - sent < kPiece ? length - sent : kPiece;
    int r = sendProc(static_cast<SOCKET>(c->socket), bytes + sent, piece, 0);
    if (r < 0) {
      int error = lastSocketError();
      if (error == kWsaEintr) continue;
      // Only the bytes sent before the failing call are traced.
      xtr_comm(comms::kTraceSent, bytes, sent);
      report(c, kCciSendFailed, error, error, c->partnerText);
      return trace.result(fail(flag, kCciSendFailed));
    }
    sent += r;
  }
  xtr_comm(comms::kTraceSent, bytes, sent);
  return trace.result(0);
}

// Receives one whole segment: the 8-byte header first, then as many bytes as its total calls for.
// On success the buffer passes to the caller, header included. On failure it is discarded, *out is
// null, *length is left alone and the flag is raised.
__attribute__((visibility("default"))) std::int32_t cciSpxReceive(ConversationRecord* c,
                                                                  std::int32_t* length,
                                                                  unsigned char** out,
                                                                  std::int32_t* flag) {
  comms::Traced trace(kIdReceive);
  *out = nullptr;
  void* first = nullptr;
  std::int32_t rc = ccxAllocMem(c, 0, kFirstReceiveBuffer, &first);
  if (rc != 0) return trace.result(fail(flag, rc));
  auto* buffer = static_cast<unsigned char*>(first);
  SOCKET s = static_cast<SOCKET>(c->socket);
  std::uint16_t got = 0;
  rc = recvExactly(s, kSegmentHeaderLength, buffer, &got);
  if (rc != 0) {
    xtr_comm(comms::kTraceReceived, buffer, got);
    rc = receiveFailed(c, rc);
  } else {
    comms::SegmentHeader h = comms::readSegmentHeader(buffer, got);
    if (!comms::acceptable(h, c->maximumSegmentLength)) {
      rc = badHeader(c, &buffer);
    } else {
      // The first buffer serves segments up to its own size. For a larger one only the header
      // needs moving, as nothing else has been read yet. If the allocation fails, `buffer` still
      // names the first one, and the common exit below discards it.
      if (h.total > static_cast<std::uint32_t>(kFirstReceiveBuffer)) {
        void* bigger = nullptr;
        rc = ccxAllocMem(c, 0, static_cast<std::int32_t>(h.total), &bigger);
        if (rc == 0) {
          std::memcpy(bigger, buffer, kSegmentHeaderLength);
          comms::discardBuffer(c, buffer);
          buffer = static_cast<unsigned char*>(bigger);
        }
      }
      if (rc == 0) {
        std::uint16_t rest = 0;
        // The 16-bit count relies on the acceptance check above: the total is at least a header,
        // so the subtraction cannot wrap, and maximumSegmentLength must stay low enough for the
        // remainder to fit in 65535.
        rc = recvExactly(s, static_cast<std::uint16_t>(h.total - kSegmentHeaderLength),
                         buffer + kSegmentHeaderLength, &rest);
        xtr_comm(comms::kTraceReceived, buffer, kSegmentHeaderLength + rest);
        if (rc != 0) rc = receiveFailed(c, rc);
      }
      if (rc == 0) {
        *out = buffer;
        *length = static_cast<std::int32_t>(h.total);
        return trace.result(0);
      }
    }
  }
  // Every failure after the first allocation meets here. badHeader and the enlarging step keep
  // `buffer` pointing at the one live buffer, so it is given back exactly once.
  comms::discardBuffer(c, buffer);
  *out = nullptr;
  return trace.result(fail(flag, rc));
}

// Closes the socket if there is one. Setting the field to -1 makes a second call harmless, and the
// result is 0 whatever the close returned.
__attribute__((visibility("default"))) std::int32_t cciSpxFreeConv(ConversationRecord* c) {
  comms::Traced trace(kIdFreeConv);
  if (c->socket != -1) {
    if (closeProc) closeProc(static_cast<SOCKET>(c->socket));
    c->socket = -1;
  }
  return trace.result(0);
}

namespace {
std::int32_t notSupported(ConversationRecord* c) {
  report(c, kCciNotSupported, 0, 0, nullptr);
  return kCciNotSupported;
}
}  // namespace

__attribute__((visibility("default"))) std::int32_t cciSpxGetUniversalAddress(ConversationRecord* c) {
  return notSupported(c);
}
__attribute__((visibility("default"))) std::int32_t cciSpxSetBuffers(ConversationRecord* c) {
  return notSupported(c);
}
__attribute__((visibility("default"))) std::int32_t cciSpxGetNameandAddress(ConversationRecord* c) {
  return notSupported(c);
}

// Finds out whether SPX can be used by making a socket and closing it again. A failure is returned
// as kCciSpxNotUsable without a report.
__attribute__((visibility("default"))) std::int32_t cciSpxCheckComms() {
  comms::Traced trace(kIdCheckComms);
  if (!SocketProc) return trace.result(kCciSpxNotUsable);
  startSockets();
  SOCKET s = SocketProc(kAfIpx, kSockStream, kProtoSpx);
  if (s == kInvalidSocket) return trace.result(kCciSpxNotUsable);
  if (closeProc) closeProc(s);
  return trace.result(0);
}

__attribute__((visibility("default"))) std::int32_t cciSpxCheckConfig() {
  comms::Traced trace(kIdCheckConfig);
  return trace.result(0);
}

__attribute__((visibility("default"))) std::int32_t cciSpxAllocMem(void* c, std::int32_t flags,
                                                                  std::int32_t size, void** address) {
  return cciAllocMem(c, flags, size, address);
}

__attribute__((visibility("default"))) std::int32_t cciSpxFreeMem(void* c, void* address) {
  return cciFreeMem(c, address);
}

// Swaps the two bytes: 0x1234 is widened to int, shifted and combined to 0x123412, and the cast
// keeps 0x3412.
__attribute__((visibility("default"))) std::uint16_t bswap(std::uint16_t value) {
  return static_cast<std::uint16_t>(value << 8 | value >> 8);
}

}  // extern "C"
