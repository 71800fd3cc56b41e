// pg_test_server.cpp - starts and stops the PostgreSQL server that the
// PostgreSQL tests of one ctest run share (see pg_server.h).
#include "pg_server.h"

int main(int argc, char** argv) { return qmtest::PgServer::sharedServerMain(argc, argv); }
