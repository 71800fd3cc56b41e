// libFuzzer target for what the trigger monitor makes of a trigger message:
// the VZTMC2 text and the command line handed to the shell.
//
// The input is the message as got (any length). When it passes the monitor's
// own checks (length 684, "TM  ", version 1) the application id and the
// environment data are read as the monitor reads them. Whatever the bytes,
// the VZTMC2 text must come back unchanged from its shell quoting (one word,
// nothing interpreted), and a command is built only when it fits the buffer.
//
// Build (clang only):  cmake -S . -B build-fuzz -G Ninja -DVZ_FUZZ=ON \
//                        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//                      cmake --build build-fuzz --target fuzz_trigger
// Run:                 build-fuzz/bin/fuzz_trigger -max_total_time=300 corpus/
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trigserv_command.h"
#include "vzrecords.h"

namespace {

// Reads one single-quoted shell word as the shell would: 'text' pieces and
// \' between them. False when the word is not of that form.
bool unquote(const std::string& word, std::string* out) {
  out->clear();
  std::size_t i = 0;
  while (i < word.size()) {
    if (word[i] == '\'') {
      std::size_t end = word.find('\'', i + 1);
      if (end == std::string::npos) return false;
      out->append(word, i + 1, end - i - 1);
      i = end + 1;
    } else if (word[i] == '\\' && i + 1 < word.size() && word[i + 1] == '\'') {
      out->push_back('\'');
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so the sanitizer sees any read past the end.
  std::vector<char> bytes(data, data + size);
  char qmName[vz::kNameLength];
  std::memset(qmName, 0, sizeof qmName);
  std::memcpy(qmName, "QM.FUZZ", 7);

  std::string tmc2 = buildTriggerCommandRecord(bytes.data(), bytes.size(), qmName);
  if (tmc2.find('\0') != std::string::npos) std::abort();
  std::string back;
  if (!unquote(shellQuote(tmc2), &back) || back != tmc2) std::abort();

  std::string applicationId, environment;
  if (size == sizeof(vz::TriggerMessage)) {
    vz::TriggerMessage trigger;
    std::memcpy(&trigger, bytes.data(), sizeof trigger);
    if (std::memcmp(trigger.structureId, "TM  ", 4) == 0 && trigger.version == 1) {
      applicationId.assign(trigger.applicationId,
                           strnlen(trigger.applicationId, sizeof trigger.applicationId));
      environment.assign(trigger.environmentData,
                         strnlen(trigger.environmentData, sizeof trigger.environmentData));
      trimTrailingBlanks(applicationId);
      trimTrailingBlanks(environment);
      if (!applicationId.empty() && applicationId.back() == ' ') std::abort();
    }
  }
  std::string command = "unchanged";
  bool built = buildStartCommand(applicationId, tmc2, environment, command);
  if (built != (command != "unchanged" && command.size() < kCommandBufferSize)) std::abort();
  if (built && command.compare(0, applicationId.size() + 1, applicationId + " ") != 0) std::abort();
  return 0;
}
