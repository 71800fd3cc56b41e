// Test double of the outside removal programs ("UNINST.EXE", "artexe.exe"):
// appends one line to $VZ_DOUBLE_LOG with its own file name, a tab and the
// command line it was started with (VZ_CMDLINE), and exits 0. When
// VZ_DOUBLE_GATE names a file, it first waits (up to a minute) until that
// file exists, so a test can look at the uninstaller while it waits.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* log = std::getenv("VZ_DOUBLE_LOG");
  const char* line = std::getenv("VZ_CMDLINE");
  if (!log || argc < 1) return 2;
  if (const char* gate = std::getenv("VZ_DOUBLE_GATE")) {
    struct stat st;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::stat(gate, &st) != 0) {
      // The test opens the gate within moments; a gate still shut after a
      // minute is a failure, said as such, not a run that goes on.
      if (std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr, "record_double: gave up waiting for the gate %s\n", gate);
        return 4;
      }
      ::usleep(10000);
    }
  }
  const char* name = std::strrchr(argv[0], '/');
  name = name ? name + 1 : argv[0];
  FILE* f = std::fopen(log, "a");
  if (!f) return 3;
  std::fprintf(f, "%s\t%s\n", name, line ? line : "");
  std::fclose(f);
  return 0;
}
