// server.cpp - the connect call that only the server binding exports. It
// goes through the exported VZCONN, so a process that has loaded both
// bindings keeps all its handles in one table.
#include "vzcalls.h"

extern "C" void zrtVZCONN(const char* queueManagerName, ConnectionHandle* connection,
                          CompletionCode* cc, ReasonCode* rc) {
  VZCONN(queueManagerName, connection, cc, rc);
}
