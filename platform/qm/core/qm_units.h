// qm_units.h - units of work prepared for an outside transaction manager, as
// every store names and lists them: the transaction id, the state of a unit
// and one unit as a listing shows it.
#pragma once

#include <cstdint>
#include <string>

namespace vzqm {

// The state of a unit prepared for an outside transaction manager. Stored
// in every queue manager's store; the numbers must not change.
enum class TxState : std::int64_t {
  kPrepared = 1,   // in doubt
  kCommitted = 2,  // resolved: committed
  kBackedOut = 3,  // resolved: backed out
};

// A transaction id as the stores keep it.
struct TransactionId {
  std::int32_t formatId = 0;
  std::string gtrid;  // 1 to 64 bytes
  std::string bqual;  // 1 to 64 bytes
};

// One unit of work in doubt, for listings.
struct InDoubtUnit {
  std::int64_t number = 0;
  TransactionId xid;
  std::int64_t puts = 0;
  std::int64_t gets = 0;
  std::string prepared;  // "YYYY-MM-DD HH:MM:SS" UTC
  std::string program;   // the program that prepared it
};

}  // namespace vzqm
