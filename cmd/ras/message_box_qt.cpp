// message_box_qt.cpp - the Qt side of the message box: a modal box with the
// warning (exclamation) icon and an OK button, no owner window. The
// application object is made on first use when the program has none.
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "message_box.h"

namespace wizstart {
namespace {

class QtMessageBox : public MessageBox {
 public:
  void show(const std::string& caption, const std::string& text) override {
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "wizstart";
      static char* argv[] = {name, nullptr};
      static QApplication* app = new QApplication(argc, argv);  // lives until exit
      (void)app;
    }
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.setObjectName("wizstartMessageBox");
    box.exec();
  }
};

}  // namespace

std::unique_ptr<MessageBox> makeQtMessageBox() { return std::make_unique<QtMessageBox>(); }

}  // namespace wizstart

// The module's one export, looked up by loadQtMessageBox(); the caller owns
// the box.
extern "C" __attribute__((visibility("default"))) wizstart::MessageBox* wizstartMakeQtMessageBox() {
  return wizstart::makeQtMessageBox().release();
}
