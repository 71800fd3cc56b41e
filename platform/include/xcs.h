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
// Threads: every call may be made from any thread, except xugGetOpt, which
// keeps its position in process-wide data as POSIX getopt does. Trace writes
// are serialised per process; the trace switches are shared by every process.
//
// No call of this library ends the process or lets a bad pointer that a caller
// passes in (text inserts, dump areas, trace data) crash it: such memory is
// checked before it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include "vzreason.h"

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

// Result codes of the calls below (besides 0). Each has a catalogue text, so
// it can be shown as a numbered message too.
inline constexpr std::int32_t kXcsProgramNotFound = 0x20006025;  // no such program to start
inline constexpr std::int32_t kXcsProgramNotStarted = 0x20006026;  // found, but could not start
inline constexpr std::int32_t kXcsNoStorage = 0x20006037;        // storage not available
inline constexpr std::int32_t kXcsMessageNotFound = 0x20006040;  // number not in the catalogue
inline constexpr std::int32_t kXcsTextTruncated = 0x20006041;    // buffer too short: text cut
inline constexpr std::int32_t kXcsBadParameter = 0x20006042;     // null buffer, bad selector...
inline constexpr std::int32_t kXcsOutputFailed = 0x20006043;     // a log or report not written
inline constexpr std::int32_t kXcsBadPointer = 0x20006044;       // memory not usable as asked
inline constexpr std::int32_t kXcsNotConfigured = 0x20006045;    // a registry value is missing

extern "C" {

// Ready-made subpool handles, exported as data. The null subpool is all zero
// bytes; a handle whose first 32-bit word is zero names no subpool.
extern const xcsHSUBPOOL xcsIC_NULL_SUBPOOL;
extern const xcsHSUBPOOL xcsIC_MINI_SUBPOOL;

// ---- Start and end -------------------------------------------------------
// kind 0x30 (programs) or 0x10 (mail link). subpool may be null; when given
// it receives this process's own subpool handle. The work area is not
// touched. Attaches the shared trace switches of the current data directory
// (creating <data>/trace/ when needed), so a process sees trace turned on and
// off from then on. Every other call also works without xcsInitialize.
// Gives 0.
std::int32_t xcsInitialize(std::int32_t kind, std::int32_t reserved1, void* workArea,
                           std::int32_t reserved2, xcsHSUBPOOL* subpool);
// Last call of a program (flags 7): closes the process's trace file. Gives 0.
std::int32_t xcsTerminate(xcsHSUBPOOL subpool, std::int32_t flags);

// ---- Messages ------------------------------------------------------------
// The catalogue is keyed by the low 16 bits of a message number; the class in
// the top bits (0x20007965) does not change the text. A number is shown as
// "AVZ" and four lower-case hexadecimal digits of its low 16 bits (AVZ8601).
// Inserts: integer inserts are shown in decimal (or hexadecimal, as 0x and 8
// digits, where the text says so); a null text insert is shown as nothing.
//
// Part selectors, what the text in the buffer holds:
//   2  the text alone, inserts filled in: no number, no line end. For
//      message boxes and document fields.
//   3  "AVZnnnn: " and the text, then a line end ("\n"): ready to print with
//      "%s" on a console.
//   6  "AVZnnnn: " and the text on one line, no line end: a log line.
//   7  the short status form: the entry's status text when it has one (all
//      status texts fit in 50 bytes when their inserts do), else the text as
//      for 2; no number, no line end.
inline constexpr std::int32_t kXcsPartText = 2;
inline constexpr std::int32_t kXcsPartNumbered = 3;
inline constexpr std::int32_t kXcsPartLogLine = 6;
inline constexpr std::int32_t kXcsPartStatus = 7;

// Fills buffer (bufferLength bytes, terminator included) with the
// NUL-terminated text and gives 0. kXcsMessageNotFound for a number not in
// the catalogue (buffer then holds ""), kXcsTextTruncated when the text was
// cut to fit (buffer holds the cut text), kXcsBadParameter for a null buffer,
// a length below 1 or another part selector.
std::int32_t xcsGetMessage(std::uint32_t number, std::int32_t part, MessageInserts inserts,
                           char* buffer, std::int32_t bufferLength, std::int32_t reserved1,
                           std::int32_t reserved2);
// Output options of xcsDisplayMessageForSubpool (bits; any mix):
//   0x00000020  console: the part-3 form on standard output.
//   0x00000008  error log: a new entry (a header line with the local time,
//               process id and program name, then the part-6 line).
//   0x00000002  error log, continuation: the part-6 line, indented, added to
//               the entry before it without a header of its own.
//   0xF0000000  the audience bits of callers inside a queue manager's
//               process; accepted and ignored.
// Options without any of the low bits (0, 0xF0000000) mean a new entry in
// the error log. The error log is <data>/qmgrs/<QM>/errors/AVZERROR.LOG when
// the subpool belongs to a queue manager (the queue manager stand-in makes
// such handles), else <data>/errors/AVZERROR.LOG; a log passing 4 MiB is
// renamed to AVZERROR.OLD and started again.
inline constexpr std::uint32_t kXcsOutLogContinue = 0x00000002;
inline constexpr std::uint32_t kXcsOutLog = 0x00000008;
inline constexpr std::uint32_t kXcsOutConsole = 0x00000020;
inline constexpr std::uint32_t kXcsOutAudienceMask = 0xF0000000;

// Writes the message as the output options say. 0 on success;
// kXcsMessageNotFound (nothing written) for a number not in the catalogue;
// kXcsOutputFailed when a log or the console could not be written.
std::int32_t xcsDisplayMessageForSubpool(xcsHSUBPOOL subpool, std::uint32_t number,
                                         MessageInserts inserts, std::uint32_t outputOptions);
// The product banner, one line; Display prints it and a line end on standard
// output. Get fills buffer (length bytes, terminator included): 0,
// kXcsTextTruncated or kXcsBadParameter as xcsGetMessage.
void xcsDisplayCopyright(void);
std::int32_t xcsGetCopyright(char* buffer, std::int32_t length);

// ---- Reason codes ----------------------------------------------------------
// xcsReasonText(reason): the short meaning of a reason code, or null; see
// vzreason.h (its own library, which this one is linked with).

// ---- First-failure reports -------------------------------------------------
// Sets dump area `index` (1 to kXcsMaxDumpAreas) of the descriptor. Index 1
// starts a new descriptor (the caller's structure need not be initialised);
// a higher index adds an area and raises the count to it. 0, or
// kXcsBadParameter for a null descriptor or an index out of range.
std::int32_t xcsBuildDumpPtr(xcsDUMPPTR* descriptor, std::int32_t index, const char* label,
                             const void* address, std::int32_t length);
// Writes one report file, <data>/errors/AVZ<pid>.<n>.FDC (n counts the
// reports of the process from 1), and a line naming it in the data
// directory's error log, and returns; the caller goes on. The report holds
// the time, program, process and thread, component, function, probe, error
// code with its message text, flags, every insert, and each dump area in
// hexadecimal and characters. dump may be null; labels, texts and areas that
// are null, of no length or not readable are reported as such. 0, or
// kXcsOutputFailed when the file could not be written.
std::int32_t xcsFFST(std::int32_t component, std::int32_t function, std::int32_t probe,
                     std::uint32_t errorCode, MessageInserts inserts, xcsDUMPPTR* dump,
                     std::int32_t flags, std::int32_t reserved);

// ---- Memory --------------------------------------------------------------
// GetMem gives zeroed storage. *pointer is null on failure and the result
// kXcsNoStorage (kXcsBadParameter for a null pointer argument). ReallocMem
// keeps the contents up to the smaller size; on failure the old block is
// freed, so a caller that sees null has nothing left to free. FreeMem
// accepts null.
std::int32_t xcsGetMem(std::int32_t component, std::int32_t tag, std::size_t size,
                       std::int32_t flags, void** pointer);
std::int32_t xcsReallocMem(std::int32_t component, std::int32_t tag, std::size_t size,
                           std::int32_t flags, void** pointer);
std::int32_t xcsFreeMem(std::int32_t component, void* pointer);

// ---- Options -------------------------------------------------------------
// POSIX getopt over the option string ("q:m:"): returns the option letter,
// '?' for an unknown option or a missing value (':' for a missing value when
// the option string begins with ':'), -1 at the end. Options may be grouped
// ("-ab"); a value may be attached ("-mQM1") or be the next argument ("-m
// QM1", also when it begins with "-"). Scanning stops at the first argument
// that is not an option, at "-" and after "--". No diagnostics are printed:
// callers show their own usage message. xugoptarg is the value (null for an
// option without one), xugoptind the index of the next argument, xugoptopt
// the letter that gave '?' or ':'. Set xugoptind to 0 (or to 1 with another
// argument vector, or after a scan that ended) to scan again.
int xugGetOpt(int argc, char* const argv[], const char* optionString);
extern char* xugoptarg;
extern int xugoptind;
extern int xugoptopt;

// ---- Trace ---------------------------------------------------------------
// Identifiers are component * 1024 + function; entries pass them with the
// top four bits set (0xF0002401 enters 0x2401).
//
// While xtrTraceIsOn is not 0, each call writes lines to the process's trace
// file <data>/trace/AVZ<pid>.TRC; every line holds the local time (to the
// microsecond), process id, thread id, the event and its identifier, data
// as hexadecimal and characters. xtrTraceFlags selects the events (0 means
// all). A file reaching xtrTraceMaxFileSize bytes (0 or less:
// kXtrDefaultMaxFileSize) is renamed to AVZ<pid>.TRS, replacing the one
// before, and a new file is begun. While trace is off each call costs one
// load of the shared switch.
inline constexpr std::int32_t kXtrFlagFunctions = 0x1;  // entry and result lines
inline constexpr std::int32_t kXtrFlagText = 0x2;       // xtr_text, xtr_parms
inline constexpr std::int32_t kXtrFlagData = 0x4;       // xtr_data
inline constexpr std::int32_t kXtrFlagComm = 0x8;       // xtr_comm
inline constexpr std::int32_t kXtrDefaultMaxFileSize = 8 * 1024 * 1024;

void xtr_FNC_entry(std::uint32_t identifier, std::int32_t reserved);
void xtr_FNC_retcode(std::uint32_t identifier, std::int32_t result);
void xtr_CEI_entry(std::uint32_t identifier, std::int32_t reserved);
void xtr_CEI_retcode(std::uint32_t identifier, std::int32_t result);
void xtr_text(const char* text);
void xtr_data(std::int32_t component, std::int32_t function, const void* address,
              std::int32_t length);
// kind 0x12C received bytes, 0x12D sent bytes.
void xtr_comm(std::int32_t kind, const void* address, std::int32_t length);
// printf-style format with one text value: each %s conversion (with its
// flags, width and precision) shows the value, %% a percent sign; any other
// conversion is written as it stands. The line's identifier is taken from
// the thread entry (xihQueryThreadEntry), when the thread set one.
void xtr_parms(const char* format, const char* value);

// ---- Time ----------------------------------------------------------------
// Now in Coordinated Universal Time, the form of the message descriptor's put
// date and time: date "YYYYMMDD", time "HHMMSSTH" (hundredths), no
// terminators written. A null field is skipped.
void xcsQueryPutDateTime(char* date8, char* time8);
// Sleeps `interval` seconds (1 unit = 1 second); 0 or less returns at once.
// Signals do not cut the sleep short.
inline constexpr std::int32_t kXcsSleepUnitMilliseconds = 1000;
void xcsSleep(std::int32_t interval);

// ---- Pointer check -------------------------------------------------------
// mode 1 read, 2 write. 0 when every byte of [address, address+length) is
// mapped with the needed protection at the time of the call; kXcsBadPointer
// when not (also for a null address, or a range that wraps past the top of
// memory); kXcsBadParameter for another mode. A length of 0 passes any
// address but null. The check asks the kernel and changes no byte (the write
// probe is an atomic add of zero): one system call per page for a write
// check and for a read check of up to three pages, one call for a longer
// read check; each call costs one to two microseconds.
std::int32_t xcsCheckPointer(const void* address, std::size_t length, std::int32_t mode);

}  // extern "C"

// The trace switches. They are references into a shared mapping of
// <data>/trace/AVZTRACE.CTL, so a program that writes them changes tracing for
// every process that uses the same data directory. Each process maps the file
// when the library is loaded (if it exists) and at xcsInitialize (creating
// it). Until then they read 0 (trace off); they are constant-initialised,
// so they may be read from any static initialiser.
extern std::int32_t& xtrTraceIsOn;
extern std::int32_t& xtrTraceFlags;
extern std::int32_t& xtrTraceMaxFileSize;
