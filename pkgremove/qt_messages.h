// qt_messages.h - message boxes on Qt Widgets, and the one seam through
// which every message box of the program goes, so tests can answer them.
#pragma once

#include <functional>
#include <string>

#include "messages.h"

class QWidget;

namespace pkgremove {

// Shows a message box (modal, on the application's thread; a call from
// another thread waits there until it is closed).
class QtMessages : public MessageSink {
 public:
  void ShowMessage(const std::string& text, const std::string& caption,
                   MessageIcon icon) override;
  // The window the boxes belong to (null: none).
  void SetParent(QWidget* parent) { parent_ = parent; }

  // Replaces how boxes are shown (tests record them instead); an empty
  // function restores real message boxes.
  using Handler = std::function<void(const std::string& text, const std::string& caption,
                                     MessageIcon icon)>;
  static void SetHandler(Handler handler);

 private:
  QWidget* parent_ = nullptr;
};

}  // namespace pkgremove
