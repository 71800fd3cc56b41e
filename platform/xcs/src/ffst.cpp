// ffst.cpp - first-failure reports: one readable file per report under
// <data>/errors/, and a line in the data directory's error log naming it.
//
// Everything that comes from the caller (text inserts, dump labels and
// areas) is read only after the kernel has said that it may be read, so a
// report about a broken state never breaks the process that writes it.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "common.h"
#include "xcs_internal.h"

namespace xcsi {
namespace {

// Limits each dumped area separately to 1 MiB (1048576 bytes), not the report as a whole.
constexpr std::int32_t kMaxDumpBytes = 1 << 20;
// Shared by all threads of the process, so two reports written at once get different numbers. It
// is incremented before use, so the first file number tried is 1.
std::atomic<unsigned> reportCounter{0};

// Builds one "name: value" line with the name padded to 18 columns, so "Probe" is followed by 13
// blanks before the colon. A name longer than 18 characters would be cut by the resize.
std::string field(const char* name, const std::string& value) {
  std::string line = name;
  line.resize(18, ' ');
  return line + ": " + value + "\n";
}

std::string number(std::int32_t v) {
  return std::to_string(v) + " (" + hex32(static_cast<std::uint32_t>(v)) + ")";
}

// Keeps three cases apart in the report: a null pointer, readable text in quotes, and a pointer
// that safeText could not read, shown by its address.
std::string quotedText(const char* text) {
  if (!text) return "(none)";
  bool ok = false;
  std::string t = safeText(text, 4096, &ok);
  if (ok) return "\"" + t + "\"";
  char where[64];
  std::snprintf(where, sizeof where, "(not readable at %p)", static_cast<const void*>(text));
  return where;
}

// Formats one area, giving its heading first so that even an area that cannot be dumped is still
// listed with its label, length and address.
std::string dumpSection(int index, const xcsDUMPPTR::Area& area) {
  bool labelOk = false;
  std::string label = area.label ? safeText(area.label, 256, &labelOk) : std::string("(no label)");
  if (area.label && !labelOk) label = "(label not readable)";
  char where[32];
  std::snprintf(where, sizeof where, "%p", area.address);
  std::string out = "\nDump " + std::to_string(index) + ": \"" + label + "\", " +
                    std::to_string(area.length) + " bytes at " + where + "\n";
  if (!area.address) return out + "(null address)\n";
  if (area.length <= 0) return out + "(no data)\n";
  // The length is known to be positive here, so the cast cannot wrap. Clamping before the readable
  // check means an area of 2 MiB needs only its first 1 MiB to be readable.
  std::size_t n = static_cast<std::size_t>(std::min(area.length, kMaxDumpBytes));
  if (!readable(area.address, n)) return out + "(not readable)\n";
  out += hexDump(area.address, n, "");
  if (area.length > kMaxDumpBytes) out += "(cut at " + std::to_string(kMaxDumpBytes) + " bytes)\n";
  return out;
}

std::string reportText(std::int32_t component, std::int32_t function, std::int32_t probe,
                       std::uint32_t errorCode, const MessageInserts& inserts,
                       const xcsDUMPPTR* dump, std::int32_t flags) {
  std::string message;
  if (!renderMessage(errorCode, kXcsPartLogLine, inserts, &message))
    message = messageId(errorCode) + ": (no text in the message catalogue)";
  // Unsigned arithmetic keeps an odd component or function number from overflowing a signed type.
  // Component 3 and function 5 give 3 * 1024 + 5 = 3077, printed as 0x0C05.
  auto id = (static_cast<std::uint32_t>(component) * 1024u + static_cast<std::uint32_t>(function)) &
            0x0FFFFFFFu;
  char idText[16];
  std::snprintf(idText, sizeof idText, "0x%04X", id);
  std::string path = programPath();
  std::string out =
      "Norvane first-failure report\n"
      "============================\n" +
      field("Date/time", localTimestamp(6, true)) +
      field("Program", programName() + (path.empty() ? "" : " (" + path + ")")) +
      field("Process", std::to_string(::getpid())) + field("Thread", std::to_string(threadId())) +
      field("Component", number(component)) + field("Function", number(function)) +
      field("Identifier", idText) + field("Probe", number(probe)) +
      field("Error code", hex32(errorCode) + " (" + messageId(errorCode) + ")") +
      field("Message", message) + field("Flags", hex32(static_cast<std::uint32_t>(flags))) +
      field("Integer insert 1", number(inserts.integerInsert1)) +
      field("Integer insert 2", number(inserts.integerInsert2)) +
      field("Text insert 1", quotedText(inserts.textInsert1)) +
      field("Text insert 2", quotedText(inserts.textInsert2)) +
      field("Text insert 3", quotedText(inserts.textInsert3));
  int count = 0;
  // The whole descriptor must be readable before its count is looked at. The count is then clamped
  // at both ends, since it limits the index into areas below.
  if (dump && readable(dump, sizeof *dump)) {
    count = dump->count;
    if (count < 0) count = 0;
    if (count > kXcsMaxDumpAreas) count = kXcsMaxDumpAreas;
  } else if (dump) {
    out += field("Dump areas", "(descriptor not readable)");
    // Clearing the pointer suppresses the second "Dump areas" line; count is still 0, so no area
    // is visited.
    dump = nullptr;
  }
  if (dump) out += field("Dump areas", std::to_string(count));
  for (int i = 0; i < count; ++i) out += dumpSection(i + 1, dump->areas[i]);
  return out;
}

// Creates the next free report file of this process; "" when none could be.
std::string createReportFile(int* fd) {
  std::string dir = dataDirectory() + "/errors";
  makeDirectories(dir);
  // A file left by an earlier process with the same id makes the exclusive create fail with
  // EEXIST, and the next number is tried. Another error ends the search at once, since a new
  // number would not cure it.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned n = ++reportCounter;
    std::string path = dir + "/AVZ" + std::to_string(::getpid()) + "." + std::to_string(n) + ".FDC";
    *fd = createDataFile(path, O_WRONLY);  // hex dumps of messages: the group's alone
    if (*fd >= 0) return path;
    if (errno != EEXIST) return "";
  }
  return "";
}

}  // namespace
}  // namespace xcsi

extern "C" {

// Fills one area of a descriptor; index counts from 1. Index 1 clears the whole descriptor, so it
// has to be set first: setting it later wipes the areas already stored.
std::int32_t xcsBuildDumpPtr(xcsDUMPPTR* descriptor, std::int32_t index, const char* label,
                             const void* address, std::int32_t length) {
  if (!descriptor || index < 1 || index > kXcsMaxDumpAreas) return kXcsBadParameter;
  if (xcsCheckPointer(descriptor, sizeof *descriptor, 2) != 0) return kXcsBadPointer;
  if (index == 1) {
    std::memset(descriptor, 0, sizeof *descriptor);
  } else if (descriptor->count < 0 || descriptor->count > kXcsMaxDumpAreas) {
    // A count out of range means the descriptor was not begun with index 1, so counting starts
    // again from zero.
    descriptor->count = 0;
  }
  // Only the pointers are stored, so label and memory must stay valid until xcsFFST has read them.
  descriptor->areas[index - 1] = {label, address, length};
  // The count is the highest index set. Setting 1 and then 3 gives a count of 3, and area 2 is
  // reported as "(no label)" with a null address.
  if (descriptor->count < index) descriptor->count = index;
  return 0;
}

// Builds the complete text in memory before it creates the file, then writes the file, and last
// adds the log line that names it.
std::int32_t xcsFFST(std::int32_t component, std::int32_t function, std::int32_t probe,
                     std::uint32_t errorCode, MessageInserts inserts, xcsDUMPPTR* dump,
                     std::int32_t flags, std::int32_t) {
  std::string text =
      xcsi::reportText(component, function, probe, errorCode, inserts, dump, flags);
  int fd = -1;
  std::string path = xcsi::createReportFile(&fd);
  if (path.empty()) return kXcsOutputFailed;
  bool ok = xcsi::writeAll(fd, text);
  // The close stands first in the expression so that it runs even after a failed write; either
  // failure makes the result kXcsOutputFailed.
  ok = ::close(fd) == 0 && ok;

  MessageInserts note{};
  note.integerInsert1 = component;
  note.integerInsert2 = function;
  std::string code = xcsi::hex32(errorCode);
  note.textInsert1 = path.c_str();
  note.textInsert2 = code.c_str();
  std::string line;
  if (xcsi::renderMessage(0x6184, kXcsPartLogLine, note, &line))
    xcsi::writeErrorLogEntry(xcsi::dataDirectory() + "/errors/AVZERROR.LOG", line);
  // The result speaks for the report file alone; a log entry that could not be rendered or written
  // does not change it.
  return ok ? 0 : kXcsOutputFailed;
}

}  // extern "C"
