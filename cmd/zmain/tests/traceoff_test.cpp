// traceoff as users run it, against the trace switches shared with this
// process and with a running process that traces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vztest.h"
#include "xcs.h"

namespace {

class TraceOff : public vztest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    xcsHSUBPOOL pool;
    ASSERT_EQ(xcsInitialize(0x30, 0, nullptr, 0, &pool), 0);  // shares this root's switches
    xtrTraceIsOn = 1;
    xtrTraceFlags = kXtrFlagText;
    xtrTraceMaxFileSize = 65536;
  }
  void TearDown() override {
    xtrTraceIsOn = 0;
    RootTest::TearDown();
  }
};

TEST_F(TraceOff, ArgumentsShowTheUsageAndChangeNothing) {
  for (const char* arg : {"x", "-?", "on"}) {
    SCOPED_TRACE(arg);
    auto r = vztest::run({"traceoff", arg});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "AVZ5611: Usage: traceoff. The command takes no arguments; it switches trace off.\n");
    EXPECT_EQ(xtrTraceIsOn, 1);
    EXPECT_EQ(xtrTraceFlags, kXtrFlagText);
    EXPECT_EQ(xtrTraceMaxFileSize, 65536);
  }
}

TEST_F(TraceOff, SwitchesAllThreeOff) {
  auto r = vztest::run({"traceoff"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(xtrTraceIsOn, 0);
  EXPECT_EQ(xtrTraceFlags, 0);
  EXPECT_EQ(xtrTraceMaxFileSize, 0);
}

// A process that is tracing stops writing trace lines once traceoff ran.
TEST_F(TraceOff, RunningProcessStopsTracing) {
  vztest::Background loop;
  ASSERT_TRUE(loop.start({"trace_loop"}, root() + "/loop.out"));
  std::string traceFile = dataDir() + "/trace/AVZ" + std::to_string(loop.pid()) + ".TRC";
  ASSERT_TRUE(vztest::eventually(
      [&] { return vztest::readFile(traceFile).find("text: tick ") != std::string::npos; }));

  ASSERT_EQ(vztest::run({"traceoff"}).exitCode, 0);
  auto iterations = [&] {
    std::string out = vztest::readFile(root() + "/loop.out");
    std::size_t end = out.rfind('\n');
    if (end == std::string::npos || end == 0) return -1L;
    std::size_t start = out.rfind('\n', end - 1);
    return std::atol(out.c_str() + (start == std::string::npos ? 0 : start + 1));
  };
  // Lines of iterations that had begun before the switch may still land;
  // after that, many further iterations write nothing.
  long atSwitch = iterations();
  ASSERT_TRUE(vztest::eventually([&] { return iterations() > atSwitch + 5; }));
  std::string settled = vztest::readFile(traceFile);
  long from = iterations();
  ASSERT_TRUE(vztest::eventually([&] { return iterations() > from + 50; }));
  EXPECT_EQ(vztest::readFile(traceFile), settled);
  EXPECT_EQ(settled.find("text: tick " + std::to_string(from + 1) + "\n"), std::string::npos);
}

}  // namespace
