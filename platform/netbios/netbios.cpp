// netbios.cpp - the Netbios call over loopback TCP (contract in vznetbios.h).
//
// Names: each name a process adds has its own listening TCP socket on
// 127.0.0.1, or on $VZ_NETBIOS_ADDRESS (this machine's IPv4 address) when
// machines share one name table; the name table file names.tbl (under
// $VZ_NETBIOS_DIR, else $VZ_ROOT/netbios) (one line per name: adapter, name in
// hexadecimal, port, process id and, for a name of a machine with an address
// of its own, that address; changed under an exclusive file lock) tells
// callers where. An entry of this machine whose process is gone is free for
// anyone to take; an entry of another machine stays until that machine takes
// its name again or removes it.
//
// Session set-up: the caller connects to the partner name's port and sends
// 32 bytes (called name, caller name); a listen that takes the call answers
// one byte (0, or 0x12 when it waits for another partner); the caller
// confirms with one byte, so a caller that gave up never leaves a half-made
// session behind.
//
// Session data: each message is a 4-byte big-endian length and the bytes; a
// length of 0xFFFFFFFF is the partner's hang-up. A receive shorter than the
// message leaves the rest in the stream for the next receive.
#include "vznetbios.h"
#include "vzaccess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vzbytes.h"

namespace {

// Carries session commands between processes on one machine. Netbios() picks the adapter and hands
// the block to one handler, whose result goes into the block and back to the caller. A reset must
// come before adding a name, and a name before listening or calling; a listen or call then yields
// the session number that send, receive and hang-up look up. Adapter state belongs to the process
// and is guarded by one mutex, while the locked name table is what processes share to find each
// other's ports.
constexpr int kDefaultSessions = 16;
constexpr int kDefaultNames = 8;
constexpr int kCallAnswerMs = 2000;   // a call not taken by then: busy (0x15)
constexpr int kHandshakeMs = 5000;
// Cannot collide with a data frame, because doSend takes its length from a 16-bit field and so
// leaves the two high bytes zero.
constexpr std::uint32_t kHangUpMark = 0xFFFFFFFFu;

using Name = std::string;  // 16 bytes

struct Session {
  int fd = -1;
  std::uint32_t remaining = 0;  // bytes of the current message not yet received
  unsigned char receiveTimeout = 0, sendTimeout = 0;
  bool ended = false;
  unsigned char endCode = 0;
  // Sends and receives under way (waiting without the lock), and whether a
  // hang-up came meanwhile: the session then keeps its number until the last
  // of them has ended, so that no new session takes a number still in use.
  int busy = 0;
  bool hungUp = false;
};

struct Adapter {
  // Set by doReset and checked by doAddName. Listen, call and send need no check of their own,
  // since without a name or session they are refused anyway.
  bool reset = false;
  int maxSessions = kDefaultSessions;
  int maxNames = kDefaultNames;
  std::map<Name, int> names;  // name -> listening socket
  std::map<int, Session> sessions;
  // Where the next search for a free number starts, so a number just released is not handed out
  // again at once.
  int nextSession = 1;
};

// Guards adapters against other threads of this process; the file lock in NameTable does the same
// job between processes. When both are needed, the mutex is already held before the file lock is
// taken.
std::mutex lock;
Adapter adapters[kNetbiosAdapters];

// $VZ_NETBIOS_DIR when set (so that processes with different platform roots
// share one network), else $VZ_ROOT/netbios.
std::string rootDir() {
  const char* shared = std::getenv("VZ_NETBIOS_DIR");
  if (shared && *shared) return shared;
  const char* root = std::getenv("VZ_ROOT");
  return std::string(root && *root ? root : "/var/lib/norvane") + "/netbios";
}

// Makes the name table's folder and its parents; the folder itself belongs
// to the product's group (2770), as the other IPC objects do.
bool makeDirs(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      std::string part = path.substr(0, at);
      const mode_t mode = at == path.size() ? vzaccess::kDataDirectoryMode : 0755;
      if (::mkdir(part.c_str(), mode) == 0) {
        if (at == path.size()) vzaccess::securePath(part, mode);
      } else if (errno != EEXIST) {
        return false;
      }
    }
  }
  return true;
}

// Two digits a byte, so a 16-byte name gives 32 digits. Names may hold blanks, which would
// otherwise split the blank-separated fields of a table line.
std::string hexName(const Name& n) {
  static const char* digits = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : n) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// Signal 0 only tests for the process. EPERM still means it exists, merely under a user this
// process may not signal.
bool alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

struct Entry {
  int adapter;
  std::string hex;
  int port;
  long pid;
  std::uint32_t address;  // host order; 0: this machine's loopback
};

// This machine's address in a shared name table: $VZ_NETBIOS_ADDRESS, or 0.
std::uint32_t thisMachine() {
  const char* text = std::getenv("VZ_NETBIOS_ADDRESS");
  in_addr a{};
  if (!text || ::inet_pton(AF_INET, text, &a) != 1) return 0;
  return ntohl(a.s_addr);
}

// An entry's process still holds its name: checked for entries of this
// machine; another machine's processes cannot be seen from here.
bool held(const Entry& e) { return e.address != thisMachine() || alive(e.pid); }

// The shared name table, opened and locked for the life of the object.
class NameTable {
 public:
  NameTable() {
    std::string dir = rootDir();
    if (!makeDirs(dir)) return;
    const std::string file = dir + "/names.tbl";
    fd_ = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT) {
      fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, vzaccess::kDataFileMode);
      if (fd_ >= 0) vzaccess::secure(fd_, vzaccess::kDataFileMode);
    }
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_EX);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      Entry e{};
      char hex[33] = {}, address[16] = {};
      int fields = std::sscanf(text.substr(at, end - at).c_str(), "%d %32s %d %ld %15s", &e.adapter,
                               hex, &e.port, &e.pid, address);
      in_addr a{};
      if (fields == 5 && ::inet_pton(AF_INET, address, &a) == 1) e.address = ntohl(a.s_addr);
      if (fields == 4 || (fields == 5 && e.address != 0)) {
        e.hex = hex;
        entries_.push_back(e);
      }
      at = end + 1;
    }
  }
  ~NameTable() {
    if (fd_ < 0) return;
    if (dirty_) {
      std::string text;
      for (const auto& e : entries_) {
        text += std::to_string(e.adapter) + " " + e.hex + " " + std::to_string(e.port) + " " +
                std::to_string(e.pid);
        if (e.address != 0) {
          in_addr a{htonl(e.address)};
          char dotted[INET_ADDRSTRLEN];
          text += std::string(" ") + ::inet_ntop(AF_INET, &a, dotted, sizeof dotted);
        }
        text += "\n";
      }
      if (::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0) {
        ssize_t ignored = ::write(fd_, text.data(), text.size());
        (void)ignored;
      }
    }
    ::close(fd_);  // drops the lock
  }
  bool usable() const { return fd_ >= 0; }
  Entry* find(int adapter, const Name& name) {
    std::string hex = hexName(name);
    for (auto& e : entries_)
      if (e.adapter == adapter && e.hex == hex) return &e;
    return nullptr;
  }
  void put(int adapter, const Name& name, int port) {
    remove(adapter, name);
    entries_.push_back({adapter, hexName(name), port, static_cast<long>(::getpid()), thisMachine()});
    dirty_ = true;
  }
  void remove(int adapter, const Name& name) {
    std::string hex = hexName(name);
    for (auto it = entries_.begin(); it != entries_.end();)
      if (it->adapter == adapter && it->hex == hex) {
        it = entries_.erase(it);
        dirty_ = true;
      } else {
        ++it;
      }
  }

 private:
  int fd_ = -1;
  bool dirty_ = false;
  std::vector<Entry> entries_;
};

Name nameOf(const unsigned char field[16]) { return Name(reinterpret_cast<const char*>(field), 16); }

// True also when poll reports an error or hang-up on the socket; the recv or send that follows
// then returns the actual outcome. An interrupted wait starts again with the full time.
bool waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Reads exactly n bytes; timeoutMs < 0 waits without limit. 1 done, 0 the
// partner closed, -1 failed or timed out (*timedOut tells which).
int readAll(int fd, unsigned char* p, std::size_t n, int timeoutMs, bool* timedOut = nullptr) {
  if (timedOut) *timedOut = false;
  while (n) {
    // The limit applies to each wait for more bytes, not to the whole read, so data arriving in
    // pieces renews it.
    if (timeoutMs >= 0 && !waitFor(fd, POLLIN, timeoutMs)) {
      if (timedOut) *timedOut = true;
      return -1;
    }
    ssize_t r = ::recv(fd, p, n, 0);
    if (r == 0) return 0;
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return 1;
}

// `more`: further bytes follow at once (the kernel may join them into one
// packet instead of sending this part alone).
bool writeAll(int fd, const unsigned char* p, std::size_t n, int timeoutMs, bool* timedOut,
              bool more = false) {
  *timedOut = false;
  while (n) {
    if (timeoutMs >= 0 && !waitFor(fd, POLLOUT, timeoutMs)) {
      *timedOut = true;
      return false;
    }
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The block counts in half seconds: 1 gives 500 ms, 255 gives 127500 ms, and 0 gives -1, which
// readAll and writeAll take as no limit.
int timeoutMs(unsigned char halfSeconds) { return halfSeconds ? halfSeconds * 500 : -1; }

// A message goes out as two writes, header and bytes. With Nagle's algorithm on, the second small
// write could be held back until the first is acknowledged.
void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Returns 0 when no number can be given; the socket then still belongs to the caller, which must
// close it. The timeouts are fixed here from the listen or call block, so those in later send and
// receive blocks have no effect.
unsigned char newSession(Adapter& a, int fd, const NetworkControlBlock* b) {
  if (static_cast<int>(a.sessions.size()) >= a.maxSessions) return 0;
  for (int tries = 0; tries < 254; ++tries) {
    int lsn = a.nextSession;
    // Runs through 1 to 254 and wraps: 253 is followed by 254, and 254 % 254 + 1 is 1. Zero is
    // never produced, which keeps it free to mean failure.
    a.nextSession = a.nextSession % 254 + 1;
    if (!a.sessions.count(lsn)) {
      Session s;
      s.fd = fd;
      s.receiveTimeout = b->receiveTimeout;
      s.sendTimeout = b->sendTimeout;
      a.sessions[lsn] = s;
      return static_cast<unsigned char>(lsn);
    }
  }
  return 0;
}

// Opens the table before changing anything, so a failure leaves the adapter as it was. Sessions
// are closed without the hang-up mark, so a partner sees the connection end, not an orderly
// hang-up.
unsigned char doReset(NetworkControlBlock* b, Adapter& a) {
  NameTable table;
  if (!table.usable()) return kNrcUnavailable;
  for (auto& [name, fd] : a.names) {
    ::close(fd);
    table.remove(b->adapter, name);
  }
  a.names.clear();
  for (auto& [lsn, s] : a.sessions) ::close(s.fd);
  a.sessions.clear();
  // Byte 0 of the call name carries the session limit and byte 2 the name limit; zero selects the
  // defaults of 16 and 8.
  a.maxSessions = b->callName[0] ? b->callName[0] : kDefaultSessions;
  a.maxNames = b->callName[2] ? b->callName[2] : kDefaultNames;
  a.reset = true;
  return kNrcOk;
}

unsigned char doAddName(NetworkControlBlock* b, Adapter& a) {
  if (!a.reset) return kNrcNoReset;
  Name name = nameOf(b->name);
  if (a.names.count(name)) return kNrcDuplicateName;
  if (static_cast<int>(a.names.size()) >= a.maxNames) return kNrcNameTableFull;
  NameTable table;
  if (!table.usable()) return kNrcUnavailable;
  Entry* e = table.find(b->adapter, name);
  if (e && !(e->address == thisMachine() && e->pid == ::getpid()) && held(*e)) return kNrcNameInUse;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNrcUnavailable;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  std::uint32_t here = thisMachine();
  in.sin_addr.s_addr = htonl(here ? here : INADDR_LOOPBACK);
  socklen_t len = sizeof in;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len) != 0) {
    ::close(fd);
    return kNrcUnavailable;
  }
  table.put(b->adapter, name, ntohs(in.sin_port));
  a.names[name] = fd;
  b->nameNumber = static_cast<unsigned char>(a.names.size() + 1);
  return kNrcOk;
}

bool matches(const Name& wanted, const Name& caller) { return wanted[0] == '*' || wanted == caller; }

unsigned char doListen(NetworkControlBlock* b, Adapter& a, std::unique_lock<std::mutex>& held) {
  auto it = a.names.find(nameOf(b->name));
  if (it == a.names.end()) return kNrcNameError;
  if (static_cast<int>(a.sessions.size()) >= a.maxSessions) return kNrcSessionTableFull;
  int listener = it->second;
  Name local = it->first, wanted = nameOf(b->callName);
  for (;;) {
    if (held.owns_lock()) held.unlock();  // a listen may wait long; other commands go on meanwhile
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int acceptError = errno;
    if (fd < 0) {
      held.lock();
      if (acceptError == EINTR) continue;
      return kNrcSessionAborted;
    }
    unsigned char names[32];
    if (readAll(fd, names, 32, kHandshakeMs) != 1 || Name(reinterpret_cast<char*>(names), 16) != local) {
      ::close(fd);
      continue;
    }
    Name caller(reinterpret_cast<char*>(names) + 16, 16);
    if (!matches(wanted, caller)) {
      unsigned char no = 0x12;
      ssize_t ignored = ::send(fd, &no, 1, MSG_NOSIGNAL);
      (void)ignored;
      ::close(fd);
      continue;
    }
    unsigned char yes = 0, confirm = 0;
    if (::send(fd, &yes, 1, MSG_NOSIGNAL) != 1 || readAll(fd, &confirm, 1, kHandshakeMs) != 1) {
      ::close(fd);  // the caller gave up
      continue;
    }
    noDelay(fd);
    held.lock();  // the caller's handshake ran unlocked: a silent caller holds up no one
    if (static_cast<int>(a.sessions.size()) >= a.maxSessions) {
      ::close(fd);
      return kNrcSessionTableFull;
    }
    unsigned char lsn = newSession(a, fd, b);
    if (!lsn) {
      ::close(fd);
      return kNrcSessionTableFull;
    }
    std::memcpy(b->callName, caller.data(), 16);
    b->localSession = lsn;
    return kNrcOk;
  }
}

unsigned char doCall(NetworkControlBlock* b, Adapter& a) {
  if (!a.names.count(nameOf(b->name))) return kNrcNameError;
  if (static_cast<int>(a.sessions.size()) >= a.maxSessions) return kNrcSessionTableFull;
  int port;
  std::uint32_t address;
  {
    NameTable table;
    if (!table.usable()) return kNrcUnavailable;
    Entry* e = table.find(b->adapter, nameOf(b->callName));
    if (!e || !held(*e)) return kNrcNoAnswer;
    port = e->port;
    address = e->address;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNrcUnavailable;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(address ? address : INADDR_LOOPBACK);
  in.sin_port = htons(static_cast<std::uint16_t>(port));
  unsigned char names[32];
  std::memcpy(names, b->callName, 16);
  std::memcpy(names + 16, b->name, 16);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      ::send(fd, names, 32, MSG_NOSIGNAL) != 32) {
    ::close(fd);
    return kNrcNoAnswer;
  }
  unsigned char answer = 0;
  bool timedOut = false;
  int r = readAll(fd, &answer, 1, kCallAnswerMs, &timedOut);
  if (r != 1 || answer != 0) {
    ::close(fd);
    if (timedOut) return kNrcNameError;  // not taken in time: the partner is busy
    return r == 1 ? answer : kNrcNoAnswer;
  }
  unsigned char confirm = 0;
  if (::send(fd, &confirm, 1, MSG_NOSIGNAL) != 1) {
    ::close(fd);
    return kNrcNoAnswer;
  }
  noDelay(fd);
  unsigned char lsn = newSession(a, fd, b);
  if (!lsn) {
    ::close(fd);
    return kNrcSessionTableFull;
  }
  b->localSession = lsn;
  return kNrcOk;
}

Session* sessionOf(NetworkControlBlock* b, Adapter& a) {
  auto it = a.sessions.find(b->localSession);
  return it == a.sessions.end() || it->second.hungUp ? nullptr : &it->second;
}

// After a send or receive: a session hung up meanwhile is gone once its last
// command has ended, and that command ends as closed. True when it was.
bool leave(Adapter& a, unsigned char lsn, Session* s) {
  --s->busy;
  if (!s->hungUp) return false;
  if (s->busy == 0) {
    ::close(s->fd);
    a.sessions.erase(lsn);
  }
  return true;
}

// Hands the code back so that callers can record the end and return it in one expression.
unsigned char endSession(Session& s, unsigned char code) {
  s.ended = true;
  s.endCode = code;
  return code;
}

// Send and receive wait for the partner without the lock, so that other
// sessions go on meanwhile; a session is used by one thread at a time.
unsigned char doSend(NetworkControlBlock* b, Adapter& a, std::unique_lock<std::mutex>& held) {
  Session* s = sessionOf(b, a);
  if (!s) return kNrcBadSession;
  if (s->ended) return s->endCode;
  unsigned char frame[4];
  vzbytes::putBe32(frame, b->length);
  bool timedOut = false;
  int fd = s->fd, ms = timeoutMs(s->sendTimeout);
  unsigned char lsn = b->localSession;
  ++s->busy;
  held.unlock();
  bool sent = writeAll(fd, frame, 4, ms, &timedOut, b->length > 0) &&
              writeAll(fd, b->buffer, b->length, ms, &timedOut);
  held.lock();
  if (leave(a, lsn, s)) return kNrcSessionClosed;
  if (!sent) return timedOut ? kNrcTimeout : endSession(*s, kNrcSessionAborted);
  return kNrcOk;
}

unsigned char doReceive(NetworkControlBlock* b, Adapter& a, std::unique_lock<std::mutex>& held) {
  std::uint16_t room = b->length;
  b->length = 0;  // a failed receive took nothing
  Session* s = sessionOf(b, a);
  if (!s) return kNrcBadSession;
  if (s->ended) return s->endCode;
  bool timedOut = false;
  int fd = s->fd, ms = timeoutMs(s->receiveTimeout);
  std::uint32_t remaining = s->remaining;
  unsigned char lsn = b->localSession;
  ++s->busy;
  held.unlock();
  int r = 1;
  bool closed = false;
  if (remaining == 0) {
    unsigned char frame[4];
    r = readAll(fd, frame, 4, ms, &timedOut);
    std::uint32_t length = vzbytes::getBe32(frame);
    if (r == 1 && length == kHangUpMark) closed = true;
    else if (r == 1) remaining = length;
  }
  std::uint32_t take = remaining < room ? remaining : room;
  if (r == 1 && !closed && take) r = readAll(fd, b->buffer, take, ms, &timedOut);
  held.lock();
  if (leave(a, lsn, s)) return kNrcSessionClosed;
  if (closed) return endSession(*s, kNrcSessionClosed);
  if (r != 1) {
    s->remaining = remaining;
    return timedOut ? kNrcTimeout : endSession(*s, kNrcSessionAborted);
  }
  s->remaining = remaining - take;
  b->length = static_cast<std::uint16_t>(take);
  return s->remaining ? kNrcIncomplete : kNrcOk;
}

// A hang-up while another thread's send or receive of the session waits
// ends that command (0x0A): the connection is shut down under it, and the
// session goes when the command has ended.
unsigned char doHangUp(NetworkControlBlock* b, Adapter& a) {
  auto it = a.sessions.find(b->localSession);
  if (it == a.sessions.end() || it->second.hungUp) return kNrcBadSession;
  if (it->second.busy) {
    ::shutdown(it->second.fd, SHUT_RDWR);
    it->second.hungUp = true;
    return kNrcOk;
  }
  if (!it->second.ended) {
    unsigned char mark[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    bool timedOut;
    writeAll(it->second.fd, mark, 4, 1000, &timedOut);
  }
  ::close(it->second.fd);
  a.sessions.erase(it);
  return kNrcOk;
}

}  // namespace

extern "C" unsigned char Netbios(NetworkControlBlock* b) {
  if (!b) return kNrcBadCommand;
  unsigned char rc;
  if (b->adapter >= kNetbiosAdapters) {
    rc = kNrcBadAdapter;
  } else {
    std::unique_lock<std::mutex> held(lock);
    Adapter& a = adapters[b->adapter];
    switch (b->command) {
      case kNcbReset: rc = doReset(b, a); break;
      case kNcbAddName: rc = doAddName(b, a); break;
      case kNcbListen: rc = doListen(b, a, held); break;
      case kNcbCall: rc = doCall(b, a); break;
      case kNcbSend: rc = doSend(b, a, held); break;
      case kNcbReceive: rc = doReceive(b, a, held); break;
      case kNcbHangUp: rc = doHangUp(b, a); break;
      default: rc = kNrcBadCommand; break;
    }
  }
  b->returnCode = rc;
  return rc;
}
