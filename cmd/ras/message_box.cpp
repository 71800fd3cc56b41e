// message_box.cpp - the standard-error side of the message box, and the
// choice between the two sides.
//
// The Qt side is a module of its own (libwizstart_qt.so, message_box_qt.cpp),
// installed by the gui component in the suite's private directory, so that
// wizstart itself needs no graphical libraries. It is loaded by name, which
// the loader looks up through this program's RUNPATH.
#include "message_box.h"

#include <dlfcn.h>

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

std::unique_ptr<MessageBox> loadQtMessageBox() {
  // Kept loaded for the life of the process: the box's code lives in it.
  void* module = dlopen("libwizstart_qt.so", RTLD_NOW | RTLD_LOCAL);
  if (!module) return nullptr;
  using Factory = MessageBox* (*)();
  auto make = reinterpret_cast<Factory>(dlsym(module, "wizstartMakeQtMessageBox"));
  return make ? std::unique_ptr<MessageBox>(make()) : nullptr;
}

std::unique_ptr<MessageBox> platformMessageBox() {
  if (displayAvailable()) {
    if (auto qt = loadQtMessageBox()) return qt;
  }
  return std::make_unique<StderrMessageBox>();
}

}  // namespace wizstart
