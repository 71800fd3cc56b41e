// messages.cpp - numbered messages: filling in inserts, the part selectors,
// display on the console and in error logs, and the product banner.
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "common.h"
#include "xcs_internal.h"

namespace xcsi {
namespace {

constexpr char kBanner[] = "Tarvex Norvane - (C) Copyright Tarvex 1993, 2000. All rights reserved.";
constexpr std::size_t kInsertLimit = 1024;

// Scans the pattern once, left to right, replacing four-character markers: <i1> and <i2> give an
// integer in decimal, <x1> and <x2> the same integers through hex32, <t1> to <t3> a text. With
// integerInsert1 = 7, "rc <i1>" becomes "rc 7". Insert text goes straight to the output and is not
// scanned again, so a marker inside an insert stays as it is.
std::string substitute(const char* pattern, const MessageInserts& in) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    // The tests run in order and stop at the terminator, so a '<' near the end of the pattern
    // never causes a read past it.
    if (p[0] == '<' && p[1] && p[2] && p[3] == '>') {
      char kind = p[1];
      char which = p[2];
      bool done = true;
      if ((kind == 'i' || kind == 'x') && (which == '1' || which == '2')) {
        std::int32_t v = which == '1' ? in.integerInsert1 : in.integerInsert2;
        if (kind == 'i')
          out += std::to_string(v);
        else
          out += hex32(static_cast<std::uint32_t>(v));
      } else if (kind == 't' && which >= '1' && which <= '3') {
        const char* t = which == '1' ? in.textInsert1 : which == '2' ? in.textInsert2 : in.textInsert3;
        out += safeText(t, kInsertLimit);
      } else {
        // An unknown marker such as <t4> is not an error: its '<' is copied below and the scan
        // goes on with the next character.
        done = false;
      }
      if (done) {
        // Three here and one from the loop's own step pass the four characters of the marker.
        p += 3;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

// Works on its own copy and swaps character for character, so the length stays the same and a CR
// LF pair becomes two blanks.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Copies text into a caller's buffer; the result code of the Get calls.
std::int32_t copyOut(const std::string& text, char* buffer, std::int32_t length) {
  if (!buffer || length < 1) return kXcsBadParameter;
  // Strictly less, because the terminator needs a byte too: with length 5, "abcd" fits whole,
  // while "abcde" is cut to "abcd" and reported as truncated.
  if (text.size() < static_cast<std::size_t>(length)) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
  }
  std::size_t n = static_cast<std::size_t>(length) - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return kXcsTextTruncated;
}

}  // namespace

// Gives false for an unknown number or an unknown part, and then leaves the text untouched.
bool renderMessage(std::uint32_t number, std::int32_t part, const MessageInserts& inserts,
                   std::string* text) {
  const CatalogueEntry* entry = findMessage(number);
  if (!entry) return false;
  switch (part) {
    case kXcsPartText:
      *text = substitute(entry->text, inserts);
      return true;
    case kXcsPartNumbered:
      *text = messageId(number) + ": " + substitute(entry->text, inserts) + "\n";
      return true;
    case kXcsPartLogLine:
      *text = messageId(number) + ": " + oneLine(substitute(entry->text, inserts));
      return true;
    // A catalogue entry without a status text falls back to its ordinary text.
    case kXcsPartStatus:
      *text = oneLine(substitute(entry->status ? entry->status : entry->text, inserts));
      return true;
    default:
      return false;
  }
}

// The rotated file's name swaps the last four characters of the path for .OLD, so the path has to
// end in a three-letter extension.
bool writeErrorLogEntry(const std::string& logPath, const std::string& line) {
  std::string entry =
      "-------------------------------------------------------------------------------\n" +
      localTimestamp(3, true) + "  Process " + std::to_string(::getpid()) + " (" +
      programName() + ")\n" + line + "\n";
  return appendLocked(logPath, entry, kErrorLogRotateBytes,
                      logPath.substr(0, logPath.size() - 4) + ".OLD");
}

}  // namespace xcsi

extern "C" {

std::int32_t xcsGetMessage(std::uint32_t number, std::int32_t part, MessageInserts inserts,
                           char* buffer, std::int32_t bufferLength, std::int32_t, std::int32_t) {
  if (!buffer || bufferLength < 1) return kXcsBadParameter;
  buffer[0] = '\0';
  // Checked here because renderMessage answers false both for a bad part and for an unknown
  // number, and callers get different codes for the two.
  if (part != kXcsPartText && part != kXcsPartNumbered && part != kXcsPartLogLine &&
      part != kXcsPartStatus)
    return kXcsBadParameter;
  std::string text;
  if (!xcsi::renderMessage(number, part, inserts, &text)) return kXcsMessageNotFound;
  return xcsi::copyOut(text, buffer, bufferLength);
}

std::int32_t xcsDisplayMessageForSubpool(xcsHSUBPOOL subpool, std::uint32_t number,
                                         MessageInserts inserts, std::uint32_t outputOptions) {
  // With the number known to exist, the results of the renderMessage calls below need no check.
  if (!xcsi::findMessage(number)) return kXcsMessageNotFound;
  std::uint32_t targets = outputOptions & (kXcsOutConsole | kXcsOutLog | kXcsOutLogContinue);
  if (targets == 0) targets = kXcsOutLog;
  bool ok = true;
  if (targets & kXcsOutConsole) {
    std::string text;
    xcsi::renderMessage(number, kXcsPartNumbered, inserts, &text);
    // The earlier result stands last in the condition, so one failed target does not keep the next
    // from being written.
    ok = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 && ok;
  }
  if (targets & (kXcsOutLog | kXcsOutLogContinue)) {
    std::string line;
    xcsi::renderMessage(number, kXcsPartLogLine, inserts, &line);
    std::string log = xcsi::errorLogPath(subpool);
    // When both log options are set, the full entry with its header wins and no continuation line
    // is written.
    if (targets & kXcsOutLog)
      ok = xcsi::writeErrorLogEntry(log, line) && ok;
    else
      ok = xcsi::appendLocked(log, "  " + line + "\n") && ok;
  }
  return ok ? 0 : kXcsOutputFailed;
}

void xcsDisplayCopyright(void) {
  std::fputs(xcsi::kBanner, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

std::int32_t xcsGetCopyright(char* buffer, std::int32_t length) {
  return xcsi::copyOut(xcsi::kBanner, buffer, length);
}

}  // extern "C"
