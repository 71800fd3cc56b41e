// vzsock.h - the socket library with the IPX/SPX address family, as the SPX
// transport module and the channel's listener see it.
//
// The library is loaded by file name and its functions are bound by name, so
// this header declares types, constants and the function-pointer types of
// each export; it declares no function (the export names are those of the
// Windows socket interface and would clash with the C library's).
//
// File names: a caller names the library as the original platform did
// ("WSOCK32.DLL"); on this system that name maps to a shared object in the
// same folder as the loading module: lower case, a ".dll" ending replaced by
// ".so", "lib" put in front (WSOCK32.DLL -> libwsock32.so). A name holding
// "/" is used as it stands.
//
// Addresses: family 6 addresses (network 4 bytes, node 6 bytes, socket 2
// bytes, all most significant byte first) map onto TCP:
//   IPv4 address: the node's line in the table of hosts $VZ_ROOT/network/hosts
//   (one line per node: twelve hexadecimal digits, blanks, a dotted IPv4
//   address; '#' starts a comment), so that nodes name other machines; a node
//   without a line maps to loopback 127.N3.N4.N5 (the node's last three
//   bytes; a node whose last three bytes are all zero maps to 127.0.0.1).
//   TCP port = socket number. A bind to this machine's own node listens on
//   the address its line gives.
// Networks at or above 0x80000000 are not reachable from this machine
// (10051). A bind to socket 0 takes a free socket number (see getsockname).
// This machine's own address, which a listener sees as the partner's, is
// $VZ_IPX_ADDRESS ("network.node", hexadecimal) or 00000000.000000000001.
// SPX is a stream here: no message boundaries.
//
// Errors: a failing call answers -1 (SOCKET_ERROR) or kInvalidSocket and
// keeps the Windows socket error number for WSAGetLastError (per thread).
#pragma once

#include <cstdint>

namespace wsock {

using SOCKET = std::uint32_t;
inline constexpr SOCKET kInvalidSocket = 0xFFFFFFFFu;
inline constexpr int kSocketError = -1;

inline constexpr int kAfInet = 2;
inline constexpr int kAfIpx = 6;
inline constexpr int kSockStream = 1;
inline constexpr int kProtoSpx = 1256;  // 0x4E8
inline constexpr int kSolSocket = 0xFFFF;
inline constexpr int kSoKeepAlive = 0x8;
inline constexpr int kSoLinger = 0x80;
// Receive timeout: a DWORD of milliseconds (0: none); a recv that waits
// longer fails with kWsaEtimedout.
inline constexpr int kSoRcvTimeo = 0x1006;
// shutdown: which directions end. Safe while another thread waits in recv
// or send on the socket: that call returns (recv with 0).
inline constexpr int kSdReceive = 0, kSdSend = 1, kSdBoth = 2;
// This library's own option, which the Windows one does not have: a DWORD,
// nonzero to hold sends back, 0 to write what is held and send at once again.
// While held, sends answer their whole length and their bytes wait in the
// library; they are written together, in order, when the option goes back
// to 0, before a recv on the socket (the partner may wait for them), at
// closesocket, and whenever 256 KiB are held. A failed write is the answer
// of the call that made it (setsockopt, recv or send); the bytes it could
// not write are lost and the stream is broken. Like any send, held bytes
// are lost when the process dies before they are written.
inline constexpr int kSoHoldSends = 0x7E01;
inline constexpr std::uint32_t kFionbio = 0x8004667E;
inline constexpr std::uint32_t kFionread = 0x4004667F;

// Windows socket error numbers the library gives.
inline constexpr int kWsaEintr = 10004;
inline constexpr int kWsaEbadf = 10009;
inline constexpr int kWsaEfault = 10014;
inline constexpr int kWsaEinval = 10022;
inline constexpr int kWsaEmfile = 10024;
inline constexpr int kWsaEwouldblock = 10035;
inline constexpr int kWsaEnotsock = 10038;
inline constexpr int kWsaEmsgsize = 10040;
inline constexpr int kWsaEprotonosupport = 10043;
inline constexpr int kWsaEopnotsupp = 10045;
inline constexpr int kWsaEafnosupport = 10047;
inline constexpr int kWsaEaddrinuse = 10048;
inline constexpr int kWsaEaddrnotavail = 10049;
inline constexpr int kWsaEnetdown = 10050;
inline constexpr int kWsaEnetunreach = 10051;
inline constexpr int kWsaEconnaborted = 10053;
inline constexpr int kWsaEconnreset = 10054;
inline constexpr int kWsaEnobufs = 10055;
inline constexpr int kWsaEisconn = 10056;
inline constexpr int kWsaEnotconn = 10057;
inline constexpr int kWsaEtimedout = 10060;
inline constexpr int kWsaEconnrefused = 10061;
inline constexpr int kWsaEhostunreach = 10065;
inline constexpr int kWsaEdiscon = 10101;
inline constexpr int kWsaNotInitialised = 10093;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaNoData = 11004;

struct sockaddr {
  std::uint16_t sa_family;
  char sa_data[14];
};
// Family 6 address: 14 bytes.
struct sockaddr_ipx {
  std::uint16_t sa_family;
  unsigned char sa_netnum[4];
  unsigned char sa_nodenum[6];
  unsigned char sa_socket[2];  // most significant byte first
};
static_assert(sizeof(sockaddr_ipx) == 14);

struct linger {
  std::uint16_t l_onoff;
  std::uint16_t l_linger;
};
struct in_addr {
  std::uint32_t s_addr;
};
struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};
struct servent {
  char* s_name;
  char** s_aliases;
  short s_port;
  char* s_proto;
};
struct WSADATA {
  std::uint16_t wVersion;
  std::uint16_t wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  std::uint16_t iMaxSockets;
  std::uint16_t iMaxUdpDg;
  char* lpVendorInfo;
};

extern "C" {
using SocketFn = SOCKET (*)(int af, int type, int protocol);
using WSAStartupFn = int (*)(std::uint16_t version, WSADATA* data);
using CloseSocketFn = int (*)(SOCKET s);
using ConnectFn = int (*)(SOCKET s, const sockaddr* address, int length);
using ListenFn = int (*)(SOCKET s, int backlog);
using BindFn = int (*)(SOCKET s, const sockaddr* address, int length);
using SendFn = int (*)(SOCKET s, const char* data, int length, int flags);
using RecvFn = int (*)(SOCKET s, char* buffer, int length, int flags);
using ShutdownFn = int (*)(SOCKET s, int how);
using AcceptFn = SOCKET (*)(SOCKET s, sockaddr* address, int* length);
using SetSockOptFn = int (*)(SOCKET s, int level, int name, const char* value, int length);
using IoctlSocketFn = int (*)(SOCKET s, std::uint32_t command, std::uint32_t* argument);
using GetPeerNameFn = int (*)(SOCKET s, sockaddr* address, int* length);
using GetSockNameFn = int (*)(SOCKET s, sockaddr* address, int* length);
using InetNtoaFn = char* (*)(in_addr address);
using InetAddrFn = std::uint32_t (*)(const char* text);
using GetHostByAddrFn = hostent* (*)(const char* address, int length, int type);
using GetHostByNameFn = hostent* (*)(const char* name);
using GetServByNameFn = servent* (*)(const char* name, const char* protocol);
using HtonsFn = std::uint16_t (*)(std::uint16_t value);
using NtohsFn = std::uint16_t (*)(std::uint16_t value);
using WSAGetLastErrorFn = int (*)();
}

}  // namespace wsock
