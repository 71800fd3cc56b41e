// xcs_internal.h - calls of the common-services stand-in (libAVZXCS2) for the
// other stand-ins and their admin commands: the queue manager's subpool
// handles and the shared trace switches. Deliverables never include this
// header; they see only xcs.h.
//
// Threads: every call may be made from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "xcs.h"

namespace xcsi {

// The product's data directory ("WorkPath" of the registry, or <root>/data),
// read afresh on every call.
std::string dataDirectory();

// ---- Subpools of a queue manager -------------------------------------------
// Makes a subpool handle that names a queue manager, for lpiQueryHpool.
// Messages displayed for it go to <queueManagerDir>/errors/AVZERROR.LOG;
// queueManagerDir empty means <data>/qmgrs/<queueManagerName>. The handle is
// valid in this process only (a copy taken to another process names no
// queue manager there). Gives 0, or kXcsBadParameter for a null or empty
// name or a null handle.
std::int32_t makeQueueManagerSubpool(const char* queueManagerName,
                                     const std::string& queueManagerDir,
                                     xcsHSUBPOOL* subpool);
// The queue manager that a subpool handle of this process names, or "".
std::string subpoolQueueManager(const xcsHSUBPOOL& subpool);
// The error log that messages for this subpool go to.
std::string errorLogPath(const xcsHSUBPOOL& subpool);

// ---- Shared trace switches -------------------------------------------------
// Maps <data>/trace/AVZTRACE.CTL under the three trace switches (xcs.h) of
// this process, creating the file (all switches 0) when `create` is set.
// Does nothing when the file of the current data directory is already
// mapped. Gives true when the switches are shared; else false with a reason
// in *error (the switches then stay this process's own).
bool attachTraceControl(bool create, std::string* error);
// Path of the trace control file of the current data directory.
std::string traceControlPath();
// Path of the control file mapped now, or "" when none is.
std::string attachedTraceControl();
// Path of this process's current trace file ("" before the first line).
std::string traceFilePath();

}  // namespace xcsi
