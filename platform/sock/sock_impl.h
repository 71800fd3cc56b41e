// sock_impl.h - the inner calls of the socket library stand-in. The exported
// Windows-shaped functions (sock_exports.cpp) forward here; this side talks to
// the kernel through system calls, never through the C library's functions of
// the same names, which the exports would shadow.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vzsock.h"

namespace vzsock {

// Family 6 address <-> loopback TCP (see vzsock.h).
struct IpxAddress {
  std::uint32_t network = 0;
  unsigned char node[6] = {};
  std::uint16_t socket = 0;
};
IpxAddress fromSockaddr(const wsock::sockaddr_ipx& a);
wsock::sockaddr_ipx toSockaddr(const IpxAddress& a);
// 127.N3.N4.N5 in host order (127.0.0.1 for a node ending in three zero bytes).
std::uint32_t loopbackFor(const unsigned char node[6]);

// The table of hosts, $VZ_ROOT/network/hosts, through which a node reaches a
// machine of its own: one line per node, twelve hexadecimal digits of the node
// and an IPv4 address in dotted form, separated by blanks; '#' starts a
// comment. Lines that do not read so are ignored. The text comes from a file
// that users edit, so the reader takes any bytes.
struct HostEntry {
  unsigned char node[6];
  std::uint32_t ipv4;  // host order
};
std::vector<HostEntry> parseHostTable(std::string_view text);
// The IPv4 address (host order) of a node: its line in the table of hosts,
// else its loopback address.
std::uint32_t ipv4For(const unsigned char node[6]);
// This machine's address ($VZ_IPX_ADDRESS or 00000000.000000000001).
IpxAddress localAddress();

void setLastError(int error);
int lastError();
// The one translation of errno into a Windows socket error number.
int fromErrno(int error);

wsock::SOCKET socketCall(int af, int type, int protocol);
int closeCall(wsock::SOCKET s);
int bindCall(wsock::SOCKET s, const wsock::sockaddr* address, int length);
int listenCall(wsock::SOCKET s, int backlog);
wsock::SOCKET acceptCall(wsock::SOCKET s, wsock::sockaddr* address, int* length);
int connectCall(wsock::SOCKET s, const wsock::sockaddr* address, int length);
int sendCall(wsock::SOCKET s, const char* data, int length, int flags);
int recvCall(wsock::SOCKET s, char* buffer, int length, int flags);
int shutdownCall(wsock::SOCKET s, int how);
int ioctlCall(wsock::SOCKET s, std::uint32_t command, std::uint32_t* argument);
int setOptionCall(wsock::SOCKET s, int level, int name, const char* value, int length);
int peerNameCall(wsock::SOCKET s, wsock::sockaddr* address, int* length);
int sockNameCall(wsock::SOCKET s, wsock::sockaddr* address, int* length);

}  // namespace vzsock
