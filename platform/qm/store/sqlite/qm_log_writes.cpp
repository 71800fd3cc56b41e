// qm_log_writes.cpp - the store's file layer: writes to the log held and
// handed down together (see qm_log_writes.h).
#include "qm_log_writes.h"

#include <pthread.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vzqm {

namespace {

// Below 128 KiB: SQLite's own layer writes at most that much in one call.
constexpr int kHeldBytes = 96 * 1024;
constexpr int kFrameHeaderBytes = 24;
const char* const kName = "vzqm-store";

sqlite3_vfs* below = nullptr;  // SQLite's own layer (or whatever was the default)

struct File {
  sqlite3_file base;
  sqlite3_file* real;  // the file of the layer below, right after this struct
  bool log;
  // Held writes of a log: `used` bytes from offset `start`.
  unsigned char* held;
  int used;
  sqlite3_int64 start;
  bool commitFrame;    // the last write held was the header of a commit frame
  pthread_t writer;    // the thread that held them
  File* nextHeld;      // in the list of files with writes held
};

sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

// Files with writes held outside a commit (a transaction that spilled
// pages into the log before its end): seldom any.
std::mutex heldLock;
File* heldFiles = nullptr;
std::atomic<int> heldCount{0};

void unlist(File* f) {
  std::lock_guard<std::mutex> guard(heldLock);
  for (File** p = &heldFiles; *p; p = &(*p)->nextHeld)
    if (*p == f) {
      *p = f->nextHeld;
      heldCount.fetch_sub(1);
      break;
    }
  f->nextHeld = nullptr;
}

void list(File* f) {
  std::lock_guard<std::mutex> guard(heldLock);
  for (File* p = heldFiles; p; p = p->nextHeld)
    if (p == f) return;
  f->nextHeld = heldFiles;
  heldFiles = f;
  heldCount.fetch_add(1);
}

// Hands the held writes down: SQLite's result of the one write.
int flush(File* f) {
  if (f->used == 0) return SQLITE_OK;
  int n = f->used;
  f->used = 0;
  f->commitFrame = false;
  if (heldCount.load() > 0) unlist(f);
  return f->real->pMethods->xWrite(f->real, f->held, n, f->start);
}

// Before a shared-memory call of this thread: the writes it holds go down.
void flushThisThread() {
  if (heldCount.load() == 0) return;
  pthread_t me = ::pthread_self();
  for (;;) {
    File* mine = nullptr;
    {
      std::lock_guard<std::mutex> guard(heldLock);
      for (File* p = heldFiles; p; p = p->nextHeld)
        if (::pthread_equal(p->writer, me)) {
          mine = p;
          break;
        }
    }
    if (!mine) return;
    // A failure here only concerns frames no commit has made visible yet;
    // SQLite reads or syncs the log before it relies on them and is told then.
    if (flush(mine) != SQLITE_OK) {
      mine->used = 0;
      unlist(mine);
    }
  }
}

int xClose(sqlite3_file* f) {
  File* k = self(f);
  int rc = flush(k);
  if (k->held) unlist(k);
  std::free(k->held);
  k->held = nullptr;
  int closed = inner(f)->pMethods->xClose(inner(f));
  return rc != SQLITE_OK ? rc : closed;
}

int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  if (int rc = flush(self(f)); rc != SQLITE_OK) return rc;
  return inner(f)->pMethods->xRead(inner(f), b, n, o);
}

int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  File* k = self(f);
  if (!k->log || !k->held) return inner(f)->pMethods->xWrite(inner(f), b, n, o);
  if (k->used > 0 && (o != k->start + k->used || k->used + n > kHeldBytes)) {
    if (int rc = flush(k); rc != SQLITE_OK) return rc;
  }
  if (n > kHeldBytes) return inner(f)->pMethods->xWrite(inner(f), b, n, o);
  if (k->used == 0) k->start = o;
  std::memcpy(k->held + k->used, b, static_cast<std::size_t>(n));
  k->used += n;
  bool wasCommitHeader = k->commitFrame;
  const auto* p = static_cast<const unsigned char*>(b);
  // A frame header: bytes 4-7 hold the database's size after a commit, zero
  // in the other frames.
  k->commitFrame = n == kFrameHeaderBytes && (p[4] | p[5] | p[6] | p[7]) != 0;
  if (wasCommitHeader) return flush(k);  // the commit frame's page: all down now
  if (!k->commitFrame && n != kFrameHeaderBytes) {
    // Held past this call (a transaction spilling pages before its end):
    // listed, so that the thread's next lock or index call hands it down.
    k->writer = ::pthread_self();
    list(k);
  }
  return SQLITE_OK;
}

int xTruncate(sqlite3_file* f, sqlite3_int64 s) {
  if (int rc = flush(self(f)); rc != SQLITE_OK) return rc;
  return inner(f)->pMethods->xTruncate(inner(f), s);
}
int xSync(sqlite3_file* f, int flags) {
  if (int rc = flush(self(f)); rc != SQLITE_OK) return rc;
  return inner(f)->pMethods->xSync(inner(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* s) {
  if (int rc = flush(self(f)); rc != SQLITE_OK) return rc;
  return inner(f)->pMethods->xFileSize(inner(f), s);
}
int xLock(sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); }
int xUnlock(sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* r) {
  return inner(f)->pMethods->xCheckReservedLock(inner(f), r);
}
int xFileControl(sqlite3_file* f, int op, void* a) {
  if (int rc = flush(self(f)); rc != SQLITE_OK) return rc;
  return inner(f)->pMethods->xFileControl(inner(f), op, a);
}
int xSectorSize(sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); }
int xDeviceCharacteristics(sqlite3_file* f) {
  return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
}
int xShmMap(sqlite3_file* f, int i, int n, int w, void volatile** p) {
  flushThisThread();
  return inner(f)->pMethods->xShmMap(inner(f), i, n, w, p);
}
int xShmLock(sqlite3_file* f, int o, int n, int fl) {
  flushThisThread();
  return inner(f)->pMethods->xShmLock(inner(f), o, n, fl);
}
void xShmBarrier(sqlite3_file* f) {
  flushThisThread();
  inner(f)->pMethods->xShmBarrier(inner(f));
}
int xShmUnmap(sqlite3_file* f, int d) {
  flushThisThread();
  return inner(f)->pMethods->xShmUnmap(inner(f), d);
}
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
  return inner(f)->pMethods->xFetch(inner(f), o, n, p);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
  return inner(f)->pMethods->xUnfetch(inner(f), o, p);
}

sqlite3_io_methods methodsFor(int version) {
  sqlite3_io_methods m = {version, xClose, xRead, xWrite, xTruncate, xSync, xFileSize,
                          xLock, xUnlock, xCheckReservedLock, xFileControl, xSectorSize,
                          xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier, xShmUnmap,
                          xFetch, xUnfetch};
  return m;
}
// One table per version of the layer below's methods, so that SQLite sees
// the same calls available as below.
const sqlite3_io_methods methods1 = methodsFor(1);
const sqlite3_io_methods methods2 = methodsFor(2);
const sqlite3_io_methods methods3 = methodsFor(3);

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  File* k = self(f);
  std::memset(k, 0, sizeof *k);
  k->real = reinterpret_cast<sqlite3_file*>(k + 1);
  int rc = below->xOpen(below, name, k->real, flags, outFlags);
  if (!k->real->pMethods) {
    k->base.pMethods = nullptr;
    return rc;
  }
  int version = k->real->pMethods->iVersion;
  k->base.pMethods = version >= 3 ? &methods3 : version == 2 ? &methods2 : &methods1;
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL)) {
    k->log = true;
    // Without a buffer the log's writes go down one by one, as before.
    k->held = static_cast<unsigned char*>(std::malloc(kHeldBytes));
  }
  return rc;
}

sqlite3_vfs layer;

bool registerLayer() {
  below = sqlite3_vfs_find(nullptr);
  if (!below) return false;
  layer = *below;
  layer.iVersion = below->iVersion;
  layer.zName = kName;
  layer.szOsFile = static_cast<int>(sizeof(File)) + below->szOsFile;
  layer.xOpen = xOpen;
  return sqlite3_vfs_register(&layer, 0) == SQLITE_OK;
}

}  // namespace

const char* storeVfs() {
  static const bool registered = registerLayer();
  return registered ? kName : nullptr;
}

}  // namespace vzqm
