// sock_impl.cpp - the socket library stand-in's inner side: family 6 sockets
// as loopback TCP connections, through system calls.
//
// Connection set-up: right after its TCP connect, the calling side sends a
// 12-byte greeting with its own family 6 address (network, node, socket, most
// significant bytes first); accept reads it, so the listener learns the
// partner's address as the original network would have shown it.
#include "sock_impl.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sock_held.h"
#include "vzbytes.h"

namespace vzsock {
namespace {

// Carries family 6 sockets over TCP, issuing raw system calls because names such as connect and
// send belong to this library's own exports. Each open socket has an entry in a table keyed by
// file descriptor, under one lock that is given up before waiting on the network. Receiving first
// writes out held sends, then serves from a read-ahead buffer. Connecting sends a greeting, which
// accepting must read in full before it hands the socket over. Failures leave a per-thread error
// number and return the library's error value.
constexpr int kGreetingLength = 12;
constexpr int kGreetingTimeoutMs = 5000;

// Bytes read from the kernel ahead of the caller: a stream read in pieces of
// a few hundred bytes costs one system call per 64 KiB instead of one per
// piece. Used by one receiving thread at a time, as a socket is.
struct ReadAhead {
  static constexpr std::size_t kSize = 65536;
  std::vector<char> data = std::vector<char>(kSize);
  // Unread bytes are data[at, end). at == end means empty, and then the next receive may refill
  // from the start.
  std::size_t at = 0, end = 0;
};

struct SocketState {
  IpxAddress local;
  IpxAddress peer;
  bool bound = false;
  bool connected = false;
  // Shared, so that a thread in a receive or send keeps its buffers while closeCall removes the
  // entry from the table.
  std::shared_ptr<ReadAhead> ahead = std::make_shared<ReadAhead>();
  std::shared_ptr<HeldSends> held = std::make_shared<HeldSends>();
};

std::mutex tableLock;
std::map<int, SocketState> table;  // by file descriptor

// Per thread, as a caller asks for the error of its own last failed call; a success leaves it
// unchanged.
thread_local int lastErrorValue = 0;

int fail(int error) {
  setLastError(error);
  return wsock::kSocketError;
}
int failErrno() { return fail(fromErrno(errno)); }
wsock::SOCKET noSocket(int error) {
  setLastError(error);
  return wsock::kInvalidSocket;
}

bool known(wsock::SOCKET s) {
  std::lock_guard<std::mutex> lock(tableLock);
  return table.count(static_cast<int>(s)) != 0;
}

// Repeats a call that a signal cut short, except connect: there the attempt goes on in the kernel,
// and a second connect would fail instead of waiting for it. Pointers are passed as long, the
// width of a system call argument.
long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
  long r;
  do {
    r = ::syscall(number, a, b, c, d, e, f);
  } while (r < 0 && errno == EINTR && number != SYS_connect);
  return r;
}

// The socket number serves directly as the TCP port and the node picks the IPv4 address through
// ipv4For, so socket 0 lets the kernel choose a port on bind. The swaps give network byte order on
// a little-endian host.
sockaddr_in tcpAddress(const IpxAddress& a) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = __builtin_bswap32(ipv4For(a.node));
  in.sin_port = __builtin_bswap16(a.socket);
  return in;
}

// Layout: network in bytes 0-3, node in 4-9, socket in 10-11, 12 bytes in all; takeGreeting must
// read the same places.
void putGreeting(unsigned char* g, const IpxAddress& a) {
  vzbytes::putBe32(g, a.network);
  std::memcpy(g + 4, a.node, 6);
  vzbytes::putBe16(g + 10, a.socket);
}

IpxAddress takeGreeting(const unsigned char* g) {
  IpxAddress a;
  a.network = vzbytes::getBe32(g);
  std::memcpy(a.node, g + 4, 6);
  a.socket = vzbytes::getBe16(g + 10);
  return a;
}

bool parseHex(const char* text, int digits, std::uint64_t* value) {
  *value = 0;
  for (int i = 0; i < digits; ++i) {
    char c = text[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    *value = *value << 4 | static_cast<unsigned>(v);
  }
  return true;
}

// A connection taken from a listening socket whose greeting has not fully
// arrived yet. Several wait at once, so that one that sends nothing does not
// hold up the next.
struct Pending {
  // Set to -1 once the descriptor has been closed or handed over, which keeps the entry from going
  // back on the waiting list.
  int fd;
  int got = 0;
  unsigned char greeting[kGreetingLength];
  long long deadlineMs;
};
std::map<int, std::vector<Pending>> pendingByListener;  // guarded by tableLock

// Monotonic, so setting the system clock neither cuts a deadline short nor stretches it.
long long nowMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The family 6 address of the TCP peer of `fd`: the node's last three bytes
// from its IPv4 address, the socket from its port. The greeting's address is
// kept only when its node maps (through the table of hosts, or onto loopback)
// to the address the kernel gives and its socket is the peer's port;
// otherwise the peer shows as it really is.
IpxAddress realPeer(int fd, const IpxAddress& claimed) {
  sockaddr_in in{};
  socklen_t len = sizeof in;
  IpxAddress real;
  if (sys(SYS_getpeername, fd, reinterpret_cast<long>(&in), reinterpret_cast<long>(&len)) != 0)
    return real;
  std::uint32_t ip = __builtin_bswap32(in.sin_addr.s_addr);
  real.node[3] = static_cast<unsigned char>(ip >> 16);
  real.node[4] = static_cast<unsigned char>(ip >> 8);
  real.node[5] = static_cast<unsigned char>(ip);
  real.socket = __builtin_bswap16(in.sin_port);
  if (ipv4For(claimed.node) == ip && claimed.socket == real.socket) return claimed;
  return real;
}

}  // namespace

IpxAddress fromSockaddr(const wsock::sockaddr_ipx& a) {
  IpxAddress r;
  r.network = vzbytes::getBe32(a.sa_netnum);
  std::memcpy(r.node, a.sa_nodenum, 6);
  r.socket = vzbytes::getBe16(a.sa_socket);
  return r;
}

wsock::sockaddr_ipx toSockaddr(const IpxAddress& a) {
  wsock::sockaddr_ipx r{};
  r.sa_family = wsock::kAfIpx;
  vzbytes::putBe32(r.sa_netnum, a.network);
  std::memcpy(r.sa_nodenum, a.node, 6);
  vzbytes::putBe16(r.sa_socket, a.socket);
  return r;
}

std::uint32_t loopbackFor(const unsigned char node[6]) {
  std::uint32_t low = std::uint32_t(node[3]) << 16 | std::uint32_t(node[4]) << 8 | node[5];
  if (low == 0) low = 1;
  return 0x7F000000u | low;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool readNode(std::string_view word, unsigned char node[6]) {
  if (word.size() != 12) return false;
  for (int i = 0; i < 6; ++i) {
    int hi = hexDigit(word[2 * i]), lo = hexDigit(word[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    node[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

bool readIpv4(std::string_view word, std::uint32_t* out) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::uint32_t part = 0;
    std::size_t digits = 0;
    // Stopping at three digits keeps part at 999 or less, so it cannot overflow; a fourth digit
    // then fails the test for a dot or for the end.
    while (i < word.size() && word[i] >= '0' && word[i] <= '9' && digits < 3) {
      part = part * 10 + static_cast<std::uint32_t>(word[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || part > 255) return false;
    value = value << 8 | part;
    if (++parts < 4) {
      if (i >= word.size() || word[i] != '.') return false;
      ++i;
    }
  }
  if (i != word.size()) return false;
  *out = value;
  return true;
}

// Takes the next word off the front of *line and leaves the rest there. An empty result means that
// no word was left. A carriage return counts as space, so lines with either kind of ending read
// the same.
std::string_view nextWord(std::string_view* line) {
  std::size_t b = line->find_first_not_of(" \t\r");
  if (b == std::string_view::npos) {
    *line = {};
    return {};
  }
  std::size_t e = line->find_first_of(" \t\r", b);
  std::string_view word = line->substr(b, e == std::string_view::npos ? line->size() - b : e - b);
  *line = e == std::string_view::npos ? std::string_view{} : line->substr(e);
  return word;
}

}  // namespace

std::vector<HostEntry> parseHostTable(std::string_view text) {
  std::vector<HostEntry> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    HostEntry e{};
    // The declarators run from left to right, each call moving line on. A third word makes the
    // line invalid, and an invalid line is skipped without a report.
    std::string_view node = nextWord(&line), address = nextWord(&line), rest = nextWord(&line);
    if (rest.empty() && readNode(node, e.node) && readIpv4(address, &e.ipv4)) out.push_back(e);
  }
  return out;
}

// Reads the file anew on every call, so an edited table takes effect without a restart. The first
// line for a node wins; without a file or a matching line the node falls back to its loopback
// address.
std::uint32_t ipv4For(const unsigned char node[6]) {
  const char* root = std::getenv("VZ_ROOT");
  std::string path = std::string(root && *root ? root : "/var/lib/norvane") + "/network/hosts";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return loopbackFor(node);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0 || text.size() > (1u << 20)) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  for (const HostEntry& e : parseHostTable(text))
    if (std::memcmp(e.node, node, 6) == 0) return e.ipv4;
  return loopbackFor(node);
}

IpxAddress localAddress() {
  IpxAddress a;
  a.node[5] = 1;
  const char* text = std::getenv("VZ_IPX_ADDRESS");
  std::uint64_t network, node;
  // The form is 8 hex digits, a dot and 12 more, 21 characters together. Anything else leaves the
  // default set above, with 1 as the last node byte.
  if (text && std::strlen(text) == 21 && text[8] == '.' && parseHex(text, 8, &network) &&
      parseHex(text + 9, 12, &node)) {
    a.network = static_cast<std::uint32_t>(network);
    for (int i = 0; i < 6; ++i) a.node[i] = static_cast<unsigned char>(node >> (40 - 8 * i));
  }
  return a;
}

void setLastError(int error) { lastErrorValue = error; }
int lastError() { return lastErrorValue; }

// EPIPE counts as a reset because the sends pass MSG_NOSIGNAL and so get the error instead of a
// signal. Numbers not listed become kWsaEinval.
int fromErrno(int error) {
  switch (error) {
    case EINTR: return wsock::kWsaEintr;
    case EBADF: return wsock::kWsaEnotsock;
    case EFAULT: return wsock::kWsaEfault;
    case EINVAL: return wsock::kWsaEinval;
    case EMFILE: case ENFILE: return wsock::kWsaEmfile;
    case EAGAIN: return wsock::kWsaEwouldblock;
    case ENOTSOCK: return wsock::kWsaEnotsock;
    case EMSGSIZE: return wsock::kWsaEmsgsize;
    case EOPNOTSUPP: return wsock::kWsaEopnotsupp;
    case EADDRINUSE: return wsock::kWsaEaddrinuse;
    case EADDRNOTAVAIL: return wsock::kWsaEaddrnotavail;
    case ENETDOWN: return wsock::kWsaEnetdown;
    case ENETUNREACH: return wsock::kWsaEnetunreach;
    case ECONNABORTED: return wsock::kWsaEconnaborted;
    case ECONNRESET: case EPIPE: return wsock::kWsaEconnreset;
    case ENOBUFS: case ENOMEM: return wsock::kWsaEnobufs;
    case EISCONN: return wsock::kWsaEisconn;
    case ENOTCONN: return wsock::kWsaEnotconn;
    case ETIMEDOUT: return wsock::kWsaEtimedout;
    case ECONNREFUSED: return wsock::kWsaEconnrefused;
    case EHOSTUNREACH: return wsock::kWsaEhostunreach;
    default: return wsock::kWsaEinval;
  }
}

wsock::SOCKET socketCall(int af, int type, int protocol) {
  if (af != wsock::kAfIpx) return noSocket(wsock::kWsaEafnosupport);
  if (type != wsock::kSockStream || protocol != wsock::kProtoSpx)
    return noSocket(wsock::kWsaEprotonosupport);
  long fd = sys(SYS_socket, AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return noSocket(fromErrno(errno));
  // Pieces of a few hundred bytes must not wait for each other.
  int one = 1;
  sys(SYS_setsockopt, fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<long>(&one), sizeof one);
  std::lock_guard<std::mutex> lock(tableLock);
  // The entry is what makes the number valid: the other calls refuse a socket that the table does
  // not know.
  table[static_cast<int>(fd)] = SocketState{};
  return static_cast<wsock::SOCKET>(fd);
}

int closeCall(wsock::SOCKET s) {
  std::shared_ptr<HeldSends> held;
  {
    std::lock_guard<std::mutex> lock(tableLock);
    auto it = table.find(static_cast<int>(s));
    if (it == table.end()) return fail(wsock::kWsaEnotsock);
    held = it->second.held;
    // Removed before the descriptor is closed: the kernel may give the number out again at once,
    // and erasing afterwards could take away a new socket's entry.
    table.erase(it);
    auto pending = pendingByListener.find(static_cast<int>(s));
    if (pending != pendingByListener.end()) {
      // Connections still waiting for their greeting were never handed to the caller, so they are
      // closed here with their listener.
      for (const Pending& p : pending->second) ::close(p.fd);
      pendingByListener.erase(pending);
    }
  }
  held->release(static_cast<int>(s));  // what is held still goes, as the kernel's own buffer does
  ::close(static_cast<int>(s));
  return 0;
}

int bindCall(wsock::SOCKET s, const wsock::sockaddr* address, int length) {
  if (!known(s)) return fail(wsock::kWsaEnotsock);
  if (!address || length < static_cast<int>(sizeof(wsock::sockaddr_ipx))) return fail(wsock::kWsaEfault);
  if (address->sa_family != wsock::kAfIpx) return fail(wsock::kWsaEafnosupport);
  wsock::sockaddr_ipx ipx;
  std::memcpy(&ipx, address, sizeof ipx);
  IpxAddress wanted = fromSockaddr(ipx);
  IpxAddress here = localAddress();
  static const unsigned char zero[6] = {};
  // A zero node or network means this machine's own, as localAddress gives it.
  if (std::memcmp(wanted.node, zero, 6) == 0) std::memcpy(wanted.node, here.node, 6);
  if (wanted.network == 0) wanted.network = here.network;
  int on = 1;
  sys(SYS_setsockopt, s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<long>(&on), sizeof on);
  sockaddr_in in = tcpAddress(wanted);
  if (sys(SYS_bind, s, reinterpret_cast<long>(&in), sizeof in) < 0) return failErrno();
  // With socket 0 the kernel has chosen the port, so the number is read back; sockNameCall reports
  // it from the table.
  socklen_t len = sizeof in;
  sys(SYS_getsockname, s, reinterpret_cast<long>(&in), reinterpret_cast<long>(&len));
  wanted.socket = __builtin_bswap16(in.sin_port);
  std::lock_guard<std::mutex> lock(tableLock);
  table[static_cast<int>(s)].local = wanted;
  table[static_cast<int>(s)].bound = true;
  return 0;
}

int listenCall(wsock::SOCKET s, int backlog) {
  if (!known(s)) return fail(wsock::kWsaEnotsock);
  if (sys(SYS_listen, s, backlog) < 0) return failErrno();
  return 0;
}

// Returns a connection only once its whole greeting is in. Each pass drops connections past their
// deadline, waits for the listener and the unfinished greetings together, reads what has come, and
// then takes at most one new connection from the kernel. Unfinished ones go back on the listener's
// list for the next pass or the next call.
wsock::SOCKET acceptCall(wsock::SOCKET s, wsock::sockaddr* address, int* length) {
  if (!known(s)) return noSocket(wsock::kWsaEnotsock);
  int listener = static_cast<int>(s);
  bool nonBlocking = (::fcntl(listener, F_GETFL) & O_NONBLOCK) != 0;
  for (;;) {
    std::vector<Pending> pending;
    {
      std::lock_guard<std::mutex> lock(tableLock);
      // Taken out whole, so that no other thread in accept on this listener reads the same
      // greetings while the lock is free.
      pending.swap(pendingByListener[listener]);
    }
    long long now = nowMs();
    // polls[0] is the listener and polls[i] belongs to pending[i - 1]; expired entries are erased
    // in the loop below to keep the two in step.
    std::vector<pollfd> polls{{listener, POLLIN, 0}};
    int wait = -1;
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->deadlineMs <= now) {  // not one of ours, or too slow
        ::close(it->fd);
        it = pending.erase(it);
        continue;
      }
      int left = static_cast<int>(it->deadlineMs - now);
      // The wait is the shortest time left, 1200 when 3000 and 1200 ms remain, and has no limit
      // when nothing is pending. When it runs out, the next pass closes the late one.
      if (wait < 0 || left < wait) wait = left;
      polls.push_back({it->fd, POLLIN, 0});
      ++it;
    }
    if (nonBlocking) wait = 0;
    int ready = ::poll(polls.data(), polls.size(), wait);
    if (ready < 0 && errno != EINTR) {
      int e = errno;
      std::lock_guard<std::mutex> lock(tableLock);
      auto& back = pendingByListener[listener];
      back.insert(back.end(), pending.begin(), pending.end());
      return noSocket(fromErrno(e));
    }
    int done = -1;
    IpxAddress peer;
    for (std::size_t i = 1; ready > 0 && i < polls.size(); ++i) {
      // One finished connection is enough per call; the others keep their unread bytes in the
      // kernel and are looked at next time.
      if (!polls[i].revents || done >= 0) continue;
      Pending& p = pending[i - 1];
      // Asks for no more than the rest of the greeting: with 5 bytes in, 7. A byte beyond it
      // belongs to the caller's stream. MSG_DONTWAIT is needed because these sockets block.
      long n = sys(SYS_recvfrom, p.fd, reinterpret_cast<long>(p.greeting + p.got),
                   kGreetingLength - p.got, MSG_DONTWAIT, 0, 0);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) {
        ::close(p.fd);
        p.fd = -1;
        continue;
      }
      p.got += static_cast<int>(n);
      if (p.got == kGreetingLength) {
        done = p.fd;
        peer = realPeer(p.fd, takeGreeting(p.greeting));
        p.fd = -1;
      }
    }
    long fd = -1;
    // A new connection stays in the kernel's queue when another is ready to return. Otherwise it
    // joins the waiting list, so a caller that does not block first gets kWsaEwouldblock and finds
    // the connection on a later call.
    if (ready > 0 && (polls[0].revents & POLLIN) && done < 0) {
      fd = sys(SYS_accept4, s, 0, 0, SOCK_CLOEXEC);
      if (fd >= 0) pending.push_back(Pending{static_cast<int>(fd), 0, {}, nowMs() + kGreetingTimeoutMs});
    }
    {
      std::lock_guard<std::mutex> lock(tableLock);
      auto& back = pendingByListener[listener];
      for (const Pending& p : pending)
        if (p.fd >= 0) back.push_back(p);
    }
    if (done < 0) {
      if (nonBlocking) return noSocket(wsock::kWsaEwouldblock);
      continue;
    }
    int one = 1;
    sys(SYS_setsockopt, done, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<long>(&one), sizeof one);
    {
      std::lock_guard<std::mutex> lock(tableLock);
      SocketState state;
      // The accepted socket answers with the listener's address, which bindCall stored.
      state.local = table[listener].local;
      state.peer = peer;
      state.connected = true;
      table[done] = state;
    }
    if (address && length && *length >= static_cast<int>(sizeof(wsock::sockaddr_ipx))) {
      wsock::sockaddr_ipx a = toSockaddr(peer);
      std::memcpy(address, &a, sizeof a);
      *length = sizeof a;
    }
    return static_cast<wsock::SOCKET>(done);
  }
}

int connectCall(wsock::SOCKET s, const wsock::sockaddr* address, int length) {
  if (!known(s)) return fail(wsock::kWsaEnotsock);
  if (!address || length < static_cast<int>(sizeof(wsock::sockaddr_ipx))) return fail(wsock::kWsaEfault);
  if (address->sa_family != wsock::kAfIpx) return fail(wsock::kWsaEafnosupport);
  wsock::sockaddr_ipx ipx;
  std::memcpy(&ipx, address, sizeof ipx);
  IpxAddress target = fromSockaddr(ipx);
  if (target.network >= 0x80000000u) return fail(wsock::kWsaEnetunreach);
  if (target.socket == 0) return fail(wsock::kWsaEaddrnotavail);
  IpxAddress self = localAddress();
  {
    // From this node's own loopback address, so that the listener can check
    // the greeting against the address the kernel gives.
    IpxAddress from = self;
    // Port 0 leaves the choice to the kernel. A socket bound before keeps its own address, as the
    // second bind fails without ending the call.
    from.socket = 0;
    sockaddr_in local = tcpAddress(from);
    sys(SYS_bind, s, reinterpret_cast<long>(&local), sizeof local);
  }
  sockaddr_in in = tcpAddress(target);
  if (sys(SYS_connect, s, reinterpret_cast<long>(&in), sizeof in) < 0) return failErrno();
  socklen_t len = sizeof in;
  sys(SYS_getsockname, s, reinterpret_cast<long>(&in), reinterpret_cast<long>(&len));
  // Known only now that the connection stands; realPeer on the other side compares it with the
  // port the kernel shows.
  self.socket = __builtin_bswap16(in.sin_port);
  unsigned char g[kGreetingLength];
  putGreeting(g, self);
  // These must be the first 12 bytes on the stream, so they go out before control returns to the
  // caller.
  if (sys(SYS_sendto, s, reinterpret_cast<long>(g), sizeof g, MSG_NOSIGNAL, 0, 0) != kGreetingLength)
    return failErrno();
  std::lock_guard<std::mutex> lock(tableLock);
  SocketState& state = table[static_cast<int>(s)];
  state.peer = target;
  state.local = self;
  state.connected = true;
  return 0;
}

int sendCall(wsock::SOCKET s, const char* data, int length, int flags) {
  std::shared_ptr<HeldSends> held;
  {
    std::lock_guard<std::mutex> lock(tableLock);
    auto it = table.find(static_cast<int>(s));
    if (it == table.end()) return fail(wsock::kWsaEnotsock);
    held = it->second.held;
  }
  if (length < 0 || (length > 0 && !data)) return fail(wsock::kWsaEfault);
  (void)flags;
  int error = 0;
  // Kept bytes count as sent, so the full length is returned; a failed write can show up in a
  // later send, receive or option call.
  if (held->keep(static_cast<int>(s), data, static_cast<std::size_t>(length), &error))
    return error ? fail(error) : length;
  // Runs outside the locks, as it may block. On a socket that does not block, the count may be
  // less than length.
  long n = sys(SYS_sendto, s, reinterpret_cast<long>(data), length, MSG_NOSIGNAL, 0, 0);
  if (n < 0) return failErrno();
  return static_cast<int>(n);
}

int recvCall(wsock::SOCKET s, char* buffer, int length, int flags) {
  std::shared_ptr<ReadAhead> ahead;
  std::shared_ptr<HeldSends> held;
  {
    std::lock_guard<std::mutex> lock(tableLock);
    auto it = table.find(static_cast<int>(s));
    if (it == table.end()) return fail(wsock::kWsaEnotsock);
    ahead = it->second.ahead;
    held = it->second.held;
  }
  if (length < 0 || (length > 0 && !buffer)) return fail(wsock::kWsaEfault);
  (void)flags;
  // The partner may be waiting for what is held before it answers.
  if (int error = held->release(static_cast<int>(s))) return fail(error);
  ReadAhead& a = *ahead;
  if (a.at == a.end && length > 0) {
    // A request of 64 KiB or more goes straight into the caller's buffer and saves a copy. That is
    // right only because the read-ahead buffer is empty here; otherwise the bytes would come out
    // of order.
    bool direct = static_cast<std::size_t>(length) >= ReadAhead::kSize;
    char* into = direct ? buffer : a.data.data();
    long n = sys(SYS_recvfrom, s, reinterpret_cast<long>(into), direct ? length : ReadAhead::kSize, 0, 0, 0);
    if (n < 0 && errno == EAGAIN && !(::fcntl(static_cast<int>(s), F_GETFL) & O_NONBLOCK))
      return fail(wsock::kWsaEtimedout);  // the receive timeout passed
    if (n < 0) return failErrno();
    if (direct) return static_cast<int>(n);
    a.at = 0;
    a.end = static_cast<std::size_t>(n);
  }
  // Returns what is there without waiting for more: 100 asked with 30 buffered gives 30. After the
  // partner's close both marks are 0 and so is the result.
  std::size_t n = std::min(static_cast<std::size_t>(length), a.end - a.at);
  std::memcpy(buffer, a.data.data() + a.at, n);
  a.at += n;
  return static_cast<int>(n);
}

// The socket stays allocated until closesocket, so another thread may shut
// it down while one waits in recv or send on it: that wait ends (recv with
// 0, as when the partner closed) and the number is not reused meanwhile.
int shutdownCall(wsock::SOCKET s, int how) {
  if (!known(s)) return fail(wsock::kWsaEnotsock);
  int native = how == wsock::kSdReceive ? SHUT_RD : how == wsock::kSdSend ? SHUT_WR
             : how == wsock::kSdBoth ? SHUT_RDWR : -1;
  if (native < 0) return fail(wsock::kWsaEinval);
  if (sys(SYS_shutdown, s, native) < 0) return failErrno();
  return 0;
}

int ioctlCall(wsock::SOCKET s, std::uint32_t command, std::uint32_t* argument) {
  if (!known(s)) return fail(wsock::kWsaEnotsock);
  if (!argument) return fail(wsock::kWsaEfault);
  int fd = static_cast<int>(s);
  if (command == wsock::kFionbio) {
    int flags = ::fcntl(fd, F_GETFL);
    flags = *argument ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (::fcntl(fd, F_SETFL, flags) < 0) return failErrno();
    return 0;
  }
  if (command == wsock::kFionread) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) < 0) return failErrno();
    // Bytes already read ahead have left the kernel, so its count alone would be too low: 300
    // waiting there and 200 ahead make 500.
    std::size_t ahead = 0;
    {
      std::lock_guard<std::mutex> lock(tableLock);
      auto it = table.find(fd);
      if (it != table.end()) ahead = it->second.ahead->end - it->second.ahead->at;
    }
    *argument = static_cast<std::uint32_t>(waiting + ahead);
    return 0;
  }
  return fail(wsock::kWsaEinval);
}

int setOptionCall(wsock::SOCKET s, int level, int name, const char* value, int length) {
  std::shared_ptr<HeldSends> held;
  {
    std::lock_guard<std::mutex> lock(tableLock);
    auto it = table.find(static_cast<int>(s));
    if (it == table.end()) return fail(wsock::kWsaEnotsock);
    held = it->second.held;
  }
  if (!value) return fail(wsock::kWsaEfault);
  constexpr int kWsaEnoprotoopt = 10042;
  if (level != wsock::kSolSocket) return fail(kWsaEnoprotoopt);
  if (name == wsock::kSoHoldSends && length >= 4) {
    std::uint32_t on;
    std::memcpy(&on, value, 4);
    if (int error = held->hold(static_cast<int>(s), on != 0)) return fail(error);
    return 0;
  }
  if (name == wsock::kSoLinger && length >= static_cast<int>(sizeof(wsock::linger))) {
    wsock::linger l;
    std::memcpy(&l, value, sizeof l);
    ::linger native{l.l_onoff != 0, l.l_linger};
    if (sys(SYS_setsockopt, s, SOL_SOCKET, SO_LINGER, reinterpret_cast<long>(&native), sizeof native) < 0)
      return failErrno();
    return 0;
  }
  if (name == wsock::kSoKeepAlive && length >= 4) {
    int on;
    std::memcpy(&on, value, 4);
    on = on != 0;
    if (sys(SYS_setsockopt, s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<long>(&on), sizeof on) < 0)
      return failErrno();
    return 0;
  }
  if (name == wsock::kSoRcvTimeo && length >= 4) {
    // 1500 ms becomes 1 s and 500000 us. 0 sets no limit, which is how the kernel reads a zero
    // timeval.
    std::uint32_t ms;
    std::memcpy(&ms, value, 4);
    ::timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
    if (sys(SYS_setsockopt, s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<long>(&tv), sizeof tv) < 0)
      return failErrno();
    return 0;
  }
  return fail(kWsaEnoprotoopt);
}

int peerNameCall(wsock::SOCKET s, wsock::sockaddr* address, int* length) {
  IpxAddress peer;
  {
    std::lock_guard<std::mutex> lock(tableLock);
    auto it = table.find(static_cast<int>(s));
    if (it == table.end()) return fail(wsock::kWsaEnotsock);
    if (!it->second.connected) return fail(wsock::kWsaEnotconn);
    // For a connecting socket this is the address the caller asked for, for an accepted one what
    // realPeer settled on.
    peer = it->second.peer;
  }
  if (!address || !length || *length < static_cast<int>(sizeof(wsock::sockaddr_ipx)))
    return fail(wsock::kWsaEfault);
  wsock::sockaddr_ipx a = toSockaddr(peer);
  std::memcpy(address, &a, sizeof a);
  *length = sizeof a;
  return 0;
}

int sockNameCall(wsock::SOCKET s, wsock::sockaddr* address, int* length) {
  IpxAddress local;
  {
    std::lock_guard<std::mutex> lock(tableLock);
    auto it = table.find(static_cast<int>(s));
    if (it == table.end()) return fail(wsock::kWsaEnotsock);
    if (!it->second.bound && !it->second.connected) return fail(wsock::kWsaEinval);
    local = it->second.local;
  }
  if (!address || !length || *length < static_cast<int>(sizeof(wsock::sockaddr_ipx)))
    return fail(wsock::kWsaEfault);
  wsock::sockaddr_ipx a = toSockaddr(local);
  std::memcpy(address, &a, sizeof a);
  *length = sizeof a;
  return 0;
}

}  // namespace vzsock
