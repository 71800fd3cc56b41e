// message_box.h - how wizstart shows a message: one seam with two sides.
//
// On a machine with a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM
// set and not empty) and the Qt module installed, a modal message box with
// the caption and the exclamation icon, no owner window; otherwise the same
// caption and text as one line on standard error. Tests use either side, or
// a recorder of their own.
#pragma once

#include <memory>
#include <string>

namespace wizstart {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Shows `text` under `caption` and returns when the user has closed it.
  virtual void show(const std::string& caption, const std::string& text) = 0;
};

// "<caption>: <text>" and a line end on standard error.
class StderrMessageBox : public MessageBox {
 public:
  void show(const std::string& caption, const std::string& text) override;
};

// The Qt side (message_box_qt.cpp, built into libwizstart_qt.so only).
std::unique_ptr<MessageBox> makeQtMessageBox();

// The Qt side from libwizstart_qt.so, or null when the module is not
// installed (or cannot be loaded).
std::unique_ptr<MessageBox> loadQtMessageBox();

// True when the environment names a display.
bool displayAvailable();

// The Qt side when a display is available and its module is installed, else
// the standard-error side.
std::unique_ptr<MessageBox> platformMessageBox();

}  // namespace wizstart
