// product_fixture.h - a whole installed product under a test's platform
// root, for the uninstaller's tests: the installation and data trees, the
// registry (product key, components, uninstall entry, event-log source,
// service, shared-DLL counts, environment), the group file and a program
// folder, each beside things of other products that must stay.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vztest.h"

namespace pkgremove::testing {

class ProductTest : public vztest::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Paths of the fixture.
  std::string machine;   // everything of the fixture lives below this
  std::string install;   // FilePath
  std::string data;      // WorkPath
  std::string menu;      // Common Programs
  std::string foreign;   // another product's directory
  std::string doubleLog; // command lines of the removal-program doubles

  // Writes the registry (the product's values may be replaced through
  // `productValues`, as REGEDIT4 data texts, e.g. "\"/x\"").
  void WriteRegistry(const std::map<std::string, std::string>& productValues = {});
  void ImportRegistry(const std::string& text);

  // The removal-program doubles' recorded lines: "NAME\tCOMMAND LINE".
  std::vector<std::string> DoubleCalls() const;

  bool Exists(const std::string& path) const;
  bool KeyExists(const std::string& path) const;
  bool ValueExists(const std::string& key, const std::string& name) const;
  std::string Value(const std::string& key, const std::string& name) const;

  // Every file and directory of the fixture's foreign things, the checks
  // that must hold after any route.
  void ExpectForeignThingsStay() const;

  // Environment for running pkgremove: the doubles on PATH, the log.
  std::map<std::string, std::string> ProgramEnv() const;

 private:
  std::string oldPath_;
};

inline constexpr char kEnvKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
inline constexpr char kProduct[] = "SOFTWARE\\Tarvex\\Norvane\\CurrentVersion";
inline constexpr char kServer[] = "Norvane Server for Windows NT";

}  // namespace pkgremove::testing
