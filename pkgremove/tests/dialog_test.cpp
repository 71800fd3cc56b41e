// Tests of the component dialog on Qt Widgets, offscreen: the list shows the
// installed components, Remove runs the worker against the fixture product
// with every control disabled meanwhile, Cancel removes nothing, the
// registry failure, and every language's texts fitting their controls.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "component_dialog.h"
#include "product_fixture.h"
#include "qt_messages.h"
#include "texts.h"

using namespace pkgremove;
using pkgremove::testing::kServer;

namespace {

struct Shown {
  std::string text, caption;
  MessageIcon icon;
};

// Runs the dialog on the fixture product with the context's messages and the dialog's own going to
// one recorder. No real message box can then block a test, and the recorded count covers both
// sources.
class DialogTest : public pkgremove::testing::ProductTest {
 protected:
  void SetUp() override {
    ProductTest::SetUp();
    ctx_.report = &report_;
    ctx_.messages = &recorder_;
  }

  // Records message boxes instead of showing them.
  struct Recorder : MessageSink {
    std::vector<Shown> shown;
    void ShowMessage(const std::string& t, const std::string& c, MessageIcon i) override {
      shown.push_back({t, c, i});
    }
  } recorder_;
  Report report_;
  RemovalContext ctx_;

  // Clicks the row as a user would. A click adds the row to the selection without clearing the
  // others, and it moves the caret, so the order of calls decides which row has the focus. The
  // rectangle is in viewport coordinates, which is why the click goes to the viewport and not to
  // the list.
  static void Select(CComponentDlg& dlg, int row) {
    QListWidget* list = dlg.List();
    QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
  }
  static std::vector<std::string> Items(CComponentDlg& dlg) {
    std::vector<std::string> names;
    for (int i = 0; i < dlg.List()->count(); ++i)
      names.push_back(dlg.List()->item(i)->text().toStdString());
    return names;
  }
};

TEST_F(DialogTest, ListsTheInstalledComponents) {
  CComponentDlg dlg(ctx_, &recorder_);
  // Open loads the list and the texts without a modal loop, so the test keeps control and can send
  // clicks itself.
  ASSERT_TRUE(dlg.Open());
  dlg.show();
  EXPECT_EQ(Items(dlg), (std::vector<std::string>{kServer, "Norvane Client",
                                                  "Norvane Client Extras", "Norvane Tools"}));
  EXPECT_EQ(dlg.List()->item(0)->data(Qt::UserRole).toInt(), kComponentIcon);
  EXPECT_EQ(dlg.windowTitle().toStdString(), "Tarvex Norvane for Windows NT Uninstall");
  EXPECT_EQ(static_cast<QPushButton*>(dlg.Control(kIdRemove))->text(), "&Remove");
  EXPECT_TRUE(static_cast<QLabel*>(dlg.Control(kIdEmptyStatic))->text().isEmpty());
  EXPECT_FALSE(dlg.Control(kIdRemove)->isEnabled());
  for (int id : {kIdRemoveType, kIdExecutablesAndData, kIdExecutablesOnly})
    EXPECT_FALSE(dlg.Control(id)->isEnabled()) << id;
  EXPECT_TRUE(static_cast<QRadioButton*>(dlg.Control(kIdExecutablesOnly))->isChecked());
  // The window's size is that of the template, 326 by 215 dialog units, converted with the font
  // the dialog really uses. The expected pixels are computed, not fixed, because that font varies
  // between machines.
  EXPECT_EQ(dlg.size(), QSize(dlg.Units().X(326), dlg.Units().Y(215)));

  // The server selected with the caret on it: the remove type may be chosen.
  Select(dlg, 0);
  EXPECT_TRUE(dlg.Control(kIdRemove)->isEnabled());
  EXPECT_TRUE(dlg.Control(kIdExecutablesAndData)->isEnabled());
  Select(dlg, 2);  // caret moves away, the server stays selected
  EXPECT_FALSE(dlg.Control(kIdExecutablesAndData)->isEnabled());
  EXPECT_TRUE(dlg.Control(kIdRemove)->isEnabled());
}

TEST_F(DialogTest, RemoveRunsTheWorkerWithEverythingDisabled) {
  const std::string gate = root() + "/gate";
  setenv("VZ_DOUBLE_GATE", gate.c_str(), 1);
  CComponentDlg dlg(ctx_, &recorder_);
  ASSERT_TRUE(dlg.Open());
  dlg.show();
  Select(dlg, 1);
  Select(dlg, 3);
  // The click returns while the removal is still going on. The waits below run the event loop,
  // which is what lets the worker's title changes and the final close reach the dialog.
  QTest::mouseClick(static_cast<QPushButton*>(dlg.Control(kIdRemove)), Qt::LeftButton);

  // The worker waits in the first setup uninstaller (the tools, highest
  // index first).
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return dlg.windowTitle() == "Removing components... Norvane Tools"; }, 20000));
  EXPECT_TRUE(dlg.Busy());
  for (int id : {kIdRemove, kIdCancel, kIdList, kIdExecutablesAndData, kIdExecutablesOnly,
                 kIdRemoveType})
    EXPECT_FALSE(dlg.Control(id)->isEnabled()) << id;
  EXPECT_EQ(dlg.cursor().shape(), Qt::WaitCursor);
  // Escape and the window's close button end in reject() too, so ignoring it while busy covers
  // those ways out as well.
  dlg.reject();  // can't be cancelled
  EXPECT_TRUE(dlg.isVisible());

  // Creating the file opens the gate. The temporary stream is closed at the end of the statement,
  // so the byte is on its way before the wait begins.
  std::ofstream(gate).put('x');
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 20000));
  EXPECT_EQ(dlg.result(), CComponentDlg::kCompleted);
  EXPECT_FALSE(dlg.Busy());
  // The progress text must not outlive the run: the title returns to the normal one.
  EXPECT_EQ(dlg.windowTitle().toStdString(), LoadText(kEnglishBase, kTextTitle));
  ASSERT_EQ(recorder_.shown.size(), 1u);
  EXPECT_EQ(recorder_.shown[0].text, "The Norvane Components have been successfully removed");
  EXPECT_EQ(recorder_.shown[0].caption, "Tarvex Norvane for Windows NT Uninstall");
  EXPECT_EQ(recorder_.shown[0].icon, MessageIcon::Information);
  // The list is read again after the run, so the removed rows are gone and the unselected ones
  // remain.
  EXPECT_EQ(Items(dlg), (std::vector<std::string>{kServer, "Norvane Client Extras"}));
  // Rows 1 and 3 are cli.isu and tools.isu. The tools come first because the worker goes from the
  // highest index down, whatever the order of the clicks.
  EXPECT_EQ(DoubleCalls(), (std::vector<std::string>{"UNINST.EXE\tUNINST.EXE -a -ftools.isu",
                                                     "UNINST.EXE\tUNINST.EXE -a -fcli.isu"}));
  EXPECT_FALSE(ValueExists("SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components", "Norvane Tools"));
  // The server was not selected, so the product's own files must still be there.
  EXPECT_TRUE(Exists(install + "/bin/avzxcs2.dll"));
  // Left set, the variable would make the uninstallers started by later tests in this process wait
  // as well.
  unsetenv("VZ_DOUBLE_GATE");
}

TEST_F(DialogTest, RemovingEverythingWithDataEndsWithTheRestartText) {
  CComponentDlg dlg(ctx_, &recorder_);
  ASSERT_TRUE(dlg.Open());
  dlg.show();
  for (int row : {1, 2, 3, 0}) Select(dlg, row);  // the caret ends on the server
  // This button is enabled just because the server was clicked last; a click on a disabled one
  // would be ignored and the preset "executables only" would stay in force.
  QTest::mouseClick(static_cast<QRadioButton*>(dlg.Control(kIdExecutablesAndData)),
                    Qt::LeftButton);
  QTest::mouseClick(static_cast<QPushButton*>(dlg.Control(kIdRemove)), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 30000));
  ASSERT_EQ(recorder_.shown.size(), 1u);
  // Removing everything, the server included, ends with the restart text in place of the plain
  // success message of a partial removal.
  EXPECT_EQ(recorder_.shown[0].text, LoadText(kEnglishBase, kTextRestart));
  EXPECT_FALSE(KeyExists("SOFTWARE\\Tarvex\\Norvane"));
  EXPECT_FALSE(Exists(data));
  EXPECT_FALSE(Exists(install + "/bin"));
  ExpectForeignThingsStay();
}

// Selecting a row must have no effect by itself: after Cancel the registry, the files and the list
// are as before, no uninstaller was started and no message was shown.
TEST_F(DialogTest, CancelRemovesNothing) {
  CComponentDlg dlg(ctx_, &recorder_);
  ASSERT_TRUE(dlg.Open());
  dlg.show();
  Select(dlg, 0);
  QTest::mouseClick(static_cast<QPushButton*>(dlg.Control(kIdCancel)), Qt::LeftButton);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), CComponentDlg::kCancelled);
  EXPECT_TRUE(recorder_.shown.empty());
  EXPECT_TRUE(DoubleCalls().empty());
  EXPECT_EQ(Items(dlg).size(), 4u);
  EXPECT_TRUE(ValueExists("SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components", kServer));
  EXPECT_TRUE(Exists(install + "/bin/avzxcs2.dll"));
}

TEST_F(DialogTest, MissingComponentsKeyShowsTheRegistryMessageInEnglish) {
  WriteRegistry({{"Language", "\"Japanese\""}});
  ImportRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\"
                 "Components]\n");
  CComponentDlg dlg(ctx_, &recorder_);
  // Run must return without entering the modal loop, otherwise the test would hang here. Japanese
  // is set on purpose: text and caption are still the fixed English ones, and the caption differs
  // from the dialog's usual title.
  EXPECT_EQ(dlg.Run(), CComponentDlg::kNoComponentsKey);
  ASSERT_EQ(recorder_.shown.size(), 1u);
  EXPECT_EQ(recorder_.shown[0].text,
            "Failed to open Registry Key: SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components");
  EXPECT_EQ(recorder_.shown[0].caption, "Norvane - Windows NT - Uninstall");
  EXPECT_EQ(recorder_.shown[0].icon, MessageIcon::Stop);
}

// The preselection comes from Open, before the dialog is shown or clicked, and the buttons must
// already match it.
TEST_F(DialogTest, OneComponentIsSelectedAtOnce) {
  ImportRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\"
                 "Components]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\"
                 "Components]\n\"Norvane Client\"=\"cli.isu\"\n");
  CComponentDlg dlg(ctx_, &recorder_);
  ASSERT_TRUE(dlg.Open());
  EXPECT_TRUE(dlg.List()->item(0)->isSelected());
  EXPECT_TRUE(dlg.Control(kIdRemove)->isEnabled());
  EXPECT_FALSE(dlg.Control(kIdExecutablesAndData)->isEnabled());  // not the server
}

// Where a text needs more room than its control has, the name of the
// control and the two widths.
std::vector<std::string> CutTexts(CComponentDlg& dlg) {
  // Stays empty when everything fits, so the caller can compare it with an empty list and a
  // failure prints the names and sizes at fault. The figures are pixels, widths for some checks
  // and heights for others.
  std::vector<std::string> cut;
  QFontMetrics fm(dlg.font());
  auto check = [&](const char* what, int needed, int room) {
    if (needed > room)
      cut.push_back(std::string(what) + " needs " + std::to_string(needed) + " has " +
                    std::to_string(room));
  };
  for (int id : {kIdExecutablesAndData, kIdExecutablesOnly}) {
    auto* radio = static_cast<QRadioButton*>(dlg.Control(id));
    // The size hint includes the round indicator and its spacing, which the width of the text
    // alone would miss.
    check(radio->objectName().toUtf8().constData(), radio->sizeHint().width(), radio->width());
    // The glyphs themselves (not the font's line height) must not be cut.
    check(radio->objectName().toUtf8().constData(),
          fm.tightBoundingRect(radio->text().remove(QLatin1Char('&'))).height(), radio->height());
  }
  for (int id : {kIdRemove, kIdCancel}) {
    auto* button = static_cast<QPushButton*>(dlg.Control(id));
    QString text = button->text();
    // The "&" marks the shortcut letter and is not drawn, so it must not count towards the width.
    // text() returned a copy, so the button keeps its shortcut.
    text.remove(QLatin1Char('&'));
    check(button->objectName().toUtf8().constData(), fm.horizontalAdvance(text) + 8,
          button->width());
  }
  auto* group = static_cast<QGroupBox*>(dlg.Control(kIdRemoveType));
  // The title needs some room beside it for the frame, hence the 16 pixels on top of the text's
  // width.
  check("removeType", fm.horizontalAdvance(group->title().remove(QLatin1Char('&'))) + 16,
        group->width());
  auto* prompt = static_cast<QLabel*>(dlg.Control(kIdPrompt));
  // The prompt may run over several lines, so what counts is the height it needs at its given
  // width.
  check("prompt", prompt->heightForWidth(prompt->width()), prompt->height());
  return cut;
}

TEST_F(DialogTest, EveryLanguageFitsItsControls) {
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.registryName);
    // The language is read from the registry when a dialog opens, so it is written first and each
    // round builds a new dialog.
    WriteRegistry({{"Language", std::string("\"") + language.registryName + "\""}});
    CComponentDlg dlg(ctx_, &recorder_);
    ASSERT_TRUE(dlg.Open());
    dlg.show();
    // Without this check a fall-back to English would pass unnoticed, and the English texts would
    // be measured once per language.
    ASSERT_EQ(dlg.LanguageBaseInUse(), language.base);
    EXPECT_EQ(static_cast<QAbstractButton*>(dlg.Control(kIdCancel))->text().toStdString(),
              LoadText(language.base, kTextCancel));
    EXPECT_EQ(CutTexts(dlg), std::vector<std::string>{});
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Discovery of the tests runs this program too, without the test's
  // environment: the offscreen platform is the default here.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The platform is chosen when the application object is built, so the variable has to be set
  // before, and widgets need the object to exist before any test runs. It also takes Qt's own
  // options out of argc and argv before the test framework reads them.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
