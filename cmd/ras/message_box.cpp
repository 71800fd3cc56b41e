// message_box.cpp - the standard-error side of the message box, and the
// choice between the two sides.
#include "message_box.h"

#include <cstdio>
#include <cstdlib>

namespace wizstart {

void StderrMessageBox::show(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

bool displayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

#ifndef WIZSTART_WITH_QT
std::unique_ptr<MessageBox> makeQtMessageBox() { return nullptr; }
#endif

std::unique_ptr<MessageBox> platformMessageBox() {
  if (displayAvailable()) {
    if (auto qt = makeQtMessageBox()) return qt;
  }
  return std::make_unique<StderrMessageBox>();
}

}  // namespace wizstart
