// Tests of the component dialog's decisions without widgets: the list read
// from the registry, the selection rule and the worker's inputs.
#include "component_list.h"
#include "dialog_template.h"
#include "product_fixture.h"
#include "texts.h"

using namespace pkgremove;
using pkgremove::testing::kServer;
using pkgremove::testing::ProductTest;

namespace {

// Checks the dialog's decisions by loading a ComponentList from registry texts imported over the
// fixture's product, then asking it for names, slots, initial state and worker input. Most of the
// variants first delete the Components key, so that the list holds just what the test wrote. A
// separate test covers the conversion of dialog units to pixels.
TEST_F(ProductTest, ListReadFromTheComponentsKey) {
  // A value longer than 256 bytes is listed with its whole data.
  std::string longData(300, 'L');
  ImportRegistry("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\"
                 "Components]\n\"Norvane Long\"=\"" + longData + "\"\n");
  ComponentList list;
  ASSERT_TRUE(list.Load(kEnglishBase));
  EXPECT_EQ(list.Names(), (std::vector<std::string>{kServer, "Norvane Client",
                                                    "Norvane Client Extras", "Norvane Tools",
                                                    "Norvane Long"}));
  // There is one slot more than there are names: slot 0 belongs to the base component, which is
  // not listed, so entry i uses slot i + 1. "Norvane Long" is entry 4 and slot 5.
  EXPECT_EQ(list.Slots(), (std::vector<std::string>{"base.isu", "srv.isu", "cli.isu",
                                                    "extras.isu", "tools.isu", longData}));
  EXPECT_EQ(list.ServerEntry(), 0);
  EXPECT_TRUE(list.InitialSelection().empty());
  WorkerInput input = list.MakeWorkerInput(true, 7000);
  EXPECT_EQ(input.slots.back(), longData);
  EXPECT_TRUE(input.includeData);
  EXPECT_EQ(input.completionMessage, LoadText(7000, kTextRemoved));

  // In another language the server is known by its English name as well
  // as by its translated one; other languages' names are not the server's.
  struct Case {
    const char* name;
    int base;
    int serverEntry;
  } cases[] = {
      {kServer, 6000, 0},
      {"Serveur Norvane pour Windows NT", 6000, 0},
      {"Serveur Norvane pour Windows NT", kEnglishBase, -1},
      {"Serveur Norvane pour Windows NT", 7000, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.base));
    // The "[-...]" section deletes the key with its values before it is made again; otherwise the
    // fixture's own server value would still be found in each case.
    ImportRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\"
                   "Components]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\"
                   "Components]\n\"" + std::string(c.name) + "\"=\"srv.isu\"\n\"Norvane Client\"=\"cli.isu\"\n");
    // The same list object is loaded again in each round, so the result also depends on Load
    // replacing the earlier entries.
    ASSERT_TRUE(list.Load(c.base));
    EXPECT_EQ(list.ServerEntry(), c.serverEntry);
  }
}

TEST_F(ProductTest, ListWithoutServerBaseOrKey) {
  ImportRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\"
                 "Components]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\"
                 "Components]\n\"Norvane Client\"=\"cli.isu\"\n");
  ComponentList list;
  ASSERT_TRUE(list.Load(kEnglishBase));
  // Without a base component slot 0 stays as an empty text, which keeps entry 0 matched to slot 1.
  EXPECT_EQ(list.Slots(), (std::vector<std::string>{"", "cli.isu"}));
  // A single entry is selected from the start, unlike the longer list above, which starts with no
  // selection. The removal type stays off because this entry is not the server.
  EXPECT_EQ(list.InitialSelection(), std::vector<int>{0});
  EXPECT_TRUE(list.Initial().remove);
  EXPECT_FALSE(list.Initial().removeType);

  ImportRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\"
                 "Components]\n");
  // The key was deleted and not made again, so Load has to report failure rather than an empty
  // list.
  EXPECT_FALSE(list.Load(kEnglishBase));
  EXPECT_EQ(ComponentList::OpenFailureText(),
            "Failed to open Registry Key: SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components");
}

// Removal needs any selected entry; the choice of removal type also needs the server to be both
// selected and the entry with the focus.
TEST_F(ProductTest, SelectionRule) {
  ComponentList list;
  ASSERT_TRUE(list.Load(kEnglishBase));  // the server is entry 0
  struct Case {
    std::vector<int> selected;
    int focus;
    bool remove, removeType;
  } cases[] = {
      {{}, -1, false, false},
      {{}, 0, false, false},       // caret on the server, not selected
      {{0}, 0, true, true},
      {{0, 2}, 0, true, true},
      {{0, 2}, 2, true, false},    // server selected, caret elsewhere
      {{1}, 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.selected) + " focus " + std::to_string(c.focus));
    auto e = list.OnSelectionChange(c.selected, c.focus);
    EXPECT_EQ(e.remove, c.remove);
    EXPECT_EQ(e.removeType, c.removeType);
  }
}

TEST_F(ProductTest, OnlyTheServerInstalled) {
  ImportRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\"
                 "Components]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\"
                 "Components]\n\"" + std::string(kServer) + "\"=\"srv.isu\"\n");
  ComponentList list;
  ASSERT_TRUE(list.Load(kEnglishBase));
  // The only entry is selected at the start and is the server, so both controls are on without a
  // click.
  EXPECT_TRUE(list.Initial().remove);
  EXPECT_TRUE(list.Initial().removeType);
}

TEST(DialogUnitsTest, ConvertLikeThePlatform) {
  // An 8-point font of average width 6 and height 13.
  DialogUnits u = DialogUnits::FromFont(6 * 52 + 10, 13);
  // The text width is 322, or 6.19 for each of 52 characters; the extra 10 must not raise the base
  // to 7.
  EXPECT_EQ(u.baseX, 6);
  // Horizontal units are quarters of the base width and vertical ones eighths of the height,
  // rounded to the nearest pixel: 326 * 6 / 4 = 489, 215 * 13 / 8 = 349.375 gives 349, and 14 * 13
  // / 8 = 22.75 gives 23.
  EXPECT_EQ(u.X(326), 489);
  EXPECT_EQ(u.Y(215), 349);
  EXPECT_EQ(u.X(50), 75);
  EXPECT_EQ(u.Y(14), 23);
}

}  // namespace
