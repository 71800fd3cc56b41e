// qt_messages.cpp - message boxes through QMessageBox.
#include "qt_messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <mutex>

namespace pkgremove {

namespace {
// Shows a message through the installed handler or, without one, a real message box. Either way
// the work runs on the application's thread, and the caller waits for it.
std::mutex handlerMutex;
QtMessages::Handler& handler() {
  static QtMessages::Handler h;
  return h;
}
}  // namespace

void QtMessages::SetHandler(Handler h) {
  std::lock_guard lock(handlerMutex);
  handler() = std::move(h);
}

void QtMessages::ShowMessage(const std::string& text, const std::string& caption,
                             MessageIcon icon) {
  auto show = [this, text, caption, icon] {
    Handler h;
    {
      // The handler is copied under the lock and called after its release, so a handler may itself
      // call SetHandler without deadlock.
      std::lock_guard lock(handlerMutex);
      h = handler();
    }
    if (h) return h(text, caption, icon);
    QMessageBox box(icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::Information,
                    QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, parent_);
    box.exec();
  };
  // A blocking queued call to the caller's own thread would deadlock, hence the direct call.
  if (QThread::currentThread() == qApp->thread()) {
    show();
  } else {
    QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
  }
}

}  // namespace pkgremove
