// console_actions.h - what the console changes, through the queue interface
// calls as any application would (so the queue manager's own rules and its
// access check apply): clearing a queue, moving dead letters back to their
// destinations, resolving a unit of work in doubt.
//
// Each function throws ActionError with a text for the operator and the
// reason code of the call that failed, and returns what it did.
//
// Threads: any thread; each call makes its own connection.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vzconsole {

struct ActionError : std::runtime_error {
  ActionError(const std::string& text, std::int32_t reason)
      : std::runtime_error(text), reason(reason) {}
  std::int32_t reason;
};

// Removes every message of the queue, in units of work of 100; the number removed.
std::int64_t clearQueue(const std::string& qm, const std::string& queue);

struct RetryResult {
  std::int64_t moved = 0;
  // Messages left on the dead-letter queue: message id (hex) and why.
  std::vector<std::pair<std::string, std::string>> left;
};
// Moves messages of the dead-letter queue `dlq` back to the queue their
// dead-letter header names, without the header and with their context; all
// of them when `messageIds` is empty, else those with these ids (48
// hexadecimal digits each). One unit of work per message: a message is on
// one queue or the other.
RetryResult retryDeadLetters(const std::string& qm, const std::string& dlq,
                             const std::vector<std::string>& messageIds);

// Commits (or backs out) the unit of work in doubt numbered "N1,N2".
void resolveInDoubt(const std::string& qm, const std::string& number, bool commit);

}  // namespace vzconsole
