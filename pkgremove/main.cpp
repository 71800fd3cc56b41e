// main.cpp - pkgremove: removes the installed Norvane components.
//
// With a display the messages are message boxes and the dialog route shows
// the component dialog; without one, messages go to standard error and the
// dialog route says how to remove without it.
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
#endif
  pkgremove::ConsoleUi ui;
  return pkgremove::RunUninstaller(name, args, ui);
}
