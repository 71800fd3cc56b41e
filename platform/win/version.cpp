// version.cpp - the version resource of a PE image: found through the
// image's headers and resource tree, copied into a self-describing buffer,
// and queried by path.
//
// Everything read from the image is untrusted. Reads go through Source,
// which refuses any range not wholly inside the image; offsets are added in
// 64 bits so nothing wraps; the resource tree is followed for exactly three
// levels, so a directory that points back at itself cannot loop; version
// blocks are walked strictly forward, each child inside its parent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "vzbytes.h"
#include "vzversion.h"

namespace vzver {

namespace {

// ---------------------------------------------------------------------------
// Reading image bytes.

class Source {
 public:
  explicit Source(std::uint64_t size) : size_(size) {}
  virtual ~Source() = default;
  std::uint64_t size() const { return size_; }
  // Reads n bytes at offset; false if any of them lies outside the image.
  bool read(std::uint64_t offset, void* out, std::size_t n) const {
    if (offset > size_ || n > size_ - offset) return false;
    return readRaw(offset, out, n);
  }
  bool u16(std::uint64_t offset, std::uint16_t* v) const {
    unsigned char b[2];
    if (!read(offset, b, 2)) return false;
    *v = vzbytes::getLe16(b);
    return true;
  }
  bool u32(std::uint64_t offset, std::uint32_t* v) const {
    unsigned char b[4];
    if (!read(offset, b, 4)) return false;
    *v = vzbytes::getLe32(b);
    return true;
  }

 private:
  virtual bool readRaw(std::uint64_t offset, void* out, std::size_t n) const = 0;
  std::uint64_t size_;
};

class MemorySource : public Source {
 public:
  MemorySource(const void* data, std::size_t size) : Source(size), data_(static_cast<const unsigned char*>(data)) {}

 private:
  bool readRaw(std::uint64_t offset, void* out, std::size_t n) const override {
    if (n) std::memcpy(out, data_ + offset, n);
    return true;
  }
  const unsigned char* data_;
};

// Reads the file through a few cached 4 KiB pages: the headers, the resource
// tree and the version block are small reads close together.
class FileSource : public Source {
 public:
  FileSource(int fd, std::uint64_t size) : Source(size), fd_(fd) {}

 private:
  static constexpr std::uint64_t kPage = 4096;
  static constexpr int kPages = 8;
  struct Page {
    std::uint64_t number = ~std::uint64_t{0};
    std::size_t length = 0;
    unsigned char bytes[kPage];
  };

  const Page* page(std::uint64_t number) const {
    for (const Page& p : pages_)
      if (p.number == number) return &p;
    Page& p = pages_[next_];
    next_ = (next_ + 1) % kPages;
    p.number = ~std::uint64_t{0};
    p.length = 0;
    while (p.length < kPage) {
      ssize_t got = ::pread(fd_, p.bytes + p.length, kPage - p.length, static_cast<off_t>(number * kPage + p.length));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return nullptr;
      if (got == 0) break;
      p.length += static_cast<std::size_t>(got);
    }
    p.number = number;
    return &p;
  }

  bool readRaw(std::uint64_t offset, void* out, std::size_t n) const override {
    auto* dst = static_cast<unsigned char*>(out);
    while (n > 0) {
      const Page* p = page(offset / kPage);
      std::size_t in = static_cast<std::size_t>(offset % kPage);
      if (!p || in >= p->length) return false;  // error, or the file shrank
      std::size_t take = std::min(n, p->length - in);
      std::memcpy(dst, p->bytes + in, take);
      dst += take;
      n -= take;
      offset += take;
    }
    return true;
  }

  int fd_;
  mutable Page pages_[kPages];
  mutable int next_ = 0;
};

// ---------------------------------------------------------------------------
// PE headers, all little-endian.
//
// DOS header:        OFFSET 0x00 SIZE 2  "MZ"
//                    OFFSET 0x3C SIZE 4  file offset of the PE signature
// PE signature:      4 bytes "PE\0\0", followed by
// COFF header (20):  OFFSET 2  SIZE 2  number of sections
//                    OFFSET 16 SIZE 2  size of the optional header
// Optional header:   OFFSET 0  SIZE 2  magic: 0x10B (32-bit), 0x20B (64-bit)
//                    OFFSET 92 / 108   SIZE 4  number of data directories
//                    OFFSET 96 / 112   data directories, 8 bytes each
//                                      (RVA, size); index 2 = resources
// Section header (40), after the optional header:
//                    OFFSET 8  SIZE 4  virtual size
//                    OFFSET 12 SIZE 4  virtual address (RVA)
//                    OFFSET 16 SIZE 4  size of raw data in the file
//                    OFFSET 20 SIZE 4  file offset of the raw data

constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe64 = 0x20B;
constexpr std::uint32_t kResourceDirectory = 2;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kMaxSections = 96;  // what the system loader accepts

struct Section {
  std::uint32_t va = 0, rawSize = 0, rawPtr = 0;
};

struct Image {
  const Source* src = nullptr;
  std::vector<Section> sections;  // read once: every RVA lookup walks them
};

// File offset of an RVA and the bytes of its section present in the file
// from there on; false when no section holds it.
bool mapRva(const Image& img, std::uint32_t rva, std::uint64_t* offset, std::uint64_t* available) {
  for (const Section& s : img.sections) {
    if (rva < s.va || rva - s.va >= s.rawSize) continue;
    *offset = static_cast<std::uint64_t>(s.rawPtr) + (rva - s.va);
    *available = s.rawSize - (rva - s.va);
    return true;
  }
  return false;
}

bool openImage(const Source& src, Image* img, std::uint32_t* resourceRva) {
  unsigned char mz[2];
  std::uint32_t peOffset = 0;
  if (!src.read(0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z' || !src.u32(0x3C, &peOffset)) return false;
  unsigned char sig[4];
  if (!src.read(peOffset, sig, 4) || std::memcmp(sig, "PE\0\0", 4) != 0) return false;
  std::uint64_t coff = static_cast<std::uint64_t>(peOffset) + 4;
  std::uint16_t sections = 0, optSize = 0, magic = 0;
  if (!src.u16(coff + 2, &sections) || !src.u16(coff + 16, &optSize)) return false;
  std::uint64_t opt = coff + 20;
  if (!src.u16(opt, &magic)) return false;
  std::uint32_t countAt, dirsAt;
  if (magic == kMagicPe32) {
    countAt = 92;
    dirsAt = 96;
  } else if (magic == kMagicPe64) {
    countAt = 108;
    dirsAt = 112;
  } else {
    return false;
  }
  std::uint32_t dirCount = 0, size = 0;
  if (optSize < dirsAt + (kResourceDirectory + 1) * 8 || !src.u32(opt + countAt, &dirCount) ||
      dirCount <= kResourceDirectory)
    return false;
  if (!src.u32(opt + dirsAt + kResourceDirectory * 8, resourceRva) ||
      !src.u32(opt + dirsAt + kResourceDirectory * 8 + 4, &size) || *resourceRva == 0 || size == 0)
    return false;
  if (sections == 0 || sections > kMaxSections) return false;
  unsigned char table[kMaxSections * kSectionHeaderSize];
  if (!src.read(opt + optSize, table, sections * kSectionHeaderSize)) return false;
  img->src = &src;
  img->sections.resize(sections);
  for (std::uint32_t i = 0; i < sections; ++i) {
    const unsigned char* h = table + i * kSectionHeaderSize;
    img->sections[i] =
        Section{vzbytes::getLe32(h + 12), vzbytes::getLe32(h + 16), vzbytes::getLe32(h + 20)};
  }
  return true;
}

// Resource tree, offsets relative to the start of the resource directory:
// Directory (16 + 8 per entry):
//                    OFFSET 12 SIZE 2  number of named entries
//                    OFFSET 14 SIZE 2  number of numbered entries
//                    OFFSET 16         entries: name or id (4; high bit =
//                                      named), offset (4; high bit = a
//                                      subdirectory, else a data entry)
// Data entry (16):   OFFSET 0  SIZE 4  RVA of the data
//                    OFFSET 4  SIZE 4  size of the data
// Levels: type (16 = version), name (1), language (the first present).

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint32_t kTypeVersion = 16;
constexpr std::uint32_t kVersionResourceId = 1;
constexpr std::uint32_t kMaxVersionSize = 0xFFFF;  // its length is a 16-bit field

// Reads u32 at an offset relative to the resource directory.
bool resU32(const Image& img, std::uint32_t resourceRva, std::uint64_t rel, std::uint32_t* v) {
  std::uint64_t rva = resourceRva + rel;
  if (rva > 0xFFFFFFFFu) return false;
  std::uint64_t off = 0, avail = 0;
  if (!mapRva(img, static_cast<std::uint32_t>(rva), &off, &avail) || avail < 4) return false;
  return img.src->u32(off, v);
}

// In the directory at `dir`, the offset field of the entry wanted: the entry
// with numeric id `id`, or any entry when id is kAnyEntry. `subdirectory`
// says which kind of target the entry must point to.
constexpr std::uint32_t kAnyEntry = 0xFFFFFFFFu;

bool findEntry(const Image& img, std::uint32_t resourceRva, std::uint32_t dir, std::uint32_t id,
               bool subdirectory, std::uint32_t* target) {
  std::uint32_t counts = 0;
  if (!resU32(img, resourceRva, static_cast<std::uint64_t>(dir) + 12, &counts)) return false;
  std::uint32_t entries = (counts & 0xFFFF) + (counts >> 16);
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::uint64_t e = static_cast<std::uint64_t>(dir) + 16 + static_cast<std::uint64_t>(i) * 8;
    std::uint32_t name = 0, offset = 0;
    if (!resU32(img, resourceRva, e, &name) || !resU32(img, resourceRva, e + 4, &offset)) return false;
    if (id != kAnyEntry && ((name & kHighBit) || name != id)) continue;
    if (((offset & kHighBit) != 0) != subdirectory) continue;
    *target = offset & ~kHighBit;
    return true;
  }
  return false;
}

// The version resource's bytes, cut to the length its root block gives.
bool extractVersionResource(const Source& src, std::string* raw) {
  Image img;
  std::uint32_t resourceRva = 0;
  if (!openImage(src, &img, &resourceRva)) return false;
  std::uint32_t byName = 0, byLanguage = 0, dataEntry = 0;
  if (!findEntry(img, resourceRva, 0, kTypeVersion, true, &byName) ||
      !findEntry(img, resourceRva, byName, kVersionResourceId, true, &byLanguage) ||
      !findEntry(img, resourceRva, byLanguage, kAnyEntry, false, &dataEntry))
    return false;
  std::uint32_t dataRva = 0, dataSize = 0;
  if (!resU32(img, resourceRva, dataEntry, &dataRva) || !resU32(img, resourceRva, static_cast<std::uint64_t>(dataEntry) + 4, &dataSize))
    return false;
  std::uint64_t off = 0, avail = 0;
  if (!mapRva(img, dataRva, &off, &avail) || dataSize > avail || dataSize < 6) return false;
  std::uint16_t rootLength = 0;
  if (!src.u16(off, &rootLength) || rootLength < 6 || rootLength > dataSize) return false;
  static_assert(kMaxVersionSize >= 0xFFFF);
  raw->assign(rootLength, '\0');
  return src.read(off, raw->data(), rootLength);
}

// ---------------------------------------------------------------------------
// Version blocks. Each block, at a 4-byte boundary of the resource:
//   OFFSET 0 SIZE 2  length of the block with its children
//   OFFSET 2 SIZE 2  length of the value: UTF-16 units for text (type 1),
//                    bytes for binary (type 0)
//   OFFSET 4 SIZE 2  type
//   OFFSET 6         key, UTF-16, NUL-terminated
//   then, at the next 4-byte boundary, the value, and at the next boundary
//   after it the children.
// Root: key "VS_VERSION_INFO", value the fixed information; its children
// "StringFileInfo" (children: one table per language and code page, whose
// children are the strings) and "VarFileInfo" (child "Translation").

constexpr std::size_t kHeader = 6;
constexpr std::uint16_t kTypeText = 1;

std::size_t align4(std::size_t v) { return (v + 3) & ~static_cast<std::size_t>(3); }

struct Block {
  std::size_t start = 0, end = 0;
  std::size_t keyStart = 0, keyUnits = 0;
  std::size_t valueStart = 0, valueBytes = 0;
  std::size_t childStart = 0;
  std::uint16_t valueLength = 0;
  std::uint16_t type = 0;
};

// Reads the block at `start`, which must lie within [start, limit).
bool readBlock(std::string_view b, std::size_t start, std::size_t limit, Block* out) {
  if (limit > b.size() || start > limit || limit - start < kHeader) return false;
  std::size_t length = vzbytes::getLe16(b.data() + start);
  if (length < kHeader || length > limit - start) return false;
  Block k;
  k.start = start;
  k.end = start + length;
  k.valueLength = vzbytes::getLe16(b.data() + start + 2);
  k.type = vzbytes::getLe16(b.data() + start + 4);
  k.keyStart = start + kHeader;
  std::size_t p = k.keyStart;
  while (true) {
    if (k.end - p < 2) return false;  // key without its NUL
    if (vzbytes::getLe16(b.data() + p) == 0) break;
    p += 2;
  }
  k.keyUnits = (p - k.keyStart) / 2;
  k.valueStart = std::min(align4(p + 2), k.end);
  std::size_t wanted = k.type == kTypeText ? static_cast<std::size_t>(k.valueLength) * 2 : k.valueLength;
  k.valueBytes = std::min(wanted, k.end - k.valueStart);
  k.childStart = std::min(align4(k.valueStart + k.valueBytes), k.end);
  *out = k;
  return true;
}

void appendUtf8(std::string* out, std::uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 units at [from, from + bytes), up to the first NUL, as UTF-8. At
// most 3 bytes per unit.
std::string utf16ToUtf8(std::string_view b, std::size_t from, std::size_t bytes) {
  std::string out;
  std::size_t end = from + (bytes & ~static_cast<std::size_t>(1));
  for (std::size_t p = from; p < end; p += 2) {
    std::uint32_t u = vzbytes::getLe16(b.data() + p);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && p + 2 < end) {
      std::uint32_t lo = vzbytes::getLe16(b.data() + p + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        appendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        p += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    appendUtf8(&out, u);
  }
  return out;
}

bool keyIs(std::string_view b, const Block& k, std::string_view name) {
  if (k.keyUnits != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::uint16_t u = vzbytes::getLe16(b.data() + k.keyStart + 2 * i);
    auto lower = [](std::uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    if (lower(u) != lower(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// The child of `parent` with the key `name`.
bool findChild(std::string_view b, const Block& parent, std::string_view name, Block* child) {
  std::size_t p = parent.childStart;
  while (p < parent.end) {
    Block c;
    if (!readBlock(b, p, parent.end, &c)) return false;
    if (keyIs(b, c, name)) {
      *child = c;
      return true;
    }
    p = align4(c.end);
  }
  return false;
}

template <typename F>
void forEachChild(std::string_view b, const Block& parent, F f) {
  std::size_t p = parent.childStart;
  while (p < parent.end) {
    Block c;
    if (!readBlock(b, p, parent.end, &c)) return;
    f(c);
    p = align4(c.end);
  }
}

// ---------------------------------------------------------------------------
// The information buffer handed to callers:
//   OFFSET 0  SIZE 4  "VZVI"
//   OFFSET 4  SIZE 4  R, the size of the version resource
//   OFFSET 8  SIZE 4  T, the offset of the text area: 16 + R rounded up to 4
//   OFFSET 12 SIZE 4  total size: T + R * 3 / 2 + 4
//   OFFSET 16 SIZE R  the version resource as in the file
//   OFFSET T          the UTF-8 form of every version string: the string
//                     whose value starts at offset o of the resource is at
//                     T + o * 3 / 2, NUL-terminated.
// Values start at 4-byte boundaries and a string of u units takes at most
// 3u + 1 bytes as UTF-8; the next string's value starts at least 2u + 8
// bytes further on in the resource, so texts never overlap and the last
// one ends within R * 3 / 2 + 1 bytes of T.

constexpr char kMagic[4] = {'V', 'Z', 'V', 'I'};
constexpr std::size_t kInfoHeader = 16;

struct InfoLayout {
  std::size_t raw = 0, textArea = 0, total = 0;
};

InfoLayout layoutFor(std::size_t rawSize) {
  InfoLayout l;
  l.raw = rawSize;
  l.textArea = kInfoHeader + align4(rawSize);
  l.total = l.textArea + rawSize * 3 / 2 + 4;
  return l;
}

bool isRootBlock(std::string_view raw, Block* root) {
  return readBlock(raw, 0, raw.size(), root) && root->end == raw.size() && keyIs(raw, *root, "VS_VERSION_INFO");
}

// Builds the information buffer from a version resource; false when the
// resource's root block is not a version block.
bool buildInfo(const std::string& raw, std::vector<unsigned char>* info) {
  Block root;
  if (!isRootBlock(raw, &root)) return false;
  InfoLayout l = layoutFor(raw.size());
  info->assign(l.total, 0);
  unsigned char* p = info->data();
  std::memcpy(p, kMagic, 4);
  vzbytes::putLe32(p + 4, static_cast<std::uint32_t>(l.raw));
  vzbytes::putLe32(p + 8, static_cast<std::uint32_t>(l.textArea));
  vzbytes::putLe32(p + 12, static_cast<std::uint32_t>(l.total));
  std::memcpy(p + kInfoHeader, raw.data(), raw.size());
  std::string_view b(raw);
  forEachChild(b, root, [&](const Block& group) {
    if (!keyIs(b, group, "StringFileInfo")) return;
    forEachChild(b, group, [&](const Block& table) {
      forEachChild(b, table, [&](const Block& str) {
        std::string text = utf16ToUtf8(b, str.valueStart, str.valueBytes);
        std::size_t at = l.textArea + str.valueStart * 3 / 2;
        if (at + text.size() + 1 > l.total) return;  // cannot happen; see the layout
        std::memcpy(p + at, text.data(), text.size());
        p[at + text.size()] = 0;
      });
    });
  });
  return true;
}

bool readFileResource(const char* fileName, std::string* raw) {
  if (!fileName) return false;
  int fd = ::open(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    FileSource src(fd, static_cast<std::uint64_t>(st.st_size));
    ok = extractVersionResource(src, raw);
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::uint32_t getFileVersionInfoSize(const char* fileName, std::uint32_t* handle) {
  if (handle) *handle = 0;
  std::string raw;
  Block root;
  if (!readFileResource(fileName, &raw) || !isRootBlock(raw, &root)) return 0;
  return static_cast<std::uint32_t>(layoutFor(raw.size()).total);
}

bool getFileVersionInfo(const char* fileName, std::uint32_t, std::uint32_t size, void* data) {
  std::string raw;
  std::vector<unsigned char> info;
  if (!data || !readFileResource(fileName, &raw) || !buildInfo(raw, &info) || info.size() > size) return false;
  std::memcpy(data, info.data(), info.size());
  return true;
}

bool versionInfoFromImage(const void* image, std::size_t size, std::vector<unsigned char>* info) {
  if (!image || !info) return false;
  MemorySource src(image, size);
  std::string raw;
  return extractVersionResource(src, &raw) && buildInfo(raw, info);
}

bool verQueryValue(const void* block, const char* subBlock, const void** buffer, std::uint32_t* length) {
  if (!block || !subBlock || !buffer || !length) return false;
  const auto* p = static_cast<const unsigned char*>(block);
  if (std::memcmp(p, kMagic, 4) != 0) return false;
  InfoLayout l = layoutFor(vzbytes::getLe32(p + 4));
  if (vzbytes::getLe32(p + 8) != l.textArea || vzbytes::getLe32(p + 12) != l.total) return false;
  std::string_view b(reinterpret_cast<const char*>(p + kInfoHeader), l.raw);

  Block node;
  if (!isRootBlock(b, &node)) return false;
  // Walk the path; remember whether it went through StringFileInfo to a
  // string (third level), whose value is given as text.
  std::string_view path(subBlock);
  int depth = 0;
  bool inStrings = false;
  while (!path.empty()) {
    std::size_t sep = path.find('\\');
    std::string_view part = path.substr(0, sep);
    path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
    if (part.empty()) continue;
    Block child;
    if (!findChild(b, node, part, &child)) return false;
    if (depth == 0) inStrings = keyIs(b, child, "StringFileInfo");
    node = child;
    ++depth;
  }
  if (inStrings && depth == 3) {
    const char* text = reinterpret_cast<const char*>(p + l.textArea + node.valueStart * 3 / 2);
    *buffer = text;
    *length = static_cast<std::uint32_t>(std::strlen(text) + 1);
    return true;
  }
  *buffer = p + kInfoHeader + node.valueStart;
  *length = static_cast<std::uint32_t>(node.valueBytes);
  return true;
}

}  // namespace vzver
