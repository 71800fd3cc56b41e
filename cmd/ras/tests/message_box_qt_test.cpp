// The Qt side of wizstart's message box, on Qt's offscreen platform: the
// caption, the text, the exclamation icon, no owner window, one OK button.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "message_box.h"

namespace {

// The box as compiled into this test, and as wizstart gets it: from the
// module libwizstart_qt.so, loaded by name.
struct BoxSource {
  const char* name;
  std::unique_ptr<wizstart::MessageBox> (*make)();
};

class WizstartQtMessageBox : public ::testing::TestWithParam<BoxSource> {};

TEST_P(WizstartQtMessageBox, ShowsCaptionTextAndExclamationIcon) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "wizstart_qt_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  auto box = GetParam().make();
  ASSERT_NE(box, nullptr) << GetParam().name;
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool owned = true;
  int buttons = 0;
  bool seen = false;
  // Look at the box once it is up, then close it as a user would.
  std::function<void()> inspect = [&] {
    auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!shown) {
      QTimer::singleShot(10, inspect);
      return;
    }
    seen = true;
    title = shown->windowTitle();
    text = shown->text();
    icon = shown->icon();
    owned = shown->parentWidget() != nullptr;
    buttons = static_cast<int>(shown->buttons().size());
    shown->button(QMessageBox::Ok)->click();
  };
  QTimer::singleShot(0, inspect);
  box->show("Tarvex Norvane", "The Java program launcher java.exe could not be found.");
  EXPECT_TRUE(seen);
  EXPECT_EQ(title.toStdString(), "Tarvex Norvane");
  EXPECT_EQ(text.toStdString(), "The Java program launcher java.exe could not be found.");
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_FALSE(owned);
  EXPECT_EQ(buttons, 1);
}

INSTANTIATE_TEST_SUITE_P(Sources, WizstartQtMessageBox,
                         ::testing::Values(BoxSource{"compiled", wizstart::makeQtMessageBox},
                                           BoxSource{"module", wizstart::loadQtMessageBox}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
