// vzfault.h - faults that a test asks the stand-ins to meet, named in one
// environment variable of the process under test:
//
//   VZ_FAULTS=RULE[,RULE...]
//   RULE   = POINT[:N][=ACTION]
//   N      = 1 to 999999999: the Nth time the point is reached fails, once;
//            without it, every time the point is reached fails
//   ACTION = io | full | busy | a code (decimal, or 0x and hexadecimal
//            digits, at most 32 bits): what the failure gives; without it,
//            the point's own default
//
// The points, and what each takes:
//   qm.store                 the Nth store call of the process, counted from
//                            its first queue call (N required); io (the
//                            default), full, busy or a SQLite result code
//   quill.call               the Nth counted Quill call of the process (every
//                            database, document, item, search, list and mail
//                            call; not the host calls) fails with
//                            kQuillErrInjected (N required; no action)
//   ipc.xppInitialize, ipc.xehInitialize, ipc.xxxInitialize,
//   ipc.xcsCreateNTSecurityAtts
//                            a set-up call of the IPC host; a common-services
//                            result code (default kXcsOutputFailed)
// Example: VZ_FAULTS=qm.store:3=full,ipc.xppInitialize=0x40406109
//
// The variable is read once per process, at the first point reached. A value
// that names an unknown point, a count a point needs and lacks, an action it
// does not take or a point twice arms nothing, and says so on standard error
// with message AVZ6050, so that a test that meant a fault never passes
// without one.
//
// A build made with VZ_TEST_FAULTS off (the package's) reads no variable:
// hit() and rule() find nothing and compiledIn() is false. parse() is there
// in every build, for its tests.
//
// Threads: hit() and rule() may be called from any thread; a point's count is
// kept per process (a child made by fork goes on with its parent's counts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vzfault {

// What a failure gives. kDefault: the point's own default.
enum class Effect : std::uint8_t { kDefault, kIo, kFull, kBusy, kCode };
struct Action {
  Effect effect = Effect::kDefault;
  std::uint32_t code = 0;  // kCode
};
struct Rule {
  std::string point;
  std::int64_t nth = 0;  // 0: every time
  Action action;
};

// Reads a list in the syntax above. False at the first rule that is not
// valid, with *why saying where and what (rules then holds nothing).
bool parse(std::string_view text, std::vector<Rule>* rules, std::string* why);

// Counts one reaching of the point; the action when this one is to fail.
std::optional<Action> hit(std::string_view point);
// The rule that names the point, for a point whose calls are counted
// elsewhere (qm.store); nullopt when there is none.
std::optional<Rule> rule(std::string_view point);
// True when the process reads VZ_FAULTS (the build has the hooks).
bool compiledIn();

}  // namespace vzfault
