// qm_log_writes.h - the file layer under the store's SQLite connections
// that writes each commit into the log with one system call.
//
// SQLite writes every frame of the log (write-ahead log) as two writes, its
// 24-byte header and its page, so that a put, which changes two or three
// pages, makes four to six writes, each a system call. This layer (a VFS
// over SQLite's own) holds the writes to a log that follow one another in
// the file and hands them down as one write when:
//   - the frame that commits a transaction has been written (its header
//     holds the size of the database after the commit), so that a commit's
//     frames are in the file, or their failure reported to that COMMIT,
//     before SQLite makes the commit visible to other connections;
//   - anything else is asked of the log (read, sync, size, truncate,
//     close), so that SQLite never reads back what it wrote from the file
//     without it;
//   - the connection touches the locks or the index of its store (the
//     shared-memory calls), so that no writes of a transaction rolled back
//     are handed down after the write lock has gone to another writer;
//   - the writes held reach kHeldBytes, or a write does not follow them.
// A process that dies with writes held loses only frames of a transaction
// that had not committed, as if it had died before writing them.
//
// Threads: a file belongs to the connection that opened it, used by one
// thread at a time; the shared-memory calls of a thread hand down the held
// writes of the log that thread wrote last.
#pragma once

namespace vzqm {

// The name of the layer for sqlite3_open_v2, registered on first use.
// Empty when it could not be registered (SQLite's own layer is used).
const char* storeVfs();

}  // namespace vzqm
