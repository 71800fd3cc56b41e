// qm_stores.cpp - the one place that knows which stores there are: the
// store a queue manager's directory names, and the store a create option
// asks for.
#include "qm_admin_store.h"
#include "qm_checks.h"
#include "qm_paths.h"
#include "qm_pg_admin.h"
#include "qm_pg_connection.h"
#include "qm_pg_store.h"
#include "qm_sqlite_store.h"
#include "qm_store.h"

namespace vzqm {

std::unique_ptr<Store> connectStore(const std::string& queueManagerName) {
  std::string target = queueManagerName.empty() ? defaultQueueManager() : queueManagerName;
  // A queue manager kept on PostgreSQL names its server in its directory.
  if (auto conninfo = validName(target) ? postgresStore(target) : std::nullopt)
    return std::make_unique<PgStore>(target, *conninfo);
  return std::make_unique<SqliteStore>(queueManagerName);
}

}  // namespace vzqm

namespace vzqm::admin {

std::unique_ptr<AdminStore> adminStoreOf(const std::string& qm) {
  if (auto conninfo = postgresStore(qm)) return postgresAdminStore(qm, *conninfo);
  return sqliteAdminStore(qm);
}

std::unique_ptr<AdminStore> newAdminStore(const std::string& qm, const std::string& option) {
  if (option.empty() || option == "sqlite") return sqliteAdminStore(qm);
  return postgresAdminStore(qm, pg::storeOption(option));
}

}  // namespace vzqm::admin
