// transport.cpp - loading a transport module and listening for its partners.
#include "transport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "vzbytes.h"

namespace chl {

namespace {

// Finds the file that contains this code by asking the loader about the address of modulePath. The
// result ends in a slash, or is empty when it cannot be found.
std::string ownDirectory() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&modulePath), &info) || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  // A main program may be known to the loader only by the name it was started with, such as
  // "vzchl"; the /proc link then gives the full path.
  if (path.find('/') == std::string::npos) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    // readlink adds no terminator, so the returned length sets the end.
    path.assign(exe, static_cast<std::size_t>(n));
  }
  return path.substr(0, path.rfind('/') + 1);
}

// Clears the whole field, then copies at most width - 1 bytes, so the text always ends in a zero
// and longer text is cut. `width` must be at least 1, as width - 1 is unsigned.
void putText(ConnectionParameters& p, std::size_t at, std::size_t width, const std::string& text) {
  std::memset(p.bytes + at, 0, width);
  std::memcpy(p.bytes + at, text.data(), text.size() < width - 1 ? text.size() : width - 1);
}

}  // namespace

std::string modulePath(const std::string& nameOrPath) {
  if (nameOrPath.find('/') != std::string::npos) return nameOrPath;
  std::string file = "lib" + nameOrPath + ".so";
  std::string dir = ownDirectory();
  // Tries the program's own directory first, then the lib directory beside it: from /x/bin/ these
  // are /x/bin/libspxcomm.so and /x/bin/../lib/libspxcomm.so.
  for (const std::string& candidate : {dir + file, dir + "../lib/" + file})
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  // Without a slash in the name, dlopen searches the system's library path, and a failure is
  // reported by load().
  return file;
}

void* Module::bind(const char* name, std::string* error) {
  void* f = dlsym(handle_, name);
  // Only the first missing export is recorded. load() can therefore bind everything in a row and
  // test `error` once at the end.
  if (!f && error->empty()) *error = std::string("the module has no export ") + name;
  return f;
}

bool Module::load(const std::string& nameOrPath, std::string* error) {
  // An empty text means success both in bind() and in the final return, so a message left by the
  // caller would make a good load fail.
  error->clear();
  std::string path = modulePath(nameOrPath);
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps the
  // module's symbols from serving libraries loaded later.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    *error = "cannot load " + path + ": " + dlerror();
    return false;
  }
  // This one export decides the protocol. A module without it is taken for NetBIOS, and one that
  // is neither fails below on its missing exports.
  protocol_ = dlsym(handle_, "cciSpxAllocConv") ? Protocol::Spx : Protocol::Netbios;
  std::string p = infix();
  // Joins prefix and operation, so "Send" is looked up as cciSpxSend or cciNetbSend.
  auto f = [&](const char* op) { return bind((p + op).c_str(), error); };
  loadDLLs = reinterpret_cast<CciLoadDLLsFn>(f("LoadDLLs"));
  allocConv = reinterpret_cast<CciAllocConvFn>(f("AllocConv"));
  acceptConv = reinterpret_cast<CciAcceptConvFn>(f("AcceptConv"));
  send = reinterpret_cast<CciSendFn>(f("Send"));
  receive = reinterpret_cast<CciReceiveFn>(f("Receive"));
  freeConv = reinterpret_cast<CciFreeConvFn>(f("FreeConv"));
  allocMem = reinterpret_cast<CciAllocMemFn>(f("AllocMem"));
  freeMem = reinterpret_cast<CciFreeMemFn>(f("FreeMem"));
  getUniversalAddress = reinterpret_cast<CciConversationFn>(f("GetUniversalAddress"));
  checkComms = reinterpret_cast<CciNoArgumentFn>(f("CheckComms"));
  if (protocol_ == Protocol::Spx) {
    // These exports are variables that hold function pointers, not functions. Listener therefore
    // dereferences the slot at each call and sees what the module has put there by then.
    socketSlot = static_cast<wsock::SocketFn*>(bind("SocketProc", error));
    bindSlot = static_cast<wsock::BindFn*>(bind("BindProc", error));
    listenSlot = static_cast<wsock::ListenFn*>(bind("ListenProc", error));
    acceptSlot = static_cast<wsock::AcceptFn*>(bind("AcceptProc", error));
    errorSlot = static_cast<wsock::WSAGetLastErrorFn*>(bind("WSAErrorProc", error));
    setSockOptSlot = static_cast<wsock::SetSockOptFn*>(bind("SetSockOptProc", error));
    // The module loads WSOCK32.DLL from its own folder; the same file here is
    // the same library.
    std::string dir = path.substr(0, path.rfind('/') + 1);
    // Failure here is not an error: shutdownSocket just stays null. For a path without a slash
    // `dir` is empty, because npos + 1 wraps to 0, and the loader searches for the name.
    void* sockets = dlopen((dir + "libwsock32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (sockets) shutdownSocket = reinterpret_cast<wsock::ShutdownFn>(dlsym(sockets, "shutdown"));
  } else {
    netbReset = reinterpret_cast<ResetFn>(bind("ciiNetbReset", error));
    netbAddName = reinterpret_cast<AddNameFn>(bind("ciiNetbAddName", error));
    netbListen = reinterpret_cast<ListenFn>(bind("ciiNetbListen", error));
    netbError = reinterpret_cast<ErrorFn>(bind("cciNetbError", error));
    resetIssued = static_cast<std::int32_t*>(bind("ResetIssued", error));
  }
  return error->empty();
}

ConnectionParameters outgoing(Protocol protocol, const std::string& partner,
                              const std::string& localName, int adapter) {
  ConnectionParameters p{};
  putText(p, kCpConnectionName, kCpConnectionNameLength, partner);
  if (protocol == Protocol::Spx) {
    putText(p, kCpLibraryName, kCpLibraryNameLength, "WSOCK32.DLL");
    cpSetUInt16(p, kCpSpxSocket, 0x5E86);
  } else {
    // Unlike putText, this reserves no byte for a terminator: a 16-character name fills the field,
    // and a shorter one is followed by the zeros from the initialisation.
    if (localName.empty())
      p.bytes[kCpNetbLocalName] = 0xFF;
    else
      std::memcpy(p.bytes + kCpNetbLocalName, localName.data(),
                  localName.size() < 16 ? localName.size() : 16);
    cpSetInt32(p, kCpNetbAdapter, adapter);
    cpSetInt32(p, kCpNetbNames, 8);
    cpSetInt32(p, kCpNetbSessions, 32);
  }
  return p;
}

bool Listener::open(Module& module, const std::string& where, std::string* error, int adapter) {
  // Only the pointer is kept, so the module must outlive the listener.
  module_ = &module;
  adapter_ = adapter;
  if (module.protocol() == Protocol::Netbios) {
    NetworkControlBlock b{};
    unsigned char rc = module.netbReset(&b, adapter, 32, 0, 8);
    // The name is added only after a successful reset, and `rc` keeps the code of whichever step
    // failed for the message.
    if (rc == kNrcOk) rc = module.netbAddName(&b, adapter, where.c_str());
    if (rc != kNrcOk) {
      char text[128];
      std::snprintf(text, sizeof text, "NetBIOS name %s not added (return code 0x%02X%s)",
                    where.c_str(), rc,
                    rc == kNrcNameInUse || rc == kNrcDuplicateName ? ": the name is in use" : "");
      *error = text;
      return false;
    }
    *module.resetIssued = 1;  // outgoing conversations keep this name
    address_ = where;
    return true;
  }
  ConnectionParameters p = outgoing(Protocol::Spx, "");
  // This has to come before any use of the slots, which are valid only once the module has loaded
  // its socket library.
  if (std::int32_t rc = module.loadDLLs(&p); rc != 0) {
    *error = "the socket library could not be loaded";
    return false;
  }
  // The text is read as hexadecimal, and 0 means that the loop below picks the number.
  unsigned wanted = static_cast<unsigned>(std::strtoul(where.c_str(), nullptr, 16));
  // Process id and time both enter the seed, so listeners started in the same second try different
  // sequences.
  std::minstd_rand random(static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr)));
  for (int attempt = 0; attempt < 200; ++attempt) {
    // A picked number lies from 0x4000 to 0x7EFF, since the remainder is at most 0x3EFF. A wanted
    // number stays the same.
    unsigned number = wanted ? wanted : 0x4000 + random() % 0x3F00;
    socket_ = (*module.socketSlot)(wsock::kAfIpx, wsock::kSockStream, wsock::kProtoSpx);
    wsock::sockaddr_ipx a{};
    a.sa_family = wsock::kAfIpx;
    // The address holds the socket number in network byte order, whatever the machine's own order
    // is.
    vzbytes::putBe16(a.sa_socket, static_cast<std::uint16_t>(number));
    if ((*module.bindSlot)(socket_, reinterpret_cast<wsock::sockaddr*>(&a), sizeof a) == 0 &&
        (*module.listenSlot)(socket_, 16) == 0) {
      const char* self = std::getenv("VZ_IPX_ADDRESS");
      char text[64];
      std::snprintf(text, sizeof text, "%s(%04X)", self ? self : "00000000.000000000001", number);
      address_ = text;
      return true;
    }
    // The error is fetched at once, before another socket call can replace it.
    int e = (*module.errorSlot)();
    // closesocket is not a slot: the listening socket is kept for the process.
    if (wanted && e == wsock::kWsaEaddrinuse) {
      *error = "socket " + where + " is in use by another program (error " + std::to_string(e) +
               "); give another with -l, or -l 0 for a free one";
      return false;
    }
    // Only a picked number that is in use leads to another attempt; any other error would most
    // likely repeat, so it ends the search.
    if (wanted || e != wsock::kWsaEaddrinuse) {
      *error = "cannot listen on socket " + where + " (error " + std::to_string(e) + ")";
      return false;
    }
  }
  *error = "no free socket number";
  return false;
}

bool Listener::accept(ConnectionParameters* p, std::string* error) {
  *p = ConnectionParameters{};
  if (module_->protocol() == Protocol::Netbios) {
    NetworkControlBlock b{};
    unsigned char rc = module_->netbListen(&b, adapter_, address_.c_str(), "*",
                                           receiveTimeoutSeconds, 0);
    if (rc != kNrcOk) {
      *error = "NetBIOS listen failed (return code " + std::to_string(rc) + ")";
      return false;
    }
    // callName is 16 bytes padded with blanks and has no terminator, so it is taken by length and
    // then trimmed: "QM1" and 13 blanks become "QM1".
    std::string partner(reinterpret_cast<char*>(b.callName), 16);
    while (!partner.empty() && partner.back() == ' ') partner.pop_back();
    putText(*p, kCpConnectionName, kCpConnectionNameLength, partner);
    // The session made by the listen call is handed on here, so that the module's AcceptConv can
    // take over this conversation.
    p->bytes[kCpNetbSession] = b.localSession;
    cpSetInt32(*p, kCpNetbAdapter, adapter_);
    return true;
  }
  wsock::SOCKET s = (*module_->acceptSlot)(socket_, nullptr, nullptr);
  if (s == wsock::kInvalidSocket) {
    *error = "accept failed (error " + std::to_string((*module_->errorSlot)()) + ")";
    return false;
  }
  // For an accepted conversation this field carries the new socket's handle; outgoing() uses the
  // same field for a socket number.
  cpSetUInt16(*p, kCpSpxSocket, static_cast<std::uint16_t>(s));
  return true;
}

std::vector<unsigned char> segment(const void* body, std::size_t length) {
  std::vector<unsigned char> s(kSegmentHeaderLength + length);
  std::memcpy(s.data(), kEyeCatcherAscii, 4);
  // The total counts the header too: a body of 100 bytes gives 108, stored as 00 00 00 6C.
  std::uint32_t total = static_cast<std::uint32_t>(s.size());
  vzbytes::putBe32(s.data() + 4, total);
  // An empty body may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (length) std::memcpy(s.data() + kSegmentHeaderLength, body, length);
  return s;
}

}  // namespace chl
