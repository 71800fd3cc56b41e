// transport.h - the channel's side of a transport module: loading a module by
// file name, binding its exports by name, filling the connection parameters,
// and the listener that takes incoming conversations (over the module's
// socket slots for SPX, over its NetBIOS exports for NetBIOS).
//
// Used by the channel programs, the conversation tests and the benchmark.
// One Module per process and protocol; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vzcomms.h"
#include "vznetbios.h"
#include "vzsock.h"

namespace chl {

enum class Protocol { Spx, Netbios };

// Where a module or the socket library lives: "spxcomm" -> <lib dir>/libspxcomm.so.
std::string modulePath(const std::string& nameOrPath);

class Module {
 public:
  // Loads the module by file name and binds every export by name. False with
  // *error set when the file or an export is missing.
  bool load(const std::string& nameOrPath, std::string* error);
  Protocol protocol() const { return protocol_; }
  const char* infix() const { return protocol_ == Protocol::Spx ? "cciSpx" : "cciNetb"; }

  CciLoadDLLsFn loadDLLs = nullptr;
  CciAllocConvFn allocConv = nullptr;
  CciAcceptConvFn acceptConv = nullptr;
  CciSendFn send = nullptr;
  CciReceiveFn receive = nullptr;
  CciFreeConvFn freeConv = nullptr;
  CciAllocMemFn allocMem = nullptr;
  CciFreeMemFn freeMem = nullptr;
  CciConversationFn getUniversalAddress = nullptr;
  CciNoArgumentFn checkComms = nullptr;
  // SPX: the socket slots, valid after loadDLLs.
  wsock::SocketFn* socketSlot = nullptr;
  wsock::BindFn* bindSlot = nullptr;
  wsock::ListenFn* listenSlot = nullptr;
  wsock::AcceptFn* acceptSlot = nullptr;
  wsock::WSAGetLastErrorFn* errorSlot = nullptr;
  wsock::SetSockOptFn* setSockOptSlot = nullptr;
  // SPX: the socket library's shutdown (the library the module loads,
  // beside it), which ends a conversation's wait from another thread; null
  // when that library has none.
  wsock::ShutdownFn shutdownSocket = nullptr;
  // NetBIOS: the listener's exports.
  using ResetFn = unsigned char (*)(NetworkControlBlock*, std::int32_t, std::int32_t, std::int32_t,
                                    std::int32_t);
  using AddNameFn = unsigned char (*)(NetworkControlBlock*, std::int32_t, const char*);
  using ListenFn = unsigned char (*)(NetworkControlBlock*, std::int32_t, const char*, const char*,
                                     std::int32_t, std::int32_t);
  using ErrorFn = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t*);
  ResetFn netbReset = nullptr;
  AddNameFn netbAddName = nullptr;
  ListenFn netbListen = nullptr;
  ErrorFn netbError = nullptr;
  std::int32_t* resetIssued = nullptr;

 private:
  void* bind(const char* name, std::string* error);
  void* handle_ = nullptr;
  Protocol protocol_ = Protocol::Spx;
};

// Connection parameters for an outgoing conversation. SPX: `partner` is
// network.node(socket); NetBIOS: the partner's name, `localName` ours.
ConnectionParameters outgoing(Protocol protocol, const std::string& partner,
                              const std::string& localName = "", int adapter = 0);

// Takes incoming conversations. SPX: listens on this machine's node at
// socket `where` (hexadecimal; "0" picks a free one); NetBIOS: adds the name
// `where` on the adapter and listens for anyone.
class Listener {
 public:
  // False with *error set on failure. address() then shows what a partner
  // dials: "network.node(socket)" or the name.
  bool open(Module& module, const std::string& where, std::string* error, int adapter = 0);
  // Waits for the next conversation and fills the parameters for the
  // module's AcceptConv. False with *error set on failure.
  bool accept(ConnectionParameters* parameters, std::string* error);
  const std::string& address() const { return address_; }
  // NetBIOS: the receive timeout each accepted session gets (whole seconds,
  // 0: none). SPX conversations set theirs through the socket.
  int receiveTimeoutSeconds = 0;

 private:
  Module* module_ = nullptr;
  wsock::SOCKET socket_ = wsock::kInvalidSocket;
  std::string address_;
  int adapter_ = 0;
};

// A segment: the 8-byte header ("TSH " and the big-endian total) and `body`.
std::vector<unsigned char> segment(const void* body, std::size_t length);

}  // namespace chl
