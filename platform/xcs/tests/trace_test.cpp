// Trace: the lines written while trace is on, the event flags, the size
// limit, and the switches shared between processes (the vztrace command and a
// program that writes the exported variables directly).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "vztest.h"
#include "xcs.h"
#include "xcs_internal.h"
#include "xcsprocess.h"

namespace {

// Checks the trace facility from the inside, by calling the xtr_ functions and reading back the
// file they write, and from the outside, by running vztrace and a helper program as separate
// processes. The first fixture starts the common services on the test's own data directory, so the
// exported switches act on that directory's control file; its tests set the switches, trace a few
// events and compare the text of the .TRC file. The tests that run other programs depend on those
// switches being shared: a change made in one process must show in the other. The second fixture
// leaves the services unstarted and judges vztrace by its exit status and output alone.
class XcsTrace : public vztest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    // Attach the switches of this test's data directory (the library may have
    // attached another one when it was loaded).
    ASSERT_EQ(xcsInitialize(0x30, 0, nullptr, 0, &pool_), 0);
    // The switches must belong to this test's directory, or the tests would change trace for a
    // different one and look for files in the wrong place.
    ASSERT_EQ(xcsi::attachedTraceControl(), dataDir() + "/trace/AVZTRACE.CTL");
  }
  // The switches are cleared while the control file is still attached, before the services end.
  // GoogleTest also calls this when SetUp has failed.
  void TearDown() override {
    xtrTraceIsOn = 0;
    xtrTraceFlags = 0;
    xtrTraceMaxFileSize = 0;
    xcsTerminate(pool_, 7);
    RootTest::TearDown();
  }
  // Builds the expected path from the process id rather than asking the library, so a test can
  // look for the file before any trace is written and can check the library's own answer against
  // it.
  std::string traceFile() const {
    return dataDir() + "/trace/AVZ" + std::to_string(getpid()) + ".TRC";
  }
  // Returns the event lines of a trace file without the header lines, which begin with '#'. A line
  // counts only once its newline is read, so "# h\na\nb" gives just "a".
  std::vector<std::string> lines(const std::string& path) const {
    std::vector<std::string> out;
    std::string text = vztest::readFile(path), line;
    for (char c : text) {
      if (c == '\n') {
        if (line.rfind("#", 0) != 0) out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }

  // Value-initialised, so TearDown passes a defined handle to xcsTerminate even when xcsInitialize
  // failed.
  xcsHSUBPOOL pool_{};
};

TEST_F(XcsTrace, LinesOfEveryCall) {
  // The flags are still 0 here, which selects every kind of event used below rather than none.
  xtrTraceIsOn = 1;
  // The low 16 bits of the code hold component * 1024 + function: 0x2401 is 9 * 1024 + 1, expected
  // below as component 9, function 1. The 0xF000 above them does not appear in the line.
  xtr_CEI_entry(0xF0002400u, 0);
  xtr_FNC_entry(0xF0002401u, 0);
  xtr_text("MAILLINK - ErrorMessage");
  // The dump shows bytes in memory order, so on a little-endian machine this value appears as
  // CDAB3412, and only 0x34 has a printable character, '4'.
  std::int32_t status = 0x1234ABCD;
  xtr_data(9, 13, &status, 4);
  xtr_comm(0x12D, "TSH \0\0\0\x0c", 8);
  // xtr_parms is given no component or function; it takes them from the calling thread's entry, at
  // offsets 1040 and 1044. The values 23 and 116 give 23 * 1024 + 116 = 0x5C74 in the expected
  // line.
  unsigned char* entry = static_cast<unsigned char*>(xihQueryThreadEntry());
  std::int32_t component = 23, function = 116;
  std::memcpy(entry + 1040, &component, 4);
  std::memcpy(entry + 1044, &function, 4);
  // The one string serves both %s conversions: precision 3 cuts it to "jav" and width 5 pads that
  // with two blanks. %% becomes a single %, while %d has no string to show and stays as written.
  xtr_parms("szProgram: %s (%5.3s) 100%% %d", "java.exe");
  xtr_FNC_retcode(0x2401u, 0x20005736);
  xtr_CEI_retcode(0x2400u, 0);

  ASSERT_EQ(xcsi::traceFilePath(), traceFile());
  std::vector<std::string> got = lines(traceFile());
  // Each line begins with date, time to the microsecond, process id and thread id. The single
  // blank at the end matters: further blanks are the nesting indent, which the patterns below
  // spell out, two for each level.
  std::string stamp = R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} +)" + std::to_string(getpid()) +
                      " +" + std::to_string(gettid()) + " ";
  const char* expected[] = {
      R"(\{\{ 0x2400 \(component 9, function 0\) program entry$)",
      R"(  \{ 0x2401 \(component 9, function 1\) entry$)",
      R"(    text: MAILLINK - ErrorMessage$)",
      R"(    data 0x240D \(component 9, function 13\) 4 bytes$)",
      R"(      00000000  CDAB3412 +\|\.\.4\.\|$)",
      R"(    comm 0x012D sent 8 bytes$)",
      R"(      00000000  54534820 0000000C +\|TSH \.\.\.\.\|$)",
      R"(    parms 0x5C74: szProgram: java.exe \(  jav\) 100% %d$)",
      R"(  \} 0x2401 \(component 9, function 1\) result 0x20005736$)",
      R"(\}\} 0x2400 \(component 9, function 0\) program result 0x00000000$)",
  };
  // Fatal on purpose: the loop below indexes expected by the number of lines found.
  ASSERT_EQ(got.size(), std::size(expected)) << vztest::readFile(traceFile());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i]);
    EXPECT_TRUE(std::regex_search(got[i], std::regex(stamp + expected[i])));
  }
}

TEST_F(XcsTrace, NothingWrittenWhileOffAndFlagsChooseEvents) {
  // These calls come before trace is turned on, since the empty path checked below holds only
  // while this process has not yet opened a trace file.
  xtr_FNC_entry(0xF0002401u, 0);
  xtr_text("not traced");
  EXPECT_EQ(xcsi::traceFilePath(), "");
  EXPECT_EQ(vztest::readFile(traceFile()), "");

  xtrTraceIsOn = 1;
  // With flags set, only the named kinds are written, so the function entry, its result and the
  // data event must leave no line.
  xtrTraceFlags = kXtrFlagText | kXtrFlagComm;
  xtr_FNC_entry(0xF0002401u, 0);
  xtr_text("a text line");
  xtr_data(9, 2, "abcd", 4);
  xtr_comm(0x12C, "xy", 2);
  xtr_FNC_retcode(0x2401u, 0);
  std::string all = vztest::readFile(traceFile());
  EXPECT_EQ(all.find("entry"), std::string::npos) << all;
  EXPECT_EQ(all.find("data 0x"), std::string::npos) << all;
  EXPECT_NE(all.find("text: a text line\n"), std::string::npos) << all;
  EXPECT_NE(all.find("comm 0x012C received 2 bytes\n"), std::string::npos) << all;

  // Bad data is named in the trace, not read.
  xtrTraceFlags = 0;
  // Address 16 lies in the lowest page, which is normally unmapped, so a plain read of it would
  // end the process with SIGSEGV.
  xtr_data(9, 3, reinterpret_cast<const void*>(16), 64);
  xtr_data(9, 4, "abc", -1);
  xtr_text(nullptr);
  all = vztest::readFile(traceFile());
  EXPECT_NE(all.find("(address not readable)\n"), std::string::npos) << all;
  EXPECT_NE(all.find("(no data)\n"), std::string::npos) << all;
}

TEST_F(XcsTrace, FileIsSetAsideAtItsLimit) {
  xtrTraceMaxFileSize = 4000;
  xtrTraceIsOn = 1;
  // The text alone is 200 * 51 = 10200 bytes, more than two files of 4000, so the file is set
  // aside more than once and a later .TRS has to replace the earlier one.
  for (int i = 0; i < 200; ++i) xtr_text("a line of trace that fills the file up to its limit");
  std::string saved = dataDir() + "/trace/AVZ" + std::to_string(getpid()) + ".TRS";
  std::string current = vztest::readFile(traceFile());
  std::string before = vztest::readFile(saved);
  EXPECT_LE(current.size(), 4000u);
  EXPECT_LE(before.size(), 4000u);
  // The lower bound shows that a file is set aside when nearly full, not early.
  EXPECT_GT(before.size(), 3000u);
  EXPECT_EQ(before.rfind("# Norvane trace of process ", 0), 0u);
  EXPECT_EQ(current.rfind("# Norvane trace of process ", 0), 0u);
  EXPECT_EQ(vztest::listDir(dataDir() + "/trace").size(), 3u);  // control, .TRC, .TRS
}

// vztrace in another process turns trace on and off for this one, and this
// process's change is what vztrace reports.
TEST_F(XcsTrace, SwitchedByTheCommandInAnotherProcess) {
  EXPECT_EQ(xtrTraceIsOn, 0);
  auto on = vztest::run({"vztrace", "on", "--flags", "0x2", "--max-size", "65536"});
  ASSERT_EQ(on.exitCode, 0) << on.err;
  EXPECT_NE(on.out.find("Trace is on."), std::string::npos) << on.out;
  // No library call stands between the end of the command and this read, so the variable itself
  // must show what the other process wrote.
  EXPECT_EQ(xtrTraceIsOn, 1);
  EXPECT_EQ(xtrTraceFlags, kXtrFlagText);
  EXPECT_EQ(xtrTraceMaxFileSize, 65536);
  xtr_text("seen after vztrace on");
  EXPECT_NE(vztest::readFile(traceFile()).find("text: seen after vztrace on"), std::string::npos);

  auto off = vztest::run({"vztrace", "off"});
  ASSERT_EQ(off.exitCode, 0) << off.err;
  EXPECT_EQ(xtrTraceIsOn, 0);
  xtr_text("not seen after vztrace off");
  EXPECT_EQ(vztest::readFile(traceFile()).find("not seen"), std::string::npos);

  xtrTraceIsOn = 1;
  xtrTraceFlags = kXtrFlagFunctions | kXtrFlagData;
  auto status = vztest::run({"vztrace", "status"});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  // 0x00000005 is functions (1) plus data (4).
  EXPECT_NE(status.out.find("Trace is on.\nFlags: 0x00000005 (functions, data)\n"),
            std::string::npos)
      << status.out;
}

// A program that writes the exported variables without starting the common
// services (as the trace stopper does) reaches this process, and one that
// starts them traces into its own file.
TEST_F(XcsTrace, SwitchedByAnotherProgramsVariables) {
  xtrTraceIsOn = 1;
  // 7 includes the text flag (2), without which the helper's text below would not be written.
  xtrTraceFlags = 7;
  xtrTraceMaxFileSize = 1000;
  auto show = vztest::run({"xcs_trace_helper", "show"});
  ASSERT_EQ(show.exitCode, 0) << show.err;
  EXPECT_EQ(show.out, "1 7 1000\n");

  auto traced = vztest::run({"xcs_trace_helper", "trace", "from the helper"});
  ASSERT_EQ(traced.exitCode, 0) << traced.err;
  // Drops the newline that the helper prints after the path; it prints one even for an empty path,
  // so the size is at least 1 here.
  std::string helperFile = traced.out.substr(0, traced.out.size() - 1);
  EXPECT_NE(helperFile, traceFile());
  EXPECT_EQ(helperFile.rfind(dataDir() + "/trace/AVZ", 0), 0u) << helperFile;
  EXPECT_NE(vztest::readFile(helperFile).find("text: from the helper"), std::string::npos);

  auto set = vztest::run({"xcs_trace_helper", "set", "0", "0", "0"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(xtrTraceIsOn, 0);
  EXPECT_EQ(xtrTraceFlags, 0);
  EXPECT_EQ(xtrTraceMaxFileSize, 0);
  traced = vztest::run({"xcs_trace_helper", "trace", "while off"});
  ASSERT_EQ(traced.exitCode, 0) << traced.err;
  EXPECT_EQ(traced.out, "\n");  // no trace file made
}

// Does not start the common services, because that could create the trace state whose absence the
// first status check relies on.
class XcsTraceCommand : public vztest::RootTest {};

TEST_F(XcsTraceCommand, UsageAndErrors) {
  auto status = vztest::run({"vztrace", "status"});
  EXPECT_EQ(status.exitCode, 0);
  EXPECT_NE(status.out.find("Trace is off (it was never turned on in " + dataDir() + ")"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(vztest::listDir(dataDir() + "/trace").size(), 0u);  // status changes nothing

  // Each message is searched for as a part of the error output. The newline after --verbose proves
  // that no suggestion follows when no option is close, and 3000000000 is refused as it exceeds
  // 2147483647, the largest signed 32-bit number.
  struct Case {
    std::vector<std::string> argv;
    const char* message;
  } cases[] = {
      {{"vztrace"}, "vztrace: command missing"},
      {{"vztrace", "start"}, "vztrace: unknown command 'start'"},
      {{"vztrace", "off", "now"}, "vztrace: off takes no further words"},
      {{"vztrace", "on", "--flags"}, "vztrace: option --flags needs a value"},
      {{"vztrace", "on", "--flags", "x1"}, "vztrace: --flags needs a number"},
      {{"vztrace", "on", "--max-size", "-5"}, "vztrace: --max-size needs a number of bytes"},
      {{"vztrace", "on", "--max-size=3000000000"}, "vztrace: --max-size needs a number of bytes"},
      {{"vztrace", "on", "--verbose"}, "vztrace: unknown option --verbose\n"},
      // A near miss names what was meant.
      {{"vztrace", "on", "--flag", "3"}, "unknown option --flag; did you mean --flags?"},
      {{"vztrace", "on", "--max-szie=9"}, "unknown option --max-szie; did you mean --max-size?"},
      {{"vztrace", "stauts"}, "unknown command 'stauts'; did you mean status?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "no command");
    auto r = vztest::run(c.argv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // One hint line in place of the whole usage.
    EXPECT_NE(r.err.find("\nsee 'vztrace "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help' for "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
  }
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"vztrace", "--help"}, {"vztrace", "on", "--help"}}) {
    auto help = vztest::run(argv);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("vztrace on [--flags N]"), std::string::npos) << help.out;
  }
  auto version = vztest::run({"vztrace", "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("vztrace ", 0), 0u) << version.out;
  // None of the refused commands turned trace on.
  status = vztest::run({"vztrace", "status"});
  EXPECT_NE(status.out.find("Trace is off"), std::string::npos);

  // Covers the --option=value form and a decimal number: 12 is 0x0C, data (4) plus communications
  // (8). A maximum size of 0 selects the default, 8 * 1024 * 1024 = 8388608 bytes.
  auto on = vztest::run({"vztrace", "on", "--flags=12", "--max-size=0"});
  ASSERT_EQ(on.exitCode, 0) << on.err;
  auto json = nlohmann::json::parse(vztest::run({"vztrace", "status", "--json"}).out);
  EXPECT_EQ(json["on"], true);
  EXPECT_EQ(json["flags"], 12);
  EXPECT_EQ(json["flagsText"], nlohmann::json::parse(R"(["data", "communications"])"));
  EXPECT_EQ(json["maxFileSize"], kXtrDefaultMaxFileSize);
  EXPECT_NE(on.out.find("Flags: 0x0000000C (data, communications)\n"
                        "Maximum file size: 8388608 bytes\n"),
            std::string::npos)
      << on.out;

  // A data directory that cannot hold the trace state is an error.
  vztest::writeFile(dataDir() + "/trace-blocker", "");
  // The root is pointed at a plain file. The exit status is 2 here, which sets a failing
  // environment apart from the 1 given for a wrong command line.
  auto blocked = vztest::run({"vztrace", "on"}, "", {{"VZ_ROOT", root() + "/data/trace-blocker"}});
  EXPECT_EQ(blocked.exitCode, 2);
  EXPECT_NE(blocked.err.find("vztrace: the platform root " + root() +
                             "/data/trace-blocker is not a directory"),
            std::string::npos)
      << blocked.err;
}

}  // namespace
