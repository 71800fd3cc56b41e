// qm_paths.h - where queue managers live on disk, and their names.
//
// Every queue manager is one directory <WorkPath>/qmgrs/<dir>/ holding its
// SQLite store (qm.db with its WAL files), the shared mapping that processes
// use to wake each other (qm.shm), one lock file per live connection
// (conn/), an administration lock (admin.lock) and its error log
// (errors/AVZERROR.LOG). The default queue manager's name is kept in the file
// <WorkPath>/qmgrs/@default ('@' cannot occur in a queue manager name).
//
// Names: 1 to 48 characters of A-Z a-z 0-9 . _ / %, other than "." and "..";
// case matters. A '/' is written as '&' in the directory name. A name field of
// a call is read as a whole (up to its first NUL, trailing blanks dropped) and
// is then valid or refused as a whole: "Q X" is refused, never taken as "Q".
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "vzrecords.h"

namespace vzqm {

// <WorkPath>/qmgrs.
std::string qmgrsDirectory();
// Directory of the named queue manager (which need not exist).
std::string queueManagerDirectory(const std::string& name);
std::string databasePath(const std::string& name);
std::string sharedPath(const std::string& name);
// The file naming the PostgreSQL server of a queue manager kept there
// (qm.store); a queue manager without it keeps its store in qm.db.
std::string storeSettingPath(const std::string& name);
// True when the queue manager has a store of either kind.
bool queueManagerExists(const std::string& name);

// True when the text is a valid object or queue manager name.
bool validName(const std::string& name);
// The name in a fixed-width name field of a call (null: "").
std::string nameField(const char* field, std::size_t width = vz::kNameLength);

// The name recorded as default, or "" when none is.
std::string defaultQueueManager();
// Records `name` as default ("" removes the record). Throws std::runtime_error.
void setDefaultQueueManager(const std::string& name);

// Appends one time-stamped line to the queue manager's error log; never fails.
void logEvent(const std::string& queueManager, const std::string& text);

// Creates a directory and its parents; throws std::runtime_error.
void makeDirectories(const std::string& path);

}  // namespace vzqm
