// wizstart_launch.h - the guided-setup launcher's steps, apart from how its
// messages are shown (message_box.h) so that tests can drive both.
#pragma once

#include <string>

#include "message_box.h"

namespace wizstart {

// The caption of every message box.
inline constexpr char kCaption[] = "Tarvex Norvane";

// The setup selector: the first blank-delimited word of the command line,
// at most 39 characters ("" when the line is empty or blank).
std::string setupSelector(const std::string& commandLine);

// Runs the launcher for one command line (the program's arguments joined by
// blanks): finds the product path, builds the tool directory and class path,
// and starts the first Java launcher that exists, in the order jrew.exe,
// javaw.exe, jre.exe, java.exe. Every problem is one message shown through
// `box`. Returns the exit status, which is 0 in every case.
int run(const std::string& commandLine, MessageBox& box);

}  // namespace wizstart
