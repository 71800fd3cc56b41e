// A socket library for tests that passes every call on to libwsock32.so
// (found beside it), records the length of each send, and can make the next
// receive fail with a chosen error, as a datagram library would answer.
// Test side: vzrecSends() and vzrecFailNextRecv(error), bound by name.
#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vzsock.h"

namespace {

// Resolves name in the libwsock32.so beside this library. The static local opens that library
// once, on the first call, and later calls reuse the handle.
void* real(const char* name) {
  static void* library = [] {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&real), &info);
    std::string path = info.dli_fname;
    // Keeps the directory with its slash: "/t/a.so" becomes "/t/libwsock32.so". Without a slash,
    // npos + 1 wraps to 0 and the bare file name is left.
    path = path.substr(0, path.rfind('/') + 1) + "libwsock32.so";
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }();
  return dlsym(library, name);
}

std::vector<int> sends;
int failRecv = 0;

}  // namespace

// The cast is unchecked, so ret and params must match the real function's signature exactly.
#define FORWARD(ret, name, params, args)                                            \
  extern "C" __attribute__((visibility("default"))) ret name params {              \
    return reinterpret_cast<ret(*) params>(real(#name)) args;                      \
  }

using namespace wsock;
FORWARD(SOCKET, socket, (int a, int b, int c), (a, b, c))
FORWARD(int, WSAStartup, (std::uint16_t v, WSADATA* d), (v, d))
FORWARD(int, closesocket, (SOCKET s), (s))
FORWARD(int, connect, (SOCKET s, const sockaddr* a, int n), (s, a, n))
FORWARD(int, listen, (SOCKET s, int n), (s, n))
FORWARD(int, bind, (SOCKET s, const sockaddr* a, int n), (s, a, n))
FORWARD(SOCKET, accept, (SOCKET s, sockaddr* a, int* n), (s, a, n))
FORWARD(int, setsockopt, (SOCKET s, int l, int o, const char* v, int n), (s, l, o, v, n))
FORWARD(int, ioctlsocket, (SOCKET s, std::uint32_t c, std::uint32_t* a), (s, c, a))
FORWARD(int, getpeername, (SOCKET s, sockaddr* a, int* n), (s, a, n))
FORWARD(char*, inet_ntoa, (in_addr a), (a))
FORWARD(std::uint32_t, inet_addr, (const char* t), (t))
FORWARD(hostent*, gethostbyaddr, (const char* a, int n, int t), (a, n, t))
FORWARD(hostent*, gethostbyname, (const char* n), (n))
FORWARD(servent*, getservbyname, (const char* n, const char* p), (n, p))
FORWARD(std::uint16_t, htons, (std::uint16_t v), (v))
FORWARD(std::uint16_t, ntohs, (std::uint16_t v), (v))

static int lastError = 0;

// An injected error hides the real one until a later recv is forwarded; other calls leave it in
// place.
extern "C" __attribute__((visibility("default"))) int WSAGetLastError() {
  return lastError ? lastError : reinterpret_cast<int (*)()>(real("WSAGetLastError"))();
}

extern "C" __attribute__((visibility("default"))) int send(SOCKET s, const char* d, int n, int f) {
  // Recorded before forwarding, so this is the length asked for, even if the real send fails or
  // takes less.
  sends.push_back(n);
  return reinterpret_cast<int (*)(SOCKET, const char*, int, int)>(real("send"))(s, d, n, f);
}

extern "C" __attribute__((visibility("default"))) int recv(SOCKET s, char* d, int n, int f) {
  // Works once: the error moves to lastError and failRecv returns to 0. The real recv is not
  // called, so waiting data stays for the next receive.
  if (failRecv) {
    lastError = failRecv;
    failRecv = 0;
    return -1;
  }
  // Drops the injected error so that WSAGetLastError reports the real library's again.
  lastError = 0;
  return reinterpret_cast<int (*)(SOCKET, char*, int, int)>(real("recv"))(s, d, n, f);
}

// Points at the live vector, so later sends show up in it; nothing here empties it.
extern "C" __attribute__((visibility("default"))) const std::vector<int>* vzrecSends() { return &sends; }
extern "C" __attribute__((visibility("default"))) void vzrecFailNextRecv(int error) { failRecv = error; }
