// xcs.h - the common-services library (libAVZXCS2): process set-up, numbered
// messages, first-failure reports, memory, option parsing, trace and time.
//
// Results: 0 is success, anything else an error code of the form 0x2000nnnn
// or 0x4000nnnn. Message numbers are 32-bit; only the low 16 bits name the
// catalogue entry and are shown, as AVZ and four hexadecimal digits.
//
// State: the platform root is $VZ_ROOT (default /var/lib/norvane). The data
// directory ("WorkPath") is <root>/data unless the registry names another.
// First-failure reports go to <data>/errors/, the general error log is
// <data>/errors/AVZERROR.LOG, trace files and the shared trace switches live
// in <data>/trace/.
//
// Threads: every call may be made from any thread. Trace writes are
// serialised per process; the trace switches are shared by every process.
#pragma once

#include <cstddef>
#include <cstdint>

// 16-byte subpool handle, passed by value.
struct xcsHSUBPOOL {
  unsigned char bytes[16];
};

// Inserts of a numbered message (24 bytes in the 32-bit layout; the three text
// pointers are native here). Callers zero it (MessageInserts inserts{}), then
// set what the message needs; a zero structure id is accepted as "XMSA".
struct MessageInserts {
  char structureId[4];
  std::int32_t integerInsert1;
  std::int32_t integerInsert2;
  const char* textInsert1;
  const char* textInsert2;
  const char* textInsert3;
};

// Dump areas of a first-failure report, built with xcsBuildDumpPtr.
inline constexpr int kXcsMaxDumpAreas = 8;
struct xcsDUMPPTR {
  struct Area {
    const char* label;
    const void* address;
    std::int32_t length;
  } areas[kXcsMaxDumpAreas];
  std::int32_t count;
};

extern "C" {

// Ready-made subpool handles, exported as data.
extern const xcsHSUBPOOL xcsIC_NULL_SUBPOOL;
extern const xcsHSUBPOOL xcsIC_MINI_SUBPOOL;

// ---- Start and end -------------------------------------------------------
// kind 0x30 (programs) or 0x10 (mail link). subpool may be null.
std::int32_t xcsInitialize(std::int32_t kind, std::int32_t reserved1, void* workArea,
                           std::int32_t reserved2, xcsHSUBPOOL* subpool);
std::int32_t xcsTerminate(xcsHSUBPOOL subpool, std::int32_t flags);

// ---- Messages ------------------------------------------------------------
// Part selectors (what the text holds is documented where they are defined,
// in platform/xcs/xcs_messages.h).
inline constexpr std::int32_t kXcsPartText = 2;
inline constexpr std::int32_t kXcsPartNumbered = 3;
inline constexpr std::int32_t kXcsPartLogLine = 6;
inline constexpr std::int32_t kXcsPartStatus = 7;

// Fills buffer with the NUL-terminated text; 0 on success.
std::int32_t xcsGetMessage(std::uint32_t number, std::int32_t part, MessageInserts inserts,
                           char* buffer, std::int32_t bufferLength, std::int32_t reserved1,
                           std::int32_t reserved2);
// Writes the message to the console and/or a log as the output options say.
std::int32_t xcsDisplayMessageForSubpool(xcsHSUBPOOL subpool, std::uint32_t number,
                                         MessageInserts inserts, std::uint32_t outputOptions);
void xcsDisplayCopyright(void);
std::int32_t xcsGetCopyright(char* buffer, std::int32_t length);

// ---- First-failure reports -------------------------------------------------
std::int32_t xcsBuildDumpPtr(xcsDUMPPTR* descriptor, std::int32_t index, const char* label,
                             const void* address, std::int32_t length);
// Writes one report file under <data>/errors/ and returns; the caller goes on.
std::int32_t xcsFFST(std::int32_t component, std::int32_t function, std::int32_t probe,
                     std::uint32_t errorCode, MessageInserts inserts, xcsDUMPPTR* dump,
                     std::int32_t flags, std::int32_t reserved);

// ---- Memory --------------------------------------------------------------
// *pointer is null on failure.
std::int32_t xcsGetMem(std::int32_t component, std::int32_t tag, std::size_t size,
                       std::int32_t flags, void** pointer);
std::int32_t xcsReallocMem(std::int32_t component, std::int32_t tag, std::size_t size,
                           std::int32_t flags, void** pointer);
std::int32_t xcsFreeMem(std::int32_t component, void* pointer);

// ---- Options -------------------------------------------------------------
// POSIX getopt over the option string ("q:m:"); returns the option letter,
// '?' for an unknown option or a missing value, -1 at the end.
int xugGetOpt(int argc, char* const argv[], const char* optionString);
extern char* xugoptarg;
extern int xugoptind;

// ---- Trace ---------------------------------------------------------------
// Identifiers are component * 1024 + function; entries pass them with the
// top four bits set (0xF0002401 enters 0x2401).
void xtr_FNC_entry(std::uint32_t identifier, std::int32_t reserved);
void xtr_FNC_retcode(std::uint32_t identifier, std::int32_t result);
void xtr_CEI_entry(std::uint32_t identifier, std::int32_t reserved);
void xtr_CEI_retcode(std::uint32_t identifier, std::int32_t result);
void xtr_text(const char* text);
void xtr_data(std::int32_t component, std::int32_t function, const void* address,
              std::int32_t length);
// kind 0x12C received bytes, 0x12D sent bytes.
void xtr_comm(std::int32_t kind, const void* address, std::int32_t length);
// printf-style format with one text value.
void xtr_parms(const char* format, const char* value);

// ---- Time ----------------------------------------------------------------
// date "YYYYMMDD", time "HHMMSSTH" (hundredths), no terminators written.
void xcsQueryPutDateTime(char* date8, char* time8);
void xcsSleep(std::int32_t interval);

// ---- Pointer check -------------------------------------------------------
// mode 1 read, 2 write. 0 when [address, address+length) is mapped with the
// needed protection.
std::int32_t xcsCheckPointer(const void* address, std::size_t length, std::int32_t mode);

}  // extern "C"

// The trace switches. They are references into a mapping under
// <data>/trace/, so a program that writes them changes tracing for every
// process on the machine.
extern std::int32_t& xtrTraceIsOn;
extern std::int32_t& xtrTraceFlags;
extern std::int32_t& xtrTraceMaxFileSize;
