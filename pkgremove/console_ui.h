// console_ui.h - the user interface of a run without a display: messages
// on standard error, and no dialog (the run says how to remove without it).
#pragma once

#include "startup.h"

namespace pkgremove {

class ConsoleUi : public StartupUi {
 public:
  void ShowMessage(const std::string& text, const std::string& caption,
                   MessageIcon icon) override;
  int RunComponentDialog(const RemovalContext& ctx) override;
};

// True when a window can be shown: DISPLAY or WAYLAND_DISPLAY is set, or
// QT_QPA_PLATFORM names a platform that needs neither (offscreen, say).
bool DisplayAvailable();

}  // namespace pkgremove
