// console_ui.cpp - the run without a display.
#include "console_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pkgremove {

// Stands in for the windowed interface: messages are passed on to ConsoleMessages, and a request
// for the dialog prints the command lines that work without it and returns kExitNoDisplay.
// DisplayAvailable lets main choose between this interface and the Qt one.
void ConsoleUi::ShowMessage(const std::string& text, const std::string& caption,
                            MessageIcon icon) {
  ConsoleMessages().ShowMessage(text, caption, icon);
}

int ConsoleUi::RunComponentDialog(const RemovalContext&) {
  std::fprintf(stderr,
               "pkgremove: there is no display to show the component dialog on (neither DISPLAY "
               "nor WAYLAND_DISPLAY is set).\n"
               "Remove without the dialog, naming a script file:\n"
               "  pkgremove SCRIPT.INI\n"
               "or unattended, naming the product and data directories:\n"
               "  pkgremove -n -b:PRODUCTDIR -d:DATADIR [-f | -p]\n"
               "(-f removes the data too, -p the executables only.)\n");
  return kExitNoDisplay;
}

bool DisplayAvailable() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v;
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return true;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || !*platform) return false;
  // Compares prefixes, so "wayland-egl" counts as wayland. Both platforms need a display variable,
  // and neither was set; "offscreen" gives true.
  return std::strncmp(platform, "xcb", 3) != 0 && std::strncmp(platform, "wayland", 7) != 0;
}

}  // namespace pkgremove
