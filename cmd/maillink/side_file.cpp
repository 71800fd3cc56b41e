// side_file.cpp - the link's small files beside the mail-in database.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "maillink.h"

namespace maillink {

namespace {

// Lower-case letters give -1 as well, so text with them is refused, unlike HexDigitValue, which
// reads them and counts a bad character as 0.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The text must have at least 2 * n readable characters, since no length is checked. "2C" gives 2
// * 16 + 12 = 44. On false, out already holds the bytes before the bad pair.
bool HexToBytes(const char* text, unsigned char* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    int high = hexValue(text[2 * i]);
    int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

void AppendHex(const unsigned char* bytes, std::size_t n, std::string* out) {
  static const char digits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n; ++i) {
    out->push_back(digits[bytes[i] >> 4]);
    out->push_back(digits[bytes[i] & 15]);
  }
}

SideFile::~SideFile() { close(); }

void SideFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SideFile::open(const char* mailInPath, const char* suffix, std::size_t readMax,
                    std::string* text) {
  close();
  text->clear();
  char file[4096];
  std::size_t suffixLength = std::strlen(suffix);
  // The path gets at most 4080 bytes of the buffer; the 16 kept back take a suffix of up to 15
  // characters, so the strcat below cannot overrun.
  if (suffixLength >= 16 || QuillDbFilePath(mailInPath, file, sizeof file - 16) != kQuillOk)
    return false;
  std::strcat(file, suffix);
  fd_ = ::open(file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    close();
    return false;
  }
  // The full size is kept even when readMax cuts the text, so that rewrite knows whether old bytes
  // remain past the new end.
  size_ = static_cast<std::size_t>(st.st_size);
  text->resize(size_ < readMax ? size_ : readMax);
  std::size_t got = 0;
  while (got < text->size()) {
    ssize_t n = ::pread(fd_, text->data() + got, text->size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here, and open still succeeds with the bytes it got.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text->resize(got);
  return true;
}

// Overwrites from offset 0 and cuts the rest afterwards; a failure midway leaves new bytes
// followed by old ones.
bool SideFile::rewrite(const std::string& text) {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // Lines left from a longer content would be read as records again.
  if (text.size() < size_ && ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) return false;
  size_ = text.size();
  return true;
}

}  // namespace maillink
