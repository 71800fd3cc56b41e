// trace.cpp - the trace: the switches shared by every process of a data
// directory, and the trace lines that each process writes to its own file.
//
// The shared switches live in the file <data>/trace/AVZTRACE.CTL, one page:
//
//   OFFSET SIZE DESCRIPTION
//        0    4 "XTRC" once the file is set up
//        4    4 layout version, 1
//        8    4 xtrTraceIsOn: 0 off, anything else on
//       12    4 xtrTraceFlags: the kXtrFlag* events to write, 0 all
//       16    4 xtrTraceMaxFileSize: bytes per trace file, 0 or less default
//       20 4076 zero, reserved
//
// Integers in native byte order. The exported references point into a
// page-aligned page of this library's own data (so they are bound before any
// code runs and read 0 until a file is mapped); mapping the file over that
// page with MAP_FIXED makes the same addresses show the shared values. The
// page is mapped when the library is loaded, if the file exists, and again
// whenever xcsInitialize or xtrInitialize finds that the data directory's
// file is not the one mapped.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "common.h"
#include "vzbytes.h"
#include "xcs_internal.h"
#include "xcsprocess.h"

namespace xcsi {
const unsigned char* threadEntryIfAny();  // process.cpp
namespace {

constexpr std::size_t kPage = 4096;
struct alignas(kPage) SharedTraceState {
  char magic[4];
  std::int32_t layout;
  std::int32_t isOn;
  std::int32_t flags;
  std::int32_t maxFileSize;
  unsigned char reserved[kPage - 20];
};
static_assert(sizeof(SharedTraceState) == kPage);
static_assert(offsetof(SharedTraceState, isOn) == 8);
static_assert(offsetof(SharedTraceState, flags) == 12);
static_assert(offsetof(SharedTraceState, maxFileSize) == 16);

constinit SharedTraceState sharedState{};

struct ControlState {
  std::mutex lock;
  std::string mappedPath;
};
ControlState& control() {
  static auto* state = new ControlState;  // lives until exit
  return *state;
}

// The process's trace file.
struct TraceFile {
  std::mutex lock;
  int fd = -1;
  pid_t pid = 0;
  std::uint64_t size = 0;
  std::string path;
};
TraceFile& traceFile() {
  static auto* file = new TraceFile;  // lives until exit
  return *file;
}

thread_local int depth = 0;

inline std::int32_t load(const std::int32_t& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }

// True when trace is on for this kind of event. The first test is the whole
// cost while trace is off.
inline bool wanted(std::int32_t flag) {
  if (__builtin_expect(load(sharedState.isOn) == 0, 1)) return false;
  std::int32_t flags = load(sharedState.flags);
  return flags == 0 || (flags & flag) != 0;
}

std::string hexId(std::uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", id);
  return buf;
}

std::string linePrefix() {
  char ids[48];
  std::snprintf(ids, sizeof ids, " %7d %7ld ", static_cast<int>(::getpid()), threadId());
  return localTimestamp(6, false) + ids;
}

std::string indent() { return std::string(static_cast<std::size_t>(depth < 0 ? 0 : depth) * 2, ' '); }

// Opens the process's trace file (a new one after fork). Lock held.
bool openTraceFile(TraceFile& f) {
  pid_t pid = ::getpid();
  if (f.fd >= 0 && f.pid == pid) return true;
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
  f.pid = pid;
  std::string dir = dataDirectory() + "/trace";
  makeDirectories(dir);
  f.path = dir + "/AVZ" + std::to_string(pid) + ".TRC";
  f.fd = ::open(f.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (f.fd < 0 && errno == ENOENT) f.fd = createDataFile(f.path, O_WRONLY | O_APPEND);
  if (f.fd < 0) return false;
  struct stat st {};
  f.size = ::fstat(f.fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::string head = "# Norvane trace of process " + std::to_string(pid) + " (" + programName() +
                     ", " + programPath() + "), begun " + localTimestamp(0, true) +
                     "\n# time pid thread event identifier data\n";
  if (writeAll(f.fd, head)) f.size += head.size();
  return true;
}

// Renames a full file to AVZ<pid>.TRS and begins a new one. Lock held.
void rotate(TraceFile& f) {
  std::string saved = f.path.substr(0, f.path.size() - 4) + ".TRS";
  ::rename(f.path.c_str(), saved.c_str());
  ::close(f.fd);
  f.fd = -1;
  f.pid = 0;
  openTraceFile(f);
}

void emit(const std::string& text) {
  TraceFile& f = traceFile();
  std::lock_guard<std::mutex> guard(f.lock);
  if (!openTraceFile(f)) return;
  std::int32_t max = load(sharedState.maxFileSize);
  std::uint64_t limit = max > 0 ? static_cast<std::uint64_t>(max) : kXtrDefaultMaxFileSize;
  if (f.size + text.size() > limit) {
    rotate(f);
    if (f.fd < 0) return;
  }
  if (writeAll(f.fd, text)) f.size += text.size();
}

// A block of data as hexadecimal lines, each with the line prefix.
std::string dataLines(const std::string& prefix, const void* address, std::int32_t length) {
  constexpr std::int32_t kMaxDump = 1 << 20;
  if (length <= 0) return prefix + indent() + "  (no data)\n";
  std::size_t n = static_cast<std::size_t>(length > kMaxDump ? kMaxDump : length);
  if (!readable(address, n)) return prefix + indent() + "  (address not readable)\n";
  std::string out = hexDump(address, n, prefix + indent() + "  ");
  if (length > kMaxDump) out += prefix + indent() + "  (cut at 1 MiB)\n";
  return out;
}

// printf-style formatting of one text value: %s with its flags, width and
// precision; %% a percent sign; any other conversion as it stands.
std::string formatParms(const std::string& format, const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    std::size_t j = i + 1;
    if (j < format.size() && format[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    while (j < format.size() && std::strchr("-+ #0123456789.", format[j])) ++j;
    if (j < format.size() && format[j] == 's' && j - i < 16) {
      std::string conversion = format.substr(i, j - i + 1);
      int n = std::snprintf(nullptr, 0, conversion.c_str(), value.c_str());
      if (n > 0) {
        std::string piece(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(piece.data(), piece.size(), conversion.c_str(), value.c_str());
        piece.resize(static_cast<std::size_t>(n));
        out += piece;
      }
      i = j;
      continue;
    }
    out += format[i];
  }
  return out;
}

void functionLine(const char* mark, std::uint32_t identifier, const std::string& rest, int change) {
  std::uint32_t id = identifier & 0x0FFFFFFFu;
  if (change < 0 && depth > 0) --depth;
  char where[64];
  std::snprintf(where, sizeof where, " (component %u, function %u)", id / 1024, id % 1024);
  emit(linePrefix() + indent() + mark + " " + hexId(id) + where + rest + "\n");
  if (change > 0) ++depth;
}

}  // namespace

std::string traceControlPath() { return dataDirectory() + "/trace/AVZTRACE.CTL"; }

std::string attachedTraceControl() {
  ControlState& c = control();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.mappedPath;
}

std::string traceFilePath() {
  TraceFile& f = traceFile();
  std::lock_guard<std::mutex> guard(f.lock);
  return f.path;
}

bool attachTraceControl(bool create, std::string* error) {
  std::string path = traceControlPath();
  ControlState& c = control();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.mappedPath == path) return true;
  if (static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) != kPage ||
      reinterpret_cast<std::uintptr_t>(&sharedState) % kPage != 0) {
    if (error) *error = "the trace switches cannot be shared on this machine (page size)";
    return false;
  }
  if (create) makeDirectories(path.substr(0, path.find_last_of('/')));
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    fd = createDataFile(path, O_RDWR);
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 ||
      (st.st_size < static_cast<off_t>(kPage) && ::ftruncate(fd, kPage) != 0)) {
    if (error) *error = "cannot size " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Try the file at a place of the kernel's choosing first, so that a failure
  // never leaves the switches' page unmapped.
  void* probe = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (probe == MAP_FAILED) {
    if (error) *error = "cannot map " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  ::munmap(probe, kPage);
  void* at = ::mmap(&sharedState, kPage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  int mapErrno = errno;
  ::close(fd);
  if (at == MAP_FAILED) {
    // Put a private zero page back: the switches then read "off".
    ::mmap(&sharedState, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
           -1, 0);
    c.mappedPath.clear();
    if (error) *error = "cannot map " + path + ": " + std::strerror(mapErrno);
    return false;
  }
  if (std::memcmp(sharedState.magic, "XTRC", 4) != 0) {
    __atomic_store_n(&sharedState.layout, 1, __ATOMIC_RELAXED);
    std::memcpy(sharedState.magic, "XTRC", 4);
  }
  c.mappedPath = path;
  return true;
}

void closeTraceFile() {
  TraceFile& f = traceFile();
  std::lock_guard<std::mutex> guard(f.lock);
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
  f.pid = 0;
}

}  // namespace xcsi

constinit std::int32_t& xtrTraceIsOn = xcsi::sharedState.isOn;
constinit std::int32_t& xtrTraceFlags = xcsi::sharedState.flags;
constinit std::int32_t& xtrTraceMaxFileSize = xcsi::sharedState.maxFileSize;

namespace {
// Share the switches from the start when the data directory already has them,
// so that a program that only writes the exported variables (and never calls
// xcsInitialize) reaches every process.
__attribute__((constructor)) void attachTraceAtLoad() {
  std::string ignored;
  xcsi::attachTraceControl(false, &ignored);
}
}  // namespace

extern "C" {

void xtr_FNC_entry(std::uint32_t identifier, std::int32_t) {
  if (!xcsi::wanted(kXtrFlagFunctions)) return;
  xcsi::functionLine("{", identifier, " entry", +1);
}

void xtr_FNC_retcode(std::uint32_t identifier, std::int32_t result) {
  if (!xcsi::wanted(kXtrFlagFunctions)) return;
  xcsi::functionLine("}", identifier, " result " + xcsi::hex32(static_cast<std::uint32_t>(result)),
                     -1);
}

void xtr_CEI_entry(std::uint32_t identifier, std::int32_t) {
  if (!xcsi::wanted(kXtrFlagFunctions)) return;
  xcsi::functionLine("{{", identifier, " program entry", +1);
}

void xtr_CEI_retcode(std::uint32_t identifier, std::int32_t result) {
  if (!xcsi::wanted(kXtrFlagFunctions)) return;
  xcsi::functionLine(
      "}}", identifier,
      " program result " + xcsi::hex32(static_cast<std::uint32_t>(result)), -1);
}

void xtr_text(const char* text) {
  if (!xcsi::wanted(kXtrFlagText)) return;
  std::string t = xcsi::safeText(text, 4096);
  for (char& ch : t)
    if (ch == '\n' || ch == '\r') ch = ' ';
  xcsi::emit(xcsi::linePrefix() + xcsi::indent() + "text: " + t + "\n");
}

void xtr_data(std::int32_t component, std::int32_t function, const void* address,
              std::int32_t length) {
  if (!xcsi::wanted(kXtrFlagData)) return;
  auto id = static_cast<std::uint32_t>(component) * 1024u + static_cast<std::uint32_t>(function);
  std::string prefix = xcsi::linePrefix();
  std::string head = prefix + xcsi::indent() + "data " + xcsi::hexId(id & 0x0FFFFFFFu) + " (component " +
                     std::to_string(component) + ", function " + std::to_string(function) + ") " +
                     std::to_string(length) + " bytes\n";
  xcsi::emit(head + xcsi::dataLines(prefix, address, length));
}

void xtr_comm(std::int32_t kind, const void* address, std::int32_t length) {
  if (!xcsi::wanted(kXtrFlagComm)) return;
  const char* what = kind == 0x12C ? "received" : kind == 0x12D ? "sent" : "transferred";
  std::string prefix = xcsi::linePrefix();
  std::string head = prefix + xcsi::indent() + "comm " + xcsi::hexId(static_cast<std::uint32_t>(kind)) +
                     " " + what + " " + std::to_string(length) + " bytes\n";
  xcsi::emit(head + xcsi::dataLines(prefix, address, length));
}

void xtr_parms(const char* format, const char* value) {
  if (!xcsi::wanted(kXtrFlagText)) return;
  std::uint32_t id = 0;
  if (const unsigned char* entry = xcsi::threadEntryIfAny()) {
    auto component = vzbytes::load<std::int32_t>(entry, 1040);
    auto function = vzbytes::load<std::int32_t>(entry, 1044);
    id = (static_cast<std::uint32_t>(component) * 1024u + static_cast<std::uint32_t>(function)) &
         0x0FFFFFFFu;
  }
  std::string text = xcsi::formatParms(xcsi::safeText(format, 1024), xcsi::safeText(value, 4096));
  for (char& ch : text)
    if (ch == '\n' || ch == '\r') ch = ' ';
  xcsi::emit(xcsi::linePrefix() + xcsi::indent() + "parms " + xcsi::hexId(id) + ": " + text + "\n");
}

std::int32_t xtrInitialize(void) {
  std::string ignored;
  xcsi::attachTraceControl(true, &ignored);
  return 0;
}

std::int32_t xtrTerminate(void) {
  xcsi::closeTraceFile();
  return 0;
}

std::int32_t xtrEstablishTraceStatus(void) {
  if (xcsi::attachedTraceControl().empty()) {
    std::string ignored;
    xcsi::attachTraceControl(true, &ignored);
  }
  return 0;
}

}  // extern "C"
