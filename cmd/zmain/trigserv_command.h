// trigserv_command.h - building what the trigger monitor hands to the shell.
//
// Pure functions, kept apart from the monitor's queue handling so that the
// quoting can be tested on its own.
#pragma once

#include <cstddef>
#include <string>

// Feedback codes of a trigger message that was not acted on.
inline constexpr int kFeedbackStartFailed = 265;  // the command failed or was refused
inline constexpr int kFeedbackNotValid = 266;     // wrong length, structure id or version
inline constexpr int kFeedbackNotSupported = 267; // application type not startable

// Room for one command, terminator included.
inline constexpr std::size_t kCommandBufferSize = 1692;

// The VZTMC2 text of a trigger message: the got bytes with the structure id
// "TMC ", the version "   2" and the application type as four blanks, read
// as text up to the first NUL, followed by at most 48 characters of the queue
// manager name (up to its first NUL). The buffer itself is left as it is, so a
// trigger message that is later dead-lettered goes out unchanged.
std::string buildTriggerCommandRecord(const char* data, std::size_t length,
                                      const char* queueManagerName);

// Removes trailing blanks.
void trimTrailingBlanks(std::string& text);

// Quotes text as one shell word: every byte kept, nothing interpreted.
std::string shellQuote(const std::string& text);

// The command: application id, the quoted VZTMC2 text, the environment data.
// False (and no command) when it would not fit the command buffer.
bool buildStartCommand(const std::string& applicationId, const std::string& tmc2,
                       const std::string& environment, std::string& command);
