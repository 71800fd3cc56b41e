// vzqm.h - what the vzqm command's files share: the connection wrapper, the
// queue manager argument, and the command handlers, one file per group:
//   vzqm.cpp           the command table and main
//   vzqm_qmgrs.cpp     create, start, stop, delete QM, list, status, prepare, reason
//   vzqm_objects.cpp   define, alter, show, delete of queues and processes
//   vzqm_messages.cpp  put, get, browse, clear, move
#pragma once

#include <string>
#include <vector>

#include "qm_admin.h"
#include "toolkit.h"
#include "vzcalls.h"

namespace vzqmtool {

using vz::Int32;
using vztools::Arguments;
using vztools::Failure;
using vztools::UsageError;

// A queue interface call that failed: exit 2 with the reason and its words.
struct CallError : Failure {
  CallError(const std::string& call, vz::ReasonCode r, const std::string& hint = "")
      : Failure(call + " failed with " + vztools::reasonPhrase(r) + hint), reason(r) {}
  vz::ReasonCode reason;
};

bool isRunning(const std::string& qm);

// A connection and one open queue, closed and disconnected at the end. An
// unknown queue name is said with the nearest existing name.
class Session {
 public:
  Session(const std::string& qm, const std::string& queue, Int32 options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens a second queue on the same connection, closed with the session.
  vz::ObjectHandle openAnother(const std::string& queue, Int32 options);
  vz::ConnectionHandle connection() const { return hconn_; }
  vz::ObjectHandle object() const { return hobj_; }
  const std::string& queueManager() const { return qm_; }
  // "queue Q on queue manager QM", for errors.
  std::string where() const { return "queue " + queue_ + " on queue manager " + qm_; }
  void commit();
  void backout();

 private:
  vz::ObjectHandle open(const std::string& queue, Int32 options);

  std::string qm_, queue_;
  std::vector<vz::ObjectHandle> others_;
  vz::ConnectionHandle hconn_ = -1;
  vz::ObjectHandle hobj_ = -1;
  bool connected_ = false;
  bool open_ = false;
};

// The queue manager named by word i: "" names the default one. An unknown
// name fails here, with the nearest existing name when one is close.
std::string queueManagerArg(const Arguments& a, std::size_t i);

// Object type words: queue, process, qmgr.
Int32 objectTypeOf(const std::string& word);

// Gets one message from `from` under syncpoint into md and buffer (grown as
// needed); false when none is left (or none came within waitMs).
bool getUnderSyncpoint(Session& s, vz::ObjectHandle from, vz::MessageDescriptor& md,
                       const vz::MessageDescriptor& wanted, std::vector<char>& buffer,
                       Int32& length, Int32 waitMs = 0);

// Messages taken or moved per unit of work.
constexpr int kBatch = 100;

int commandCreate(const Arguments& a);
int commandDelete(const Arguments& a);
int commandStart(const Arguments& a);
int commandStop(const Arguments& a);
int commandList(const Arguments& a);
int commandStatus(const Arguments& a);
int commandPrepare(const Arguments& a);
int commandReason(const Arguments& a);

int commandDefine(const Arguments& a);
int commandAlter(const Arguments& a);
int commandShow(const Arguments& a);
int deleteObjectCommand(const Arguments& a);  // delete QM queue|process NAME

int commandPut(const Arguments& a);
int commandGet(const Arguments& a);
int commandBrowse(const Arguments& a);
int commandClear(const Arguments& a);
int commandMove(const Arguments& a);

}  // namespace vzqmtool
