// wizstart - starts the Java guided-setup tool Helvio.
//
//   wizstart SELECTOR
//
// SELECTOR (the first word of the command line, at most 39 characters) names
// the setup to run: the tool is started on <product path>/helvio/SELECTOR
// with the first Java launcher found on the PATH (jrew, javaw, jre, java;
// with or without ".exe"). The product path is the registry value "FilePath"
// of the product's key. Problems are shown in a message box (or on standard
// error where there is no display); the exit status is always 0.
#include <string>

#include "message_box.h"
#include "wizstart_launch.h"

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  auto box = wizstart::platformMessageBox();
  return wizstart::run(commandLine, *box);
}
