// A store made before stores kept the map of their pages never gives space
// back; the queue manager's start rebuilds it with the map, keeping every
// message, and a rebuild that is killed or has no room leaves it as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qm_compact.h"
#include "qm_log_writes.h"
#include "qm_paths.h"
#include "qm_test_support.h"
#include "vztest.h"

namespace qmtest {
namespace {

constexpr int kMessages = 8000;
// Every so many messages one is put at a lower priority: those are left on
// the queue when the others are got, scattered over the whole file.
constexpr int kKeptEvery = 40;

long long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

std::string body(int i) {
  std::string b(100, static_cast<char>('a' + i % 26));
  char head[32];
  int n = std::snprintf(head, sizeof head, "message %06d ", i);
  b.replace(0, static_cast<std::size_t>(n), head);
  return b;
}

// The store's auto_vacuum mode (0 none, 2 incremental) read by a connection
// of its own, which also says whether the file is sound.
int vacuumMode(const std::string& path, std::string* integrity = nullptr) {
  sqlite3* db = nullptr;
  int mode = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA auto_vacuum", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      mode = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    if (integrity &&
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      *integrity = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    if (integrity) sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return mode;
}

class OldStoreTest : public QmTest {
 protected:
  void SetUp() override {
    QmTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    prepare();
  }

  void prepare() {
    path_ = vzqm::databasePath(kQm);
    defineQueue("BIG", vz::kQueueTypeLocal, {{vz::kSelMaximumDepth, false, 100000, ""}});
    disconnect();
  }

  void disconnect() {
    if (hconn_ == -1) return;
    Codes c;
    VZDISC(&hconn_, &c.cc, &c.rc);
    EXPECT_EQ(c, kOk);
    hconn_ = -1;
  }

  // Turns the running queue manager's store, with nobody connected, into
  // one of the old layout (no map of its pages), fills BIG and gets all but
  // the low-priority messages; leaves it stopped. The size of the file
  // after the drain.
  long long fillAndDrainOldStore() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA auto_vacuum=NONE; VACUUM;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(vacuumMode(path_), 0);
    EXPECT_EQ(connect(kQm, &hconn_), kOk);
    vz::ObjectHandle h = openOk("BIG", vz::kOpenOutput);
    vz::PutMessageOptions pmo;
    pmo.options = vz::kPutSyncpoint;
    for (int i = 0; i < kMessages; ++i) {
      vz::MessageDescriptor md;
      md.priority = i % kKeptEvery == 0 ? 0 : 5;
      md.persistence = i % 2 ? vz::kPersistent : vz::kNotPersistent;
      EXPECT_EQ(put(h, body(i), &md, &pmo), kOk);
      if ((i + 1) % 100 == 0) {
        EXPECT_EQ(commit(), kOk);
      }
    }
    close(&h);
    h = openOk("BIG", vz::kOpenInputShared);
    for (int i = 0; i < kMessages - kMessages / kKeptEvery; ++i) {
      Got g = get(h);
      EXPECT_EQ(g.codes, kOk);
      if (g.codes != kOk) break;
    }
    close(&h);
    disconnect();
    EXPECT_TRUE(vzqm::admin::stopQueueManager(kQm, true, 0));
    return fileSize(path_);
  }

  // Every message kept, in order, whole.
  void expectKeptMessages() {
    if (hconn_ == -1) {
      ASSERT_EQ(connect(kQm, &hconn_), kOk);
    }
    vz::ObjectHandle h = openOk("BIG", vz::kOpenInputShared);
    for (int i = 0; i < kMessages; i += kKeptEvery) {
      Got g = get(h);
      ASSERT_EQ(g.codes, kOk) << "message " << i;
      EXPECT_EQ(g.data, body(i));
      EXPECT_EQ(g.md.persistence, i % 2 ? vz::kPersistent : vz::kNotPersistent);
    }
    EXPECT_EQ(get(h).codes, failed(vz::kRcNoMessageAvailable));
    close(&h);
  }

  std::string path_;
};

TEST_F(OldStoreTest, StartRebuildsItSoThatItShrinksAndKeepsEveryMessage) {
  long long drained = fillAndDrainOldStore();
  // Without the map nothing was given back.
  ASSERT_GT(drained, 3'000'000);
  vztest::RunResult r = vztest::run({vztest::binPath("vzqm"), "start", kQm});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("AVZ6201: The store of queue manager QM1 ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("AVZ6202: The store of queue manager QM1 was rebuilt: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("queue manager QM1 started"), std::string::npos) << r.out;
  EXPECT_LT(r.out.find("AVZ6202"), r.out.find("queue manager QM1 started"));
  std::string integrity;
  EXPECT_EQ(vacuumMode(path_, &integrity), 2);
  EXPECT_EQ(integrity, "ok");
  long long rebuilt = fileSize(path_);
  EXPECT_LT(rebuilt, drained / 4) << "drained " << drained << ", rebuilt " << rebuilt;
  std::ifstream log(vzqm::queueManagerDirectory(kQm) + "/errors/AVZERROR.LOG");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("AVZ6202: The store of queue manager QM1 was rebuilt"), std::string::npos);
  expectKeptMessages();
  // A later start finds nothing to do.
  disconnect();
  ASSERT_TRUE(vzqm::admin::stopQueueManager(kQm, true, 0));
  r = vztest::run({vztest::binPath("vzqm"), "start", kQm});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("AVZ62"), std::string::npos) << r.out;
}

// A file system layer over SQLite's own that ends the process at a chosen
// write to a store's log once the rebuild has begun (armed by its progress
// hook): at the first write, at the Nth, or at the header of the frame that
// commits the rebuild, the last moment before it would be whole.
namespace killvfs {

enum class At { kFirstWrite, kTwentiethWrite, kCommitFrame };
At at = At::kFirstWrite;
bool armed = false;
int writes = 0;
sqlite3_vfs* real = nullptr;

struct File {
  sqlite3_file base;
  sqlite3_file* real;
  bool log;
};

sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int xClose(sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); }
int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  return inner(f)->pMethods->xRead(inner(f), b, n, o);
}
int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  if (armed && reinterpret_cast<File*>(f)->log) {
    ++writes;
    const auto* p = static_cast<const unsigned char*>(b);
    bool commitHeader = n == 24 && (p[4] | p[5] | p[6] | p[7]) != 0;
    if ((at == At::kFirstWrite) || (at == At::kTwentiethWrite && writes == 20) ||
        (at == At::kCommitFrame && commitHeader))
      ::raise(SIGKILL);
  }
  return inner(f)->pMethods->xWrite(inner(f), b, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 s) { return inner(f)->pMethods->xTruncate(inner(f), s); }
int xSync(sqlite3_file* f, int flags) { return inner(f)->pMethods->xSync(inner(f), flags); }
int xFileSize(sqlite3_file* f, sqlite3_int64* s) { return inner(f)->pMethods->xFileSize(inner(f), s); }
int xLock(sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); }
int xUnlock(sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* r) {
  return inner(f)->pMethods->xCheckReservedLock(inner(f), r);
}
int xFileControl(sqlite3_file* f, int op, void* a) {
  return inner(f)->pMethods->xFileControl(inner(f), op, a);
}
int xSectorSize(sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); }
int xDeviceCharacteristics(sqlite3_file* f) {
  return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
}
int xShmMap(sqlite3_file* f, int i, int n, int w, void volatile** p) {
  return inner(f)->pMethods->xShmMap(inner(f), i, n, w, p);
}
int xShmLock(sqlite3_file* f, int o, int n, int fl) {
  return inner(f)->pMethods->xShmLock(inner(f), o, n, fl);
}
void xShmBarrier(sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); }
int xShmUnmap(sqlite3_file* f, int d) { return inner(f)->pMethods->xShmUnmap(inner(f), d); }
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
  return inner(f)->pMethods->xFetch(inner(f), o, n, p);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
  return inner(f)->pMethods->xUnfetch(inner(f), o, p);
}

const sqlite3_io_methods methods = {3, xClose, xRead, xWrite, xTruncate, xSync, xFileSize,
                                    xLock, xUnlock, xCheckReservedLock, xFileControl,
                                    xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
                                    xShmBarrier, xShmUnmap, xFetch, xUnfetch};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* k = reinterpret_cast<File*>(f);
  k->real = reinterpret_cast<sqlite3_file*>(k + 1);
  k->log = flags & SQLITE_OPEN_WAL;
  int rc = real->xOpen(real, name, k->real, flags, outFlags);
  k->base.pMethods = k->real->pMethods ? &methods : nullptr;
  return rc;
}

sqlite3_vfs vfs;

// Made the default file system layer of this process.
// Put over the store's own layer (qm_log_writes.h), under its name, so that
// the store's connections open their files through this one.
void install() {
  const char* store = vzqm::storeVfs();
  real = sqlite3_vfs_find(store);
  vfs = *real;
  vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
  vfs.xOpen = xOpen;
  sqlite3_vfs_register(&vfs, 1);
}

void arm() { armed = true; }

}  // namespace killvfs

TEST_F(OldStoreTest, ARebuildKilledInTheMiddleLeavesTheStoreAsItWas) {
  long long drained = fillAndDrainOldStore();
  ASSERT_GT(drained, 3'000'000);
  const struct {
    killvfs::At at;
    const char* name;
  } cases[] = {{killvfs::At::kFirstWrite, "at its first write to the log"},
               {killvfs::At::kTwentiethWrite, "at its twentieth write to the log"},
               {killvfs::At::kCommitFrame, "just before its commit frame"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("the rebuild killed ") + c.name);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      killvfs::install();
      killvfs::at = c.at;
      vzqm::setCompactionProgress(killvfs::arm);
      vzqm::admin::startQueueManager(kQm);
      ::_exit(3);  // the rebuild ended before its kill point
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended with status " << status;
    std::string integrity;
    EXPECT_EQ(vacuumMode(path_, &integrity), 0);
    EXPECT_EQ(integrity, "ok");
    EXPECT_EQ(vzqm::admin::queueManagerState(kQm), vzqm::RunState::kStopped);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(vzqm::admin::startQueueManager(kQm));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("AVZ6202"), std::string::npos) << out;
  EXPECT_EQ(vacuumMode(path_), 2);
  EXPECT_LT(fileSize(path_), drained / 4);
  expectKeptMessages();
}

// The rebuild needs room for a copy of what the store holds: on a disk too
// small it is not begun, the queue manager starts on the store as it is, and
// a later start with room rebuilds it.
class OldStoreFullDiskTest : public OldStoreTest {
 protected:
  void SetUp() override {
    vztest::RootTest::SetUp();
    if (::mount("tmpfs", root().c_str(), "tmpfs", 0, "size=40m") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    mounted_ = true;
    vzqm::admin::createQueueManager(kQm, {});
    prepare();
  }
  void TearDown() override {
    QmTest::TearDown();
    if (mounted_) {
      ::umount2(root().c_str(), MNT_DETACH);
      ::rmdir(root().c_str());
    }
  }
  bool mounted_ = false;
};

TEST_F(OldStoreFullDiskTest, TooLittleRoomLeavesTheStoreAsItWasAndStarts) {
  long long drained = fillAndDrainOldStore();
  ASSERT_GT(drained, 3'000'000);
  // What the store holds: about 200 messages, a few hundred KB. The disk is
  // filled but for 1 MB, less than the copy and its slack need.
  std::string filler = root() + "/filler";
  {
    struct statvfs fs;
    ASSERT_EQ(::statvfs(root().c_str(), &fs), 0);
    long long room = static_cast<long long>(fs.f_bavail) * fs.f_frsize;
    std::ofstream f(filler, std::ios::binary);
    std::string chunk(1 << 20, 'f');
    for (long long left = room - (1 << 20); left > 0; left -= chunk.size())
      f.write(chunk.data(), std::min<long long>(left, chunk.size()));
  }
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(vzqm::admin::startQueueManager(kQm));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("AVZ6203: The store of queue manager QM1 could not be rebuilt with a map of "
                     "its pages: the disk of "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("free, the rebuild needs about"), std::string::npos) << err;
  EXPECT_EQ(vzqm::admin::queueManagerState(kQm), vzqm::RunState::kRunning);
  EXPECT_EQ(vacuumMode(path_), 0);
  ASSERT_EQ(connect(kQm, &hconn_), kOk);
  EXPECT_EQ(depth("BIG"), kMessages / kKeptEvery);
  disconnect();
  ASSERT_TRUE(vzqm::admin::stopQueueManager(kQm, true, 0));
  ::unlink(filler.c_str());
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(vzqm::admin::startQueueManager(kQm));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("AVZ6202"), std::string::npos) << out;
  EXPECT_EQ(vacuumMode(path_), 2);
  expectKeptMessages();
}

}  // namespace
}  // namespace qmtest
