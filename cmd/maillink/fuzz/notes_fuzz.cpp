// Fuzz target: the file of reply notes as a link reads it after a restart (it
// may be damaged). The notes read must be written back as a text that reads
// as the same notes.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"

using namespace maillink;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  fuzzSetUp();
  std::vector<ReplyNote> notes;
  ParseReplyNotes(reinterpret_cast<const char*>(data), size, &notes);
  if (notes.size() > size / 68) __builtin_trap();
  std::string text = FormatReplyNotes(notes);
  std::vector<ReplyNote> again;
  ParseReplyNotes(text.data(), text.size(), &again);
  if (again.size() != notes.size()) __builtin_trap();
  for (std::size_t i = 0; i < notes.size(); ++i)
    if (std::memcmp(again[i].id, notes[i].id, 24) != 0 || again[i].kind != notes[i].kind ||
        again[i].value != notes[i].value)
      __builtin_trap();
  return 0;
}
