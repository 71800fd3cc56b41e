// verlist - writes the version information of every program (.exe) and
// library (.dll) file under the installation directory into VERLIST.TXT in
// that directory, for service staff.
//
// The installation directory is the "FilePath" value of the product's
// registry key. Every outcome ends with exit status 0: a missing
// installation, a help request (any argument) and an unwritable report are
// each told on the console.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dirsearch.h"
#include "vzregistry.h"
#include "vzversion.h"

namespace {

// The version strings reported, in this order.
const char* const kVersionStrings[] = {
    "FileDescription", "BuildDate",        "CompanyName", "FileVersion",
    "InternalName",    "LegalCopyright",   "Level",       "OriginalFilename",
    "ProductName",     "ProductVersion",   "Package",     "Release",
};

// Strings of a file without a translation table are looked up under US
// English with Unicode, what resource compilers write by default.
constexpr char kDefaultTranslation[] = "040904B0";

constexpr std::uint32_t kPathBufferSize = 260;

// The installation directory, or false when the key or value is missing,
// unreadable, longer than the buffer, or empty.
bool readInstallDir(std::string* dir) {
  vzreg::HKEY key = nullptr;
  if (vzreg::regOpenKey(vzreg::localMachine(), vzreg::kProductKey, vzreg::kKeyAllAccess, &key) != vzreg::kRegOk)
    return false;
  char buf[kPathBufferSize];
  std::uint32_t size = sizeof buf;
  std::uint32_t type = 0;
  vzreg::Result r = vzreg::regQueryValue(key, "FilePath", &type, buf, &size);
  vzreg::regCloseKey(key);
  if (r != vzreg::kRegOk) return false;
  buf[size < sizeof buf ? size : sizeof buf - 1] = '\0';
  *dir = buf;
  return !dir->empty();
}

void reportFile(FILE* report, const std::string& path) {
  std::uint32_t handle = 0;
  std::uint32_t size = vzver::getFileVersionInfoSize(path.c_str(), &handle);
  if (size == 0) return;
  std::vector<unsigned char> info(size);
  if (!vzver::getFileVersionInfo(path.c_str(), handle, size, info.data())) return;

  std::fprintf(report, "Version information for file: %s     \n", path.c_str());
  std::string translation = kDefaultTranslation;
  const void* value = nullptr;
  std::uint32_t length = 0;
  if (vzver::verQueryValue(info.data(), "\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    // Language then code page, each a little-endian 16-bit number.
    const auto* b = static_cast<const unsigned char*>(value);
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", b[1], b[0], b[3], b[2]);
    translation = text;
    std::fprintf(report, "Translation %s\n", text);
  }
  for (const char* name : kVersionStrings) {
    std::string query = "\\StringFileInfo\\" + translation + "\\" + name;
    if (vzver::verQueryValue(info.data(), query.c_str(), &value, &length))
      std::fprintf(report, "%-20.20s %s\n", name, static_cast<const char*>(value));
  }
  std::fprintf(report, "\n");
}

void walk(FILE* report, const std::string& dir) {
  std::printf("Looking in %-60.60s\r", dir.c_str());
  std::fflush(stdout);
  for (const char* pattern : {"*.exe", "*.dll"})
    for (const auto& e : verlist::findEntries(dir, pattern)) reportFile(report, dir + "/" + e.name);
  for (const auto& e : verlist::findEntries(dir, "*."))
    if (e.directory && e.name[0] != '.') walk(report, dir + "/" + e.name);
}

}  // namespace

int main(int argc, char**) {
  std::string installDir;
  if (!readInstallDir(&installDir)) {
    std::printf("verlist: Tarvex Norvane for Windows NT Server cannot be found on this machine\n");
    return 0;
  }
  if (argc > 1) {
    std::printf("verlist:  Output Version Information for Tarvex Norvane Files\n");
    std::printf("  This utility will create a file called VERLIST.TXT in %s\n", installDir.c_str());
    return 0;
  }
  std::string reportPath = installDir + "/VERLIST.TXT";
  FILE* report = std::fopen(reportPath.c_str(), "w");
  if (!report) {
    std::printf("verlist: Could not write %s.\n", reportPath.c_str());
    std::printf("Check that the path exists, Norvane is installed, and the named file is not read only\n");
    return 0;
  }
  std::printf("verlist: Working, please wait...\n");
  walk(report, installDir);
  std::fclose(report);
  std::printf("\nCreated file %s\n", reportPath.c_str());
  return 0;
}
