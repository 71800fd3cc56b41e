// main.cpp - pkgremove: removes the installed Norvane components.
//
// With a display the messages are message boxes and the dialog route shows
// the component dialog; without one, messages go to standard error and the
// dialog route says how to remove without it.
//
// The program is built twice from this file: pkgremove itself, without Qt,
// and pkgremove-dialog, with the dialog, installed apart (the suite's
// private directory, a package of its own) so that a server without a
// display needs no graphical libraries. With a display, pkgremove hands its
// whole command line over to pkgremove-dialog when that is installed, and
// otherwise goes on on the console.
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console_ui.h"
#include "startup.h"

#ifdef PKGREMOVE_WITH_QT
#include <QApplication>

#include "component_dialog.h"
#include "qt_messages.h"

namespace {

class QtUi : public pkgremove::StartupUi {
 public:
  void ShowMessage(const std::string& text, const std::string& caption,
                   pkgremove::MessageIcon icon) override {
    messages_.ShowMessage(text, caption, icon);
  }
  int RunComponentDialog(const pkgremove::RemovalContext& ctx) override {
    pkgremove::CComponentDlg dialog(ctx, &messages_);
    messages_.SetParent(&dialog);
    dialog.Run();
    messages_.SetParent(nullptr);
    return 0;
  }

 private:
  pkgremove::QtMessages messages_;
};

}  // namespace
#endif

namespace {

#ifndef PKGREMOVE_WITH_QT
// pkgremove-dialog beside this program (a build tree) or in the private
// directory of an installation; empty when neither has it.
std::string dialogProgram() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/') + 1);
  for (const std::string& candidate :
       {dir + "pkgremove-dialog", dir + PKGREMOVE_PRIVATE_DIR "/pkgremove-dialog"}) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}
#endif

std::string baseName(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string name = baseName(argc > 0 ? argv[0] : "pkgremove");
#ifdef PKGREMOVE_WITH_QT
  if (pkgremove::DisplayAvailable()) {
    QApplication app(argc, argv);
    QtUi ui;
    return pkgremove::RunUninstaller(name, args, ui);
  }
#else
  if (pkgremove::DisplayAvailable()) {
    std::string dialog = dialogProgram();
    // The same arguments, and the same name in argv[0] (the name decides
    // between the uninstaller's forms); on a failed exec, the console.
    if (!dialog.empty()) execv(dialog.c_str(), argv);
  }
#endif
  pkgremove::ConsoleUi ui;
  return pkgremove::RunUninstaller(name, args, ui);
}
