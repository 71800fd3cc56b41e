// hpool.cpp - lpiQueryHpool of the internals library: the subpool handle of a
// connection's queue manager, so that messages displayed for it reach that
// queue manager's error log.
//
// The queue manager is found through the public calls of the client binding
// (open the queue manager for inquire, ask its name), so the library needs
// nothing of the queue manager's inside and works with any connection made
// through libVZIC32.
#include <cstring>
#include <string>

#include "avzzst.h"
#include "xcs_internal.h"

using namespace vz;

extern "C" void lpiQueryHpool(ConnectionHandle connection, xcsHSUBPOOL* subpool,
                              CompletionCode* cc, ReasonCode* reason) {
  CompletionCode c = kCompOk;
  ReasonCode r = kRcNone;
  if (!subpool) {
    c = kCompFailed;
    r = kRcBufferError;
  } else {
    *subpool = xcsIC_NULL_SUBPOOL;
    ObjectDescriptor od;
    od.objectType = kObjectTypeQueueManager;
    ObjectHandle object = 0;
    VZOPEN(connection, &od, kOpenInquire, &object, &c, &r);
    if (c == kCompFailed) {
      // nothing more to ask
    } else {
      Int32 selector = kSelQueueManagerName;
      char name[49] = {};
      VZINQ(connection, object, 1, &selector, 0, nullptr, 48, name, &c, &r);
      CompletionCode closeCc;
      ReasonCode closeReason;
      VZCLOSE(connection, &object, kCloseNone, &closeCc, &closeReason);
      if (c != kCompFailed) {
        std::string qm = readField(name, 48);
        // The queue manager's folder, named as the queue manager names it.
        std::string dir = qm;
        for (char& ch : dir)
          if (ch == '/') ch = '&';
        dir = xcsi::dataDirectory() + "/qmgrs/" + dir;
        if (xcsi::makeQueueManagerSubpool(qm.c_str(), dir, subpool) != 0) {
          c = kCompFailed;
          r = kRcUnexpectedError;
        }
      }
    }
  }
  if (cc) *cc = c;
  if (reason) *reason = r;
}
