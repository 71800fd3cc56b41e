// common.h - helpers shared inside the common-services stand-in: paths,
// times, reading caller memory without trusting it, hexadecimal dumps, and
// appending to a log file shared by several processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xcs.h"

namespace xcsi {

// ---- Memory the caller handed us -------------------------------------------
// True when every byte of [address, address+length) may be read now.
bool readable(const void* address, std::size_t length);
// The NUL-terminated text at `text`, at most `limit` characters, read only as
// far as the memory is readable. *ok (when given) says whether the text was
// null or unreadable.
std::string safeText(const char* text, std::size_t limit = 4096, bool* ok = nullptr);

// ---- Files -------------------------------------------------------------
// Creates a directory and its parents. What is made below the platform root
// or the data directory belongs to the product's group, whatever the
// umask: the data directory 2775, the folders in it (errors, trace, ipc...)
// 2770, as first-failure reports, logs and traces hold message bytes;
// anything else 0755.
bool makeDirectories(const std::string& path);
// Creates (O_CREAT | O_EXCL) a file of the product's data: mode 0660 in the
// product's group. The descriptor, or -1 with errno set.
int createDataFile(const std::string& path, int flags);
// Appends `text` to the file under an exclusive lock of it, creating the file
// and its directory. When the file has passed `rotateAt` bytes it is first
// renamed to `rotatedPath` (if that is not empty). True when all was written.
bool appendLocked(const std::string& path, std::string_view text, std::uint64_t rotateAt = 0,
                  const std::string& rotatedPath = "");
// Writes all of `text` to a descriptor (retrying short writes).
bool writeAll(int fd, std::string_view text);

// ---- Times and names ---------------------------------------------------
// Local time "YYYY-MM-DD HH:MM:SS.ffffff" with `fractionDigits` digits
// (0 to 6) after the seconds, and the zone offset when `withZone` is set.
std::string localTimestamp(int fractionDigits, bool withZone);
// This program's short name ("trigserv").
std::string programName();
// Full path of this program's executable, or "" when unknown.
std::string programPath();
long threadId();

// ---- Formatting --------------------------------------------------------
std::string hex32(std::uint32_t value);      // "0x0000ABCD"
std::string messageId(std::uint32_t number);  // "AVZ8601" (low 16 bits, lower-case hex)
// Hexadecimal and character dump: lines of 16 bytes, each
// "<prefix>00000010  41424344 45464748 ...  |ABCDEFGH...|\n".
// The caller has checked that the memory is readable.
std::string hexDump(const void* address, std::size_t length, const std::string& prefix);

// ---- Messages (messages.cpp) ---------------------------------------------
// The text of a message for a part selector, inserts filled in; false when
// the number is not in the catalogue or the part is not one of 2, 3, 6, 7.
bool renderMessage(std::uint32_t number, std::int32_t part, const MessageInserts& inserts,
                   std::string* text);
// Adds a new entry (header line and the part-6 line) to an error log.
bool writeErrorLogEntry(const std::string& logPath, const std::string& line);

// ---- Catalogue (catalogue.cpp) -------------------------------------------
struct CatalogueEntry {
  std::uint16_t number;
  const char* text;    // with <i1> <i2> <x1> <x2> <t1> <t2> <t3> for the inserts
  const char* status;  // short status form, or null
};
// The entry for the low 16 bits of a number, or null.
const CatalogueEntry* findMessage(std::uint32_t number);
// Every entry, in ascending order of number.
const CatalogueEntry* catalogueBegin();
const CatalogueEntry* catalogueEnd();

// The size from which logs are renamed and begun again.
inline constexpr std::uint64_t kErrorLogRotateBytes = 4u * 1024 * 1024;

}  // namespace xcsi
