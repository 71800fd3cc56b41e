// Process-wide set-up of the library's test programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Under AddressSanitizer an allocation larger than the machine can give
// returns null, as malloc does without it, so that the tests of "storage not
// available" see the library's own handling.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// The traced build starts the common services, which keep their state under
// the platform root: every test process gets a fresh one, removed at the end.
class FreshRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/objbase-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      root_ = pattern;
      setenv("VZ_ROOT", root_.c_str(), 1);
    }
  }
  void TearDown() override {
    if (!root_.empty() && std::getenv("VZ_KEEP_ROOT") == nullptr) {
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
    }
  }

 private:
  std::string root_;
};

const auto* const freshRoot = ::testing::AddGlobalTestEnvironment(new FreshRoot);

}  // namespace
