// product_fixture.cpp - the installed product of the uninstaller's tests.
#include "product_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vzregistry.h"

namespace fs = std::filesystem;

namespace pkgremove::testing {

namespace {

// Creates the parents first, since writing the file doesn't do so; a directory that already exists
// is no error, so the calls below can share one tree in any order.
void touch(const std::string& path, const std::string& content = "x") {
  fs::create_directories(fs::path(path).parent_path());
  vztest::writeFile(path, content);
}

// Puts a removal-program double at the place where the product would have the real program.
// fs::copy_file makes no directories, hence the parents first.
void copyDouble(const std::string& name, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(std::string(VZ_DOUBLES_DIR) + "/" + name, to,
                fs::copy_options::overwrite_existing);
}

}  // namespace

// Order matters here: root() belongs to the base fixture, the paths are derived from it, and the
// files, the environment and the registry are derived from the paths.
void ProductTest::SetUp() {
  vztest::RootTest::SetUp();
  machine = root() + "/machine";
  install = machine + "/prod";
  data = machine + "/data";
  menu = machine + "/menu";
  foreign = machine + "/foreign";
  doubleLog = root() + "/doubles.log";

  // The tree mixes directories that every route must clear with some that only certain routes
  // take, such as clients and html. bin/sub/deep makes a removal of bin go down more than one
  // level.
  for (const char* f : {"bin/avzxcs2.dll", "bin/vzm.dll", "bin/shared.dll", "bin/zero.dll",
                        "book/guide.pdf", "html/index.htm", "java/lib/vz.jar", "java/lib/bad.jar",
                        "vzv/v.dat", "helvio/HELVIO.ZIP", "tools/c/include/vz.h",
                        "tools/lib/vz.a", "uninst/setup.isu", "wvz/w.dat", "readme.txt",
                        "clients/c.dat", "vzsc/s.dat", "bin/sub/deep/d.dat"})
    touch(install + "/" + f);
  // This double needs a place in bin because the tests expect it to be started by its full path
  // there, while UNINST.EXE is started by its bare name.
  copyDouble("artexe.exe", install + "/bin/artexe.exe");
  for (const char* f : {"vzs.ini", "vzs.ori", "conv/table/ccsid.bkp", "conv/table/t.tbl",
                        "errors/AVZERROR.LOG", "exits/exit.so", "log/l.log", "qmgrs/QM1/q.db"})
    touch(data + "/" + f);
  touch(menu + "/Norvane/Start.lnk");
  touch(menu + "/Other/Other.lnk");
  touch(foreign + "/other.dll");
  touch(foreign + "/keep/file.txt");
  // Two groups, so that the removal of vzm can be told from the loss of the whole group file.
  touch(root() + "/groups", "vzm:alice,bob\nother:carol\n");

  // getenv gives null for an unset PATH, which a std::string must not be built from; such a PATH
  // is kept as an empty string.
  oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The doubles' directory goes in front, so a bare program name finds a double before anything
  // else on the PATH.
  setenv("PATH", (std::string(VZ_DOUBLES_DIR) + ":" + oldPath_).c_str(), 1);
  setenv("VZ_DOUBLE_LOG", doubleLog.c_str(), 1);
  setenv("VZFIXTURE_MENU", menu.c_str(), 1);
  WriteRegistry();
}

// Also undoes a PATH that the test itself changed, so that the next test in this process finds its
// programs again.
void ProductTest::TearDown() {
  setenv("PATH", oldPath_.c_str(), 1);
  vztest::RootTest::TearDown();
}

// Replaces rather than merges: the text first deletes the SOFTWARE and SYSTEM trees, so a test can
// call this again after a removal and start from the full registry. Files aren't restored.
void ProductTest::WriteRegistry(const std::map<std::string, std::string>& productValues) {
  std::map<std::string, std::string> product = {
      {"FilePath", "\"" + install + "\""},
      {"WorkPath", "\"" + data + "\""},
      {"Language", "\"English\""},
      {"ProgramFolder", "\"Norvane\""},
  };
  // A given name overrides its default or adds a value. The data goes into the text as it is, so
  // strings must bring their own quotes.
  for (const auto& [k, v] : productValues) product[k] = v;
  std::ostringstream t;
  t << "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE]\n[-HKEY_LOCAL_MACHINE\\SYSTEM]\n\n"
    << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion]\n";
  // The data "-" leaves the value out altogether, which differs from "\"\"", a value that is
  // present but empty.
  for (const auto& [k, v] : product)
    if (v != "-") t << "\"" << k << "\"=" << v << "\n";
  // One component name, "Norvane Client", is the beginning of another, to test matching by prefix.
  // Of the shared-DLL records, shared.dll counts 1 and zero.dll 0, while bad.jar holds two binary
  // bytes instead of a dword.
  t << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components]\n"
    << "\"" << kServer << "\"=\"srv.isu\"\n"
    << "\"Norvane Client\"=\"cli.isu\"\n"
    << "\"Norvane Client Extras\"=\"extras.isu\"\n"
    << "\"Norvane Tools\"=\"tools.isu\"\n"
    << "\"ServerBase\"=\"base.isu\"\n"
    << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components\\Details]\n"
    << "\"x\"=\"y\"\n"
    << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Other]\n\"Keep\"=\"yes\"\n"
    << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VZ Base]\n"
    << "\"DisplayName\"=\"Norvane\"\n"
    << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other]\n"
    << "\"DisplayName\"=\"Other\"\n"
    << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs]\n"
    << "\"" << install << "/bin/shared.dll\"=dword:00000001\n"
    << "\"" << install << "/bin/zero.dll\"=dword:00000000\n"
    << "\"" << install << "/java/lib/bad.jar\"=hex:00,00\n"
    << "\"" << data << "/conv/table/t.tbl\"=dword:00000000\n"
    << "\"" << foreign << "/other.dll\"=dword:00000000\n"
    << "\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User shell "
       "folders]\n"
    << "\"Common Programs\"=hex(2):"; 
  // "%VZFIXTURE_MENU%" as an expandable string.
  std::string ref = "%VZFIXTURE_MENU%";
  // Runs one step past the text to write the terminating zero: the 16 characters become 17 bytes,
  // 25,56,5a and so on up to 25,00.
  for (std::size_t i = 0; i <= ref.size(); ++i) {
    char b[4];
    // The cast keeps a character above 7f from being sign-extended to more than two digits; b has
    // room for two digits and the terminator.
    std::snprintf(b, sizeof b, "%02x", i < ref.size() ? static_cast<unsigned char>(ref[i]) : 0);
    t << (i ? "," : "") << b;
  }
  // The lists mix product entries with others. In PATH, binaries begins with the same text as the
  // product's bin but is an entry of its own, so a plain prefix match would wrongly take it.
  t << "\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\TarvexNorvane]\n"
    << "\"Type\"=dword:00000010\n\"ImagePath\"=\"" << install << "/bin/vzsvc\"\n"
    << "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\OtherService]\n"
    << "\"Type\"=dword:00000010\n"
    << "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Norvane]\n"
    << "\"EventMessageFile\"=\"" << install << "/bin/vzmsg.dll\"\n"
    << "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Other]\n"
    << "\"EventMessageFile\"=\"x\"\n"
    << "\n[HKEY_LOCAL_MACHINE\\" << kEnvKey << "]\n"
    << "\"DVZ_PATH\"=\"" << install << "\"\n"
    << "\"DVZ_XLAT_PATH\"=\"" << data << "/conv\"\n"
    << "\"VZCHLLIB\"=\"" << data << "\"\n"
    << "\"VZCHLTAB\"=\"AMQCLCHL.TAB\"\n"
    << "\"CLASSPATH\"=\"" << install << "/helvio/helvio.zip;/Other/X.zip;" << install
    << "/java/lib\"\n"
    << "\"PATH\"=\"/usr/bin;" << install << "/bin;" << install << "/binaries;/Other/Bin;"
    << install << "/tools/c/samples/bin\"\n"
    << "\"INCLUDE\"=\"" << install << "/tools/c/include\"\n"
    << "\"LIB\"=\"" << install << "/tools/lib;/Other/Lib\"\n"
    << "\"OTHER\"=\"keep\"\n";
  ImportRegistry(t.str());
}

// Adds to the registry as it stands, except where the text itself deletes keys. The same
// import.reg is overwritten on each call.
void ProductTest::ImportRegistry(const std::string& text) {
  std::string file = root() + "/import.reg";
  vztest::writeFile(file, text);
  // A failed ASSERT returns from this function only; the test is marked as failed, but its caller
  // runs on.
  ASSERT_EQ(vzreg::regImport(file.c_str()), vzreg::kRegOk) << vzreg::regLastError();
}

// Lines come in the order the doubles ran, since each appends to the log, so tests can compare the
// whole sequence.
std::vector<std::string> ProductTest::DoubleCalls() const {
  std::vector<std::string> lines;
  std::istringstream in(vztest::readFile(doubleLog));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Looks at the link itself, so a dangling symbolic link still counts as left behind. With the
// error code nothing is thrown, and a path that can't be examined counts as absent.
bool ProductTest::Exists(const std::string& path) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The path starts below the local-machine root, without the HKEY_LOCAL_MACHINE prefix that import
// texts need.
bool ProductTest::KeyExists(const std::string& path) const {
  vzreg::HKEY key = nullptr;
  if (vzreg::regOpenKey(vzreg::localMachine(), path.c_str(), vzreg::kKeyRead, &key) != vzreg::kRegOk)
    return false;
  vzreg::regCloseKey(key);
  return true;
}

// Asks for type and size only, with no data buffer, so data of any type will do. An empty name
// asks for the key's unnamed value; a missing key gives false.
bool ProductTest::ValueExists(const std::string& key, const std::string& name) const {
  vzreg::HKEY k = nullptr;
  if (vzreg::regOpenKey(vzreg::localMachine(), key.c_str(), vzreg::kKeyRead, &k) != vzreg::kRegOk)
    return false;
  std::uint32_t type = 0, size = 0;
  bool found = vzreg::regQueryValue(k, name.c_str(), &type, nullptr, &size) == vzreg::kRegOk;
  vzreg::regCloseKey(k);
  return found;
}

std::string ProductTest::Value(const std::string& key, const std::string& name) const {
  return vzreg::regGetString(key.c_str(), name.c_str(), "<none>");
}

// Uses EXPECT throughout, so one run reports every loss instead of stopping at the first.
void ProductTest::ExpectForeignThingsStay() const {
  EXPECT_TRUE(Exists(foreign + "/other.dll"));
  EXPECT_TRUE(Exists(foreign + "/keep/file.txt"));
  EXPECT_TRUE(Exists(menu + "/Other/Other.lnk"));
  EXPECT_TRUE(KeyExists("SOFTWARE\\Tarvex\\Other"));
  EXPECT_TRUE(KeyExists("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other"));
  EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\OtherService"));
  EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Other"));
  // This record has count 0, just like the product's zero.dll; only its path outside the product
  // keeps it.
  EXPECT_TRUE(ValueExists("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                          foreign + "/other.dll"));
  EXPECT_EQ(Value(kEnvKey, "OTHER"), "keep");
  EXPECT_NE(vztest::readFile(root() + "/groups").find("other:carol"), std::string::npos);
}

// Builds PATH from the saved value rather than the current one, so a test's own change to PATH
// doesn't reach the program.
std::map<std::string, std::string> ProductTest::ProgramEnv() const {
  return {{"PATH", std::string(VZ_DOUBLES_DIR) + ":" + oldPath_},
          {"VZ_DOUBLE_LOG", doubleLog},
          {"VZFIXTURE_MENU", menu}};
}

}  // namespace pkgremove::testing
