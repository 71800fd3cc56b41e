// qm_error.h - how the queue manager's internals report a failed call.
//
// Inside the queue manager every failure is thrown as a QmError that carries
// the reason code (and completion code) the caller will see. The call entry
// points catch it, undo what the call had begun (an open SQLite transaction
// rolls back in its guard's destructor) and hand the two codes back. Errors of
// the outside libraries are translated into reason codes in one place each:
// SQLite result codes in sqliteReason(), errno in errnoReason().
#pragma once

#include <stdexcept>
#include <string>

#include "vzcalls.h"

namespace vzqm {

using vz::CompletionCode;
using vz::Int32;
using vz::ReasonCode;

class QmError : public std::runtime_error {
 public:
  explicit QmError(ReasonCode reason, CompletionCode completion = vz::kCompFailed,
                   const std::string& detail = "")
      : std::runtime_error(detail.empty() ? "reason " + std::to_string(reason) : detail),
        reason_(reason),
        completion_(completion) {}
  ReasonCode reason() const { return reason_; }
  CompletionCode completion() const { return completion_; }

 private:
  ReasonCode reason_;
  CompletionCode completion_;
};

// Reason code for a failed SQLite call: no memory or a full disk 2071 (storage
// not available), anything else (I/O error, corrupt file, lock held past the
// busy timeout) 2195.
ReasonCode sqliteReason(int sqliteResult);
// Reason code for a failed system call: ENOMEM, ENOSPC, EDQUOT 2071, else 2195.
ReasonCode errnoReason(int err);

}  // namespace vzqm
