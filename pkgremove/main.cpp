// main.cpp - pkgremove: removes the installed Norvane components.
#include <cstdio>
#include <string>
#include <vector>

#include "startup.h"

namespace {

// Messages on standard error; the dialog route is not available.
class ConsoleUi : public pkgremove::StartupUi {
 public:
  void ShowMessage(const std::string& text, const std::string& caption,
                   pkgremove::MessageIcon icon) override {
    console_.ShowMessage(text, caption, icon);
  }
  void RunComponentDialog(const pkgremove::RemovalContext&) override {
    std::fprintf(stderr,
                 "pkgremove: the component dialog is not available; name a script file or "
                 "use -n with -b and -d\n");
  }

 private:
  pkgremove::ConsoleMessages console_;
};

std::string baseName(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ConsoleUi ui;
  return pkgremove::RunUninstaller(baseName(argc > 0 ? argv[0] : "pkgremove"), args, ui);
}
