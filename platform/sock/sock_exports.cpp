// sock_exports.cpp - the exports of the socket library stand-in, under the
// names a caller binds by (socket, connect, ..., WSAGetLastError). This file
// includes no system socket header: these names are ours here.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sock_impl.h"

using namespace wsock;

namespace {

// Exports the socket calls under their plain C names and passes most of them straight on to the
// vzsock functions, which do the work and record the error. What is done here is byte swapping,
// address text, the start-up answer and name lookups that know loopback alone. Address text and
// host entries are returned in per-thread storage, so a result lasts until the same thread's next
// call of that kind and is not the caller's to free.
char* dottedText(std::uint32_t hostOrder) {
  thread_local char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", hostOrder >> 24, (hostOrder >> 16) & 0xFF,
                (hostOrder >> 8) & 0xFF, hostOrder & 0xFF);
  return text;
}

// 0x7F000001 becomes 0x0100007F, which lies in memory as 7F 00 00 01 on a little-endian host, the
// order network addresses need.
std::uint32_t toNetwork(std::uint32_t hostOrder) { return __builtin_bswap32(hostOrder); }

// One loopback host entry, per thread, as the original returned static data.
hostent* loopbackHost() {
  thread_local char name[] = "localhost";
  thread_local std::uint32_t address;
  thread_local char* addresses[2];
  thread_local char* aliases[1];
  thread_local hostent entry;
  // Filled in again on every call, as the caller gets plain pointers and may have written to the
  // entry. Both lists end in a null pointer.
  address = toNetwork(0x7F000001u);
  addresses[0] = reinterpret_cast<char*>(&address);
  addresses[1] = nullptr;
  aliases[0] = nullptr;
  entry = {name, aliases, static_cast<short>(kAfInet), 4, addresses};
  return &entry;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) SOCKET socket(int af, int type, int protocol) {
  return vzsock::socketCall(af, type, protocol);
}

// Takes any version and gives it back as the one in use, and succeeds even without a data block.
// Nothing is set up here that the other calls depend on.
__attribute__((visibility("default"))) int WSAStartup(std::uint16_t version, WSADATA* data) {
  if (data) {
    std::memset(data, 0, sizeof *data);
    data->wVersion = version;
    data->wHighVersion = 0x101;
    std::snprintf(data->szDescription, sizeof data->szDescription,
                  "Norvane sockets with IPX/SPX over loopback TCP");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    data->iMaxSockets = 1024;
  }
  return 0;
}

__attribute__((visibility("default"))) int closesocket(SOCKET s) { return vzsock::closeCall(s); }

__attribute__((visibility("default"))) int connect(SOCKET s, const sockaddr* address, int length) {
  return vzsock::connectCall(s, address, length);
}

__attribute__((visibility("default"))) int listen(SOCKET s, int backlog) {
  return vzsock::listenCall(s, backlog);
}

__attribute__((visibility("default"))) int bind(SOCKET s, const sockaddr* address, int length) {
  return vzsock::bindCall(s, address, length);
}

__attribute__((visibility("default"))) int send(SOCKET s, const char* data, int length, int flags) {
  return vzsock::sendCall(s, data, length, flags);
}

__attribute__((visibility("default"))) int recv(SOCKET s, char* buffer, int length, int flags) {
  return vzsock::recvCall(s, buffer, length, flags);
}

__attribute__((visibility("default"))) SOCKET accept(SOCKET s, sockaddr* address, int* length) {
  return vzsock::acceptCall(s, address, length);
}

__attribute__((visibility("default"))) int setsockopt(SOCKET s, int level, int name,
                                                      const char* value, int length) {
  return vzsock::setOptionCall(s, level, name, value, length);
}

__attribute__((visibility("default"))) int shutdown(SOCKET s, int how) {
  return vzsock::shutdownCall(s, how);
}

__attribute__((visibility("default"))) int ioctlsocket(SOCKET s, std::uint32_t command,
                                                       std::uint32_t* argument) {
  return vzsock::ioctlCall(s, command, argument);
}

__attribute__((visibility("default"))) int getpeername(SOCKET s, sockaddr* address, int* length) {
  return vzsock::peerNameCall(s, address, length);
}

__attribute__((visibility("default"))) int getsockname(SOCKET s, sockaddr* address, int* length) {
  return vzsock::sockNameCall(s, address, length);
}

__attribute__((visibility("default"))) char* inet_ntoa(in_addr address) {
  // s_addr is in network order and dottedText shifts from the top byte, so it is swapped first.
  return dottedText(__builtin_bswap32(address.s_addr));
}

__attribute__((visibility("default"))) std::uint32_t inet_addr(const char* text) {
  unsigned a, b, c, d;
  char extra;
  if (!text || std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 ||
      b > 255 || c > 255 || d > 255)
    return 0xFFFFFFFFu;  // INADDR_NONE
  return toNetwork(a << 24 | b << 16 | c << 8 | d);
}

// Name lookups know only this machine: "localhost" and 127.x.y.z.
__attribute__((visibility("default"))) hostent* gethostbyname(const char* name) {
  // A null name falls through to the not-found answer.
  if (name && (std::strcmp(name, "localhost") == 0 || std::strncmp(name, "127.", 4) == 0))
    return loopbackHost();
  vzsock::setLastError(kWsaHostNotFound);
  return nullptr;
}

__attribute__((visibility("default"))) hostent* gethostbyaddr(const char* address, int length,
                                                              int type) {
  // The four bytes are in network order, so the first one is the 127 of a loopback address.
  if (address && length == 4 && type == kAfInet && static_cast<unsigned char>(address[0]) == 127)
    return loopbackHost();
  vzsock::setLastError(kWsaHostNotFound);
  return nullptr;
}

// No services database on this machine.
__attribute__((visibility("default"))) servent* getservbyname(const char*, const char*) {
  vzsock::setLastError(kWsaNoData);
  return nullptr;
}

// 0x1234 becomes 0x3412: the shift works on an int, and the cast drops the bits above 16.
__attribute__((visibility("default"))) std::uint16_t htons(std::uint16_t value) {
  return static_cast<std::uint16_t>(value << 8 | value >> 8);
}

// The swap undoes itself, so both directions use the same one.
__attribute__((visibility("default"))) std::uint16_t ntohs(std::uint16_t value) {
  return static_cast<std::uint16_t>(value << 8 | value >> 8);
}

// Gives the calling thread's last failure; calls that succeed do not reset it.
__attribute__((visibility("default"))) int WSAGetLastError() { return vzsock::lastError(); }

}  // extern "C"
