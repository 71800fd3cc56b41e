// dialog_template.h - the component dialog's template in dialog units and
// their conversion to pixels.
//
// A horizontal dialog unit is a quarter of the font's average character
// width, a vertical one an eighth of its height; the average width is the
// width of the 52 letters A-Z and a-z over 26, plus one, halved (rounded as
// the original platform does).
#pragma once

#include "texts.h"

namespace pkgremove {

enum class ControlKind { Picture, Static, SunkenStatic, List, GroupBox, Radio, Line, Button };

struct ControlTemplate {
  int id;              // -1: no id
  const char* name;    // object name of the widget
  ControlKind kind;
  int x, y, width, height;  // dialog units
  int text;            // text number, 0: none
};

inline constexpr int kDialogWidth = 326;
inline constexpr int kDialogHeight = 215;
inline constexpr char kDialogFontFamily[] = "MS Sans Serif";
inline constexpr int kDialogFontPoints = 8;

inline constexpr int kIdPicture = 130;
inline constexpr int kIdPrompt = 1010;
inline constexpr int kIdEmptyStatic = 1013;
inline constexpr int kIdList = 1000;
inline constexpr int kIdRemoveType = 1005;
inline constexpr int kIdExecutablesAndData = 1006;
inline constexpr int kIdExecutablesOnly = 1007;
inline constexpr int kIdRemove = 1004;
inline constexpr int kIdCancel = 2;

inline constexpr ControlTemplate kDialogControls[] = {
    {kIdPicture, "picture", ControlKind::Picture, 11, 10, 91, 163, 0},
    {kIdPrompt, "prompt", ControlKind::SunkenStatic, 112, 11, 206, 31, kTextPrompt},
    {kIdEmptyStatic, "details", ControlKind::Static, 111, 48, 100, 8, 0},
    {kIdList, "components", ControlKind::List, 111, 56, 208, 67, 0},
    {kIdRemoveType, "removeType", ControlKind::GroupBox, 111, 130, 208, 43, kTextRemoveType},
    {kIdExecutablesAndData, "executablesAndData", ControlKind::Radio, 117, 142, 193, 10,
     kTextExecutablesAndData},
    {kIdExecutablesOnly, "executablesOnly", ControlKind::Radio, 117, 155, 198, 10,
     kTextExecutablesOnly},
    {-1, "line", ControlKind::Line, 10, 186, 308, 1, 0},
    {kIdRemove, "remove", ControlKind::Button, 202, 195, 50, 14, kTextRemove},
    {kIdCancel, "cancel", ControlKind::Button, 268, 195, 50, 14, kTextCancel},
};

struct DialogUnits {
  int baseX;  // average character width in pixels
  int baseY;  // character height in pixels

  // widthOfAlphabet: pixel width of "A...Za...z".
  static DialogUnits FromFont(int widthOfAlphabet, int height) {
    return {(widthOfAlphabet / 26 + 1) / 2, height};
  }
  int X(int units) const { return (units * baseX + 2) / 4; }
  int Y(int units) const { return (units * baseY + 4) / 8; }
};

}  // namespace pkgremove
