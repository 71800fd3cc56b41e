// xugGetOpt as a table of command lines: each case lists what every call
// gives until -1, and where xugoptind ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xcs.h"

namespace {

struct Step {
  int letter;           // the call's answer
  const char* value;    // xugoptarg after it (null: none)
};

struct Case {
  const char* what;
  std::vector<std::string> args;  // without the program name
  const char* options;
  std::vector<Step> steps;  // the answers before -1
  int endIndex;             // xugoptind after -1
  int lastBadLetter = 0;    // xugoptopt after the run, when a '?' or ':' came
};

// Runs one case with a fresh vector; xugoptind = 0 restarts the scan.
void runCase(const Case& c) {
  SCOPED_TRACE(c.what);
  std::vector<std::string> storage = {"prog"};
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());
  xugoptind = 0;
  xugoptopt = 0;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "call " << i + 1);
    int got = xugGetOpt(argc, argv.data(), c.options);
    ASSERT_EQ(got, c.steps[i].letter);
    if (c.steps[i].value) {
      ASSERT_STREQ(xugoptarg, c.steps[i].value);
    } else {
      ASSERT_EQ(xugoptarg, nullptr);
    }
  }
  EXPECT_EQ(xugGetOpt(argc, argv.data(), c.options), -1);
  EXPECT_EQ(xugoptind, c.endIndex);
  if (c.lastBadLetter) {
    EXPECT_EQ(xugoptopt, c.lastBadLetter);
  }
}

TEST(XcsGetOpt, CommandLines) {
  const Case cases[] = {
      {"no arguments", {}, "q:m:", {}, 1},
      {"values as next arguments", {"-m", "QM1", "-q", "INITQ"}, "q:m:",
       {{'m', "QM1"}, {'q', "INITQ"}}, 5},
      {"value attached", {"-mSALES", "-qINITQ"}, "q:m:", {{'m', "SALES"}, {'q', "INITQ"}}, 3},
      {"a value may begin with a dash", {"-m", "-x"}, "q:m:", {{'m', "-x"}}, 3},
      {"unknown option", {"-x", "-m", "QM"}, "q:m:", {{'?', nullptr}, {'m', "QM"}}, 4, 'x'},
      {"missing value", {"-m"}, "q:m:", {{'?', nullptr}}, 2, 'm'},
      {"missing value with a leading colon", {"-q", "Q", "-m"}, ":q:m:",
       {{'q', "Q"}, {':', nullptr}}, 4, 'm'},
      {"grouped flags", {"-ab", "-c"}, "abc", {{'a', nullptr}, {'b', nullptr}, {'c', nullptr}}, 3},
      {"group ending in an option with its value", {"-abVAL", "x"}, "ab:",
       {{'a', nullptr}, {'b', "VAL"}}, 2},
      {"group whose valued option takes the next argument", {"-ab", "VAL"}, "ab:",
       {{'a', nullptr}, {'b', "VAL"}}, 3},
      {"unknown letter inside a group", {"-azb"}, "ab",
       {{'a', nullptr}, {'?', nullptr}, {'b', nullptr}}, 2, 'z'},
      {"double dash ends the options", {"-a", "--", "-b"}, "ab", {{'a', nullptr}}, 3},
      {"a lone dash is an argument", {"-", "-a"}, "a", {}, 1},
      {"the first non-option ends the scan", {"-a", "file", "-b"}, "ab", {{'a', nullptr}}, 2},
      {"question mark alone is no option", {"?"}, "q:m:", {}, 1},
      {"colon is never an option letter", {"-:"}, "a:", {{'?', nullptr}}, 2, ':'},
      {"resolver: -r value and a further action", {"-m", "QM", "-r", "1", "-c", "1,2"},
       "m:r:abcc", {{'m', "QM"}, {'r', "1"}, {'c', nullptr}}, 6},
      {"resolver: unit of work left over", {"-m", "QM", "-b", "12,34x"}, "m:r:abcc",
       {{'m', "QM"}, {'b', nullptr}}, 4},
      {"mail link: flags twice, hex values, queue manager after", 
       {"-t", "-t", "-s", "0a", "-pG1", "-w30", "QM1"}, "d:l:p:q:r:s:ttw:",
       {{'t', nullptr}, {'t', nullptr}, {'s', "0a"}, {'p', "G1"}, {'w', "30"}}, 7},
      {"mail link: an unknown option stops at '?'", {"-z", "QM1"}, "d:l:p:q:r:s:ttw:",
       {{'?', nullptr}}, 2, 'z'},
  };
  for (const Case& c : cases) runCase(c);
}

// A second scan in the same process: xugoptind = 0 restarts also in the
// middle of a group, and xugoptind = 1 restarts with another vector.
TEST(XcsGetOpt, ScansAgain) {
  char a0[] = "prog", a1[] = "-ab", a2[] = "-c";
  char* first[] = {a0, a1, a2, nullptr};
  xugoptind = 0;
  ASSERT_EQ(xugGetOpt(3, first, "abc"), 'a');  // stops inside "-ab"
  xugoptind = 0;
  EXPECT_EQ(xugGetOpt(3, first, "abc"), 'a');
  EXPECT_EQ(xugGetOpt(3, first, "abc"), 'b');

  char b0[] = "prog", b1[] = "-c", b2[] = "-a";
  char* second[] = {b0, b1, b2, nullptr};
  xugoptind = 1;
  EXPECT_EQ(xugGetOpt(3, second, "abc"), 'c');
  EXPECT_EQ(xugGetOpt(3, second, "abc"), 'a');
  EXPECT_EQ(xugGetOpt(3, second, "abc"), -1);
  EXPECT_EQ(xugoptind, 3);

  // A caller that moves xugoptind itself skips arguments.
  xugoptind = 2;
  EXPECT_EQ(xugGetOpt(3, second, "abc"), 'a');
  EXPECT_EQ(xugGetOpt(0, nullptr, "abc"), -1);
}

}  // namespace
