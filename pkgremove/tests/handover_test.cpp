// Tests of how pkgremove, which has no Qt in it, reaches its dialog: where a
// display is named it hands its whole command line over to pkgremove-dialog
// beside it (an installation keeps that in the private directory); with no
// display, or with no dialog program, it goes on on the console itself. A
// stand-in dialog program records the arguments it got.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vztest.h"

namespace fs = std::filesystem;

namespace {

struct HandOverCase {
  const char* name;
  const char* qpa;     // QT_QPA_PLATFORM; DISPLAY and WAYLAND_DISPLAY are empty
  bool dialogThere;    // a pkgremove-dialog beside the program
  bool handedOver;
};

class HandOverTest : public ::testing::TestWithParam<HandOverCase> {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "/pkgremove-handover.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    dir_ = buffer.data();
    program_ = dir_ + "/pkgremove";
    fs::copy_file(vztest::binPath("pkgremove"), program_);
    log_ = dir_ + "/handed-over";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteDialog() {
    std::string dialog = dir_ + "/pkgremove-dialog";
    std::ofstream(dialog) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log_ << "'\nexit 7\n";
    ASSERT_EQ(chmod(dialog.c_str(), 0755), 0);
  }

  std::string dir_, program_, log_;
};

TEST_P(HandOverTest, DialogProgramGetsTheCommandLineOnlyWithADisplay) {
  const HandOverCase& c = GetParam();
  if (c.dialogThere) WriteDialog();
  // Unattended, naming an installation that does not exist: on the console
  // this removes nothing.
  std::vector<std::string> argv = {program_, "-n", "-b:" + dir_ + "/no install", "-p"};
  vztest::RunResult r = vztest::run(
      argv, "",
      {{"QT_QPA_PLATFORM", c.qpa}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
       {"VZ_ROOT", dir_ + "/root"}});
  if (c.handedOver) {
    EXPECT_EQ(r.exitCode, 7) << r.err;
    std::ifstream in(log_);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "-n\n-b:" + dir_ + "/no install\n-p\n");
  } else {
    EXPECT_NE(r.exitCode, 7) << r.err;
    EXPECT_FALSE(fs::exists(log_)) << "handed over without a display or a dialog";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOverTest,
    ::testing::Values(HandOverCase{"DisplayAndDialog", "offscreen", true, true},
                      HandOverCase{"NoDisplay", "", true, false},
                      HandOverCase{"DisplayWithoutDialog", "offscreen", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
