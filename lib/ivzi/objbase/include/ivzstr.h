// ivzstr.h - IvzStr (long name IvzString): an owned, NUL-terminated text with
// its own storage size.
//
// `storage()` is the number of bytes held, terminator included (0 with no
// storage at all); the text is the bytes up to the first NUL and may be
// shorter than storage - 1. A new string has no storage and reads as "".
// Each change of size takes a new block of exactly the bytes needed.
//
// As a message item a string is the whole data of a message of format
// "VZSTR   ". The static copy() is the fixed-width field writer that every
// class uses to fill the NUL- or blank-padded name fields of the records.
//
// Thread safety: an object is used by one thread at a time. copy() may be
// called from any thread: it and copyOut(char*, ...) serialise on the
// library lock, which guards the pair of codes that copy() writes.
#pragma once

#include <cstddef>

#include "ivzitm.h"

class IvzStr : public IvzItm {
 public:
  IvzStr();
  IvzStr(const IvzStr& other);
  IvzStr(char c);                                // storage 2: c and NUL
  IvzStr(const char* text);                      // null or "" give an empty string
  IvzStr(const void* data, std::size_t length);  // an empty string, then pasteIn(data, length)
  IvzStr& operator=(const IvzStr& other);        // codes, then the whole storage
  ~IvzStr() override;

  // ---- Queries ----------------------------------------------------------
  std::size_t length() const;   // length of the text
  std::size_t storage() const { return storage_; }
  // The text; "" when the string has no storage. After setStorage() shrank
  // the storage below the text, the bytes are not terminated.
  operator const char*() const;

  // -1, 0 or 1; an empty text sorts before any other; bytes compare unsigned.
  short compare(const IvzStr& other) const;
  // Substring: with length 0 the rest of the text from offset, else `length`
  // characters from offset; the empty string when that passes the end.
  IvzStr operator()(std::size_t offset, std::size_t length) const;
  bool find(const IvzStr& needle) const;
  // Searches from `position`; true with position at the first match, false
  // with position one past the last place a match could start (unchanged when
  // the needle cannot fit at all). An empty needle gives true.
  bool find(const IvzStr& needle, std::size_t& position) const;
  IvzStr upperCase() const;  // codes included

  // ---- Changes ----------------------------------------------------------
  // Makes n the storage, keeping the first min(old, n) bytes (bytes added are
  // NUL). 0 frees it.
  bool setStorage(std::size_t n);
  // The text becomes `length` bytes of data, ending at the first NUL in it.
  bool set(const char* data, std::size_t length);
  // Appends bytes; NUL bytes are appended as ".".
  bool pasteIn(const void* data, std::size_t length);
  // Appends the number as "%ld" gives it; "***" (and false) when formatting
  // yields nothing.
  bool pasteIn(long value);
  // Appends the number in the caller's format, which may hold one
  // floating-point conversion ("%f", "%.2e", ...) and no other; otherwise,
  // or when the format yields no characters, "***" and false.
  bool pasteIn(double value, const char* format);

  IvzStr& operator+=(const IvzStr& other);
  IvzStr& operator+=(char c);
  IvzStr& operator+=(const char* text);
  IvzStr& operator+=(double value);  // "%f"
  IvzStr& operator+=(long value);    // "%ld"
  IvzStr& operator+=(int value);     // as long
  IvzStr operator+(const IvzStr& other) const;
  IvzStr operator+(char c) const;
  IvzStr operator+(const char* text) const;
  IvzStr operator+(double value) const;
  IvzStr operator+(long value) const;
  IvzStr operator+(int value) const;

  // Remove the leading (trailing) run of c in place; the number removed.
  // The storage does not change. c = NUL removes nothing.
  std::size_t stripLeading(char c);
  std::size_t stripTrailing(char c);

  // ---- Extraction -------------------------------------------------------
  // Characters forming a number at the front (tabs and blanks, a sign,
  // digits); 0 when there is no digit, value then left alone.
  std::size_t copyOut(long& value) const;
  // Skips leading delimiters, takes the text up to the next delimiter as the
  // token; the number of characters skipped plus the token's length, or 0
  // (token left alone) when there is no token.
  std::size_t copyOut(IvzStr& token, char delimiter = ' ') const;
  std::size_t cutOut(long& value);
  std::size_t cutOut(IvzStr& token, char delimiter = ' ');
  // The text into a fixed-width field through copy(); the copy's codes become
  // this string's own.
  bool copyOut(char* buffer, std::size_t length, char pad = '\0');

  // The fixed-width field writer: min(text length, length) bytes of text,
  // the rest of the field filled with pad, no terminator. Sets the
  // library-wide pair of codes: 0 and 0, or 2 and 2004 when the field may not
  // be written, 2 and 6108 without a destination, 1 and 6115 when the text
  // was longer than the field. True unless an error.
  static bool copy(char* destination, std::size_t length, const char* text, char pad = '\0');

  // ---- As a message item --------------------------------------------------
  bool copyOut(IvzMsg& message) override;
  bool pasteIn(IvzMsg& message) override;

 private:
  bool concatenate(IvzStr& result, const char* text, std::size_t textLength) const;
  void removeFront(std::size_t n);
  bool replaceStorage(std::size_t n);

  char* text_ = nullptr;
  std::size_t storage_ = 0;
};
