// trigserv_command.cpp - the trigger monitor's command building.
#include "trigserv_command.h"

#include <cstring>

#include "vzrecords.h"

// Turns a trigger message into the one command line that starts its application: the bytes become
// text, and the text is quoted as one shell word and placed between the application id and the
// environment data.
std::string buildTriggerCommandRecord(const char* data, std::size_t length,
                                      const char* queueManagerName) {
  std::string bytes(data, length);
  // structureId at 0, version at 4, applicationType at 168 (VZTMC2 layout).
  if (bytes.size() >= 4) bytes.replace(0, 4, "TMC ");
  if (bytes.size() >= 8) bytes.replace(4, 4, "   2");
  if (bytes.size() >= 172) bytes.replace(168, 4, "    ");
  std::string text(bytes.c_str());  // as text: up to the first NUL
  text.append(queueManagerName, strnlen(queueManagerName, vz::kNameLength));
  return text;
}

void trimTrailingBlanks(std::string& text) {
  std::size_t end = text.find_last_not_of(' ');
  // A text of nothing but blanks gives npos and becomes empty.
  text.erase(end == std::string::npos ? 0 : end + 1);
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: a'b gives 'a'\''b'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += '\'';
  return quoted;
}

bool buildStartCommand(const std::string& applicationId, const std::string& tmc2,
                       const std::string& environment, std::string& command) {
  std::string built = applicationId + " " + shellQuote(tmc2) + " " + environment;
  // The terminator needs a place too: 1691 characters fit, 1692 do not.
  if (built.size() >= kCommandBufferSize) return false;
  command = std::move(built);
  return true;
}
