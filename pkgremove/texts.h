// texts.h - the uninstaller's display texts: 21 per language, numbered
// base + 1 to base + 21, and the choice of the language from the product's
// registry key.
#pragma once

#include <string>

namespace pkgremove {

// Numbers of the texts within a language block.
enum TextId : int {
  kTextTitle = 1,              // dialog title; caption of the completion message
  kTextRemoved = 2,            // completion message (default)
  kTextProductName = 3,
  kTextStartFailed = 4,        // a removal program could not be started
  kTextRemovingComponent = 5,
  kTextPrompt = 6,             // dialog prompt
  kTextComponents = 7,
  kTextRemove = 8,             // Remove button
  kTextCancel = 9,             // Cancel button
  kTextRemoveType = 10,        // group box
  kTextExecutablesAndData = 11,
  kTextExecutablesOnly = 12,
  kTextRemoving = 13,          // dialog title during removal
  kTextComponentDetails = 14,
  kTextSubmitFailed = 15,
  kTextOpenKeyFailed = 16,
  kTextServerComponent = 17,   // display name that marks the server component
  kTextPleaseWait = 18,        // dialog title after the per-component steps
  kTextNotAdministrator = 19,  // start-up refusal
  kTextProductRunning = 20,    // start-up refusal
  kTextRestart = 21,           // completion message after a server or final removal
};
inline constexpr int kTextsPerLanguage = 21;

struct Language {
  const char* registryName;  // the "Language" value that selects it
  int base;                  // base of its text numbers
};
inline constexpr int kLanguageCount = 10;
inline constexpr int kEnglishBase = 5000;
extern const Language kLanguages[kLanguageCount];

// Base of the texts for a "Language" value, compared exactly (case counts);
// any other text gives English.
int LanguageBaseFor(const std::string& languageValue);
// Reads "Language" of the product key (52 bytes); English when the key or
// value is missing or unreadable.
int LanguageBase();

// Text number `id` (base + n) as UTF-8. A base without texts, or a number
// outside a block, gives the English text of the same n ("" when n is out of
// range).
std::string LoadText(int id);
inline std::string LoadText(int base, TextId n) { return LoadText(base + n); }

// True when a component's display name marks the server component: text 17
// in English or in the language of `base` (an installation may name the
// server in English whatever its language).
bool IsServerComponent(const std::string& name, int base);

}  // namespace pkgremove
