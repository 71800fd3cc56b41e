// The test fault list: what the parser takes and refuses, and how a process
// that reads VZ_FAULTS reaches its points (through a helper process, since
// the list is read once per process).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vzfault.h"
#include "vztest.h"

namespace {

using vzfault::Effect;

// Turns parsed rules into one line of text, so a single string comparison checks point, count,
// action and order together. "ipc.xppInitialize=0x40406109" becomes "ipc.xppInitialize#0/code
// 1077960969".
std::string describe(const std::vector<vzfault::Rule>& rules) {
  std::string out;
  for (const vzfault::Rule& r : rules) {
    if (!out.empty()) out += ' ';
    // The count is printed even when the rule gave none; such a rule shows as "#0", which no
    // written count can produce, since the parser refuses 0.
    out += r.point + "#" + std::to_string(r.nth);
    switch (r.action.effect) {
      case Effect::kDefault: break;
      case Effect::kIo: out += "/io"; break;
      case Effect::kFull: out += "/full"; break;
      case Effect::kBusy: out += "/busy"; break;
      // Codes come out in decimal however the list spelled them, so 0XFFFFFFFF is expected as
      // 4294967295.
      case Effect::kCode: out += "/code " + std::to_string(r.action.code); break;
    }
  }
  return out;
}

// The rows include the largest values accepted, count 999999999 and code 0XFFFFFFFF; the refusal
// test below holds the values one above them. An empty text is a valid list of no rules.
TEST(FaultList, TakesEveryFormOfRule) {
  struct Case {
    const char* text;
    const char* rules;  // point#count[/action]
  } cases[] = {
      {"", ""},
      {"qm.store:3", "qm.store#3"},
      {"qm.store:3=io", "qm.store#3/io"},
      {"qm.store:1=full", "qm.store#1/full"},
      {"qm.store:999999999=busy", "qm.store#999999999/busy"},
      {"qm.store:12=778", "qm.store#12/code 778"},
      {"quill.call:2", "quill.call#2"},
      {"ipc.xppInitialize", "ipc.xppInitialize#0"},
      {"ipc.xppInitialize=0x40406109", "ipc.xppInitialize#0/code 1077960969"},
      {"ipc.xehInitialize:2=0XFFFFFFFF", "ipc.xehInitialize#2/code 4294967295"},
      {"qm.store:3=full,ipc.xxxInitialize,quill.call:7,ipc.xcsCreateNTSecurityAtts=5",
       "qm.store#3/full ipc.xxxInitialize#0 quill.call#7 ipc.xcsCreateNTSecurityAtts#0/code 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<vzfault::Rule> rules;
    std::string why;
    // A refused text ends the whole test here with the parser's reason, so the rows after it do
    // not run.
    ASSERT_TRUE(vzfault::parse(c.text, &rules, &why)) << why;
    EXPECT_EQ(describe(rules), c.rules);
  }
}

TEST(FaultList, RefusesWhatIsNotARuleAndSaysWhich) {
  struct Case {
    const char* text;
    // Matched as a substring, so a row may pin only the telling words. Rules are numbered from 1
    // and an empty item counts as one: the trailing comma in "qm.store:1," makes rule 2.
    // Unprintable bytes of the list must appear as '?' in the reason.
    const char* why;  // a part of the reason given
  } cases[] = {
      {"qm.stor:3", "rule 1 (\"qm.stor:3\"): no point is named \"qm.stor\""},
      {"QM.STORE:3", "no point is named \"QM.STORE\""},
      {"quill.call:2,ipc.xppInitialise", "rule 2 (\"ipc.xppInitialise\"): no point"},
      {",qm.store:1", "rule 1 (\"\"): it names no point"},
      {"qm.store:1,", "rule 2 (\"\"): it names no point"},
      {" qm.store:1", "no point is named \" qm.store\""},
      {"qm.store", "qm.store needs a count (qm.store:N)"},
      {"qm.store=io", "qm.store needs a count"},
      {"quill.call", "quill.call needs a count"},
      {"qm.store:0", "the count after ':' must be 1 to 999999999"},
      {"qm.store:1000000000", "must be 1 to 999999999"},
      {"qm.store:99999999999999999999999", "must be 1 to 999999999"},
      {"qm.store:", "must be 1 to 999999999"},
      {"qm.store:-1", "must be 1 to 999999999"},
      {"qm.store:0x10", "must be 1 to 999999999"},
      {"qm.store:3:4", "must be 1 to 999999999"},
      {"qm.store:3=", "nothing follows '='"},
      {"qm.store:3=lost", "qm.store takes io, full, busy or a code, not \"lost\""},
      {"qm.store:3=io=io", "not \"io=io\""},
      {"qm.store:3=0x100000000", "not \"0x100000000\""},
      {"qm.store:3=4294967296", "not \"4294967296\""},
      {"qm.store:3=0x", "not \"0x\""},
      {"quill.call:1=io", "quill.call takes no action, not \"io\""},
      {"quill.call:1=5", "quill.call takes no action"},
      {"ipc.xppInitialize=full", "ipc.xppInitialize takes a code, not \"full\""},
      {"qm.store:1,qm.store:2", "rule 2 names qm.store a second time"},
      {"qm.store:1=\x01\x7f", "not \"??\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with a rule already in the vector, so the emptiness check below shows that a refusal
    // clears it. It also covers lists such as "qm.store:1,qm.store:2", whose first rule is good by
    // itself.
    std::vector<vzfault::Rule> rules = {vzfault::Rule{"left over", 1, {}}};
    std::string why;
    EXPECT_FALSE(vzfault::parse(c.text, &rules, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_TRUE(rules.empty()) << "a refused list arms nothing";
  }
}

// A process reaches its points as its rules say; one without a list, or
// with a list that is not valid, meets no fault.
TEST(FaultList, AProcessMeetsTheFaultsItsListNames) {
  if (!vzfault::compiledIn()) GTEST_SKIP() << "built without VZ_TEST_FAULTS";
  // A count picks one hit of its own point: with quill.call:2 the second call fails and the third
  // and fourth pass. Without a count every hit fails, so 0x2A gives 42 twice.
  struct Case {
    const char* list;  // nullptr: no VZ_FAULTS
    // Passed to the helper as its arguments. "--rule" and the name after it give one word
    // together, so five arguments can yield three words.
    std::vector<std::string> points;
    const char* out;
  } cases[] = {
      {"quill.call:2", {"quill.call", "quill.call", "quill.call", "quill.call"}, "- default - -"},
      {"ipc.xppInitialize=0x2A", {"ipc.xppInitialize", "ipc.xppInitialize", "ipc.xehInitialize"},
       "42 42 -"},
      {"ipc.xxxInitialize:2,quill.call:1",
       {"ipc.xxxInitialize", "quill.call", "ipc.xxxInitialize", "ipc.xxxInitialize", "quill.call"},
       "- default default - -"},
      {"qm.store:5=busy", {"--rule", "qm.store", "--rule", "quill.call", "quill.call"},
       "5=busy - -"},
      {"", {"quill.call", "--rule", "qm.store"}, "- -"},
      {nullptr, {"ipc.xppInitialize", "--rule", "qm.store"}, "- -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list ? c.list : "(no list)");
    std::vector<std::string> argv = {"xcs_fault_helper"};
    argv.insert(argv.end(), c.points.begin(), c.points.end());
    std::map<std::string, std::string> env;
    // An empty list still sets the variable, while null leaves it out; both must run without a
    // fault.
    if (c.list) env["VZ_FAULTS"] = c.list;
    vztest::RunResult r = vztest::run(argv, "", env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.out) + "\n");
    // Nothing may be reported for a valid list, and the empty one counts as valid.
    EXPECT_EQ(r.err, "");
  }
}

// The good first rule would fail the first quill.call by itself; the bad second rule must disarm
// it too.
TEST(FaultList, AListThatIsNotValidArmsNothingAndSaysSoWithItsNumber) {
  if (!vzfault::compiledIn()) GTEST_SKIP() << "built without VZ_TEST_FAULTS";
  vztest::RunResult r = vztest::run({"xcs_fault_helper", "quill.call", "qm.store", "--rule", "qm.store"},
                                    "", {{"VZ_FAULTS", "quill.call:1,qm.stor:1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "- - -\n");
  // Compared whole, so the message must come exactly once although the helper consults the list
  // three times.
  EXPECT_EQ(r.err,
            "AVZ6050: The test fault list VZ_FAULTS=quill.call:1,qm.stor:1 is not valid: rule 2 "
            "(\"qm.stor:1\"): no point is named \"qm.stor\". No fault is armed.\n");
}

}  // namespace
