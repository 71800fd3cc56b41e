// The page in a real browser: Debian's chromium, headless, against a live
// queue manager with a few queues and a channel. The page must show the
// queues with their depths, and the new depths after they change; a
// screenshot of it is kept beside the build (vzconsole-screenshot.png).
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vztest.h"

namespace {

namespace fs = std::filesystem;
using vztest::RunResult;

const char* chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(p, X_OK) == 0) return p;
  return nullptr;
}

class BrowserTest : public vztest::RootTest {
 protected:
  void mustRun(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"vzqm"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = vztest::run(argv);
    ASSERT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
  }
  // The page as the browser has built it after its requests were answered;
  // with a screenshot when `shot` is set.
  std::string load(const std::string& url, const std::string& shot = "") {
    std::vector<std::string> argv = {chromium(), "--headless", "--disable-gpu", "--disable-quic",
                                     "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync",
                                     // A profile of its own, new for every load.
                                     "--user-data-dir=" + root() + "/profile" + std::to_string(++loads_),
                                     "--window-size=1400,1000", "--hide-scrollbars",
                                     // Time enough, in the page's own clock, for every request.
                                     "--virtual-time-budget=5000"};
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back(shot.empty() ? "--dump-dom" : "--screenshot=" + shot);
    argv.push_back(url);
    // A browser starting on a busy machine takes its time; the wait ends
    // when it does.
    RunResult r = vztest::run(argv, "", {{"HOME", root()}}, 280);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    return r.out;
  }
  int loads_ = 0;
};

// The depth cell the page shows for a queue, or "" when the queue is not shown.
std::string shownDepth(const std::string& dom, const std::string& queue) {
  std::smatch m;
  std::regex row("<tr data-queue=\"" + queue + "\"[^>]*><td>" + queue +
                 "</td><td>[a-z]+</td><td class=\"num depth\">([^<]*)</td>");
  return std::regex_search(dom, m, row) ? m[1].str() : "";
}

TEST_F(BrowserTest, PageShowsQueuesAndTheirNewDepths) {
  if (!chromium()) GTEST_SKIP() << "chromium is not installed (make deps installs it)";
  mustRun({"create", "QM1", "--dlq", "DLQ", "--descr", "orders"});
  mustRun({"define", "QM1", "queue", "DLQ"});
  mustRun({"define", "QM1", "queue", "APP.ORDERS", "--maxdepth", "20"});
  mustRun({"define", "QM1", "queue", "APP.REPLIES", "--put", "inhibited"});
  for (int i = 0; i < 3; ++i) mustRun({"put", "QM1", "APP.ORDERS", "--text", "order " + std::to_string(i)});
  fs::create_directories(dataDir() + "/channels");
  nlohmann::json ch = {{"channel", "TO.QM2"}, {"role", "sender"}, {"qmgr", "QM1"},
                       {"module", "spxcomm"}, {"state", "running"}, {"pid", ::getpid()},
                       {"messages", 42}, {"batches", 5}, {"bytes", 4200}, {"retries", 0},
                       {"lastBatchTime", "2027-01-04T18:00:00Z"}, {"lastError", nullptr},
                       {"started", "2027-01-04T17:00:00Z"}, {"updated", "2027-01-04T18:00:00Z"}};
  vztest::writeFile(dataDir() + "/channels/TO.QM2.json", ch.dump());

  vztest::Background console;
  const std::string out = root() + "/console.out";
  ASSERT_TRUE(console.start({"vzconsole", "--listen", "127.0.0.1:0", "--sample-seconds", "1"}, out));
  std::smatch m;
  static const std::regex where("listening on http://127\\.0\\.0\\.1:([0-9]+)/");
  ASSERT_TRUE(vztest::eventually([&] {
    std::string text = vztest::readFile(out);
    return std::regex_search(text, m, where);
  }));
  const std::string port = m[1].str();
  std::string token = vztest::readFile(dataDir() + "/vzconsole.token");
  token.erase(token.find_last_not_of("\n") + 1);
  const std::string url =
      "http://127.0.0.1:" + port + "/#token=" + token + "&qmgr=QM1&queue=APP.ORDERS";

  std::string dom = load(url);
  EXPECT_EQ(shownDepth(dom, "APP.ORDERS"), "3") << dom.substr(0, 4000);
  EXPECT_EQ(shownDepth(dom, "DLQ"), "0");
  EXPECT_NE(dom.find("put inhibited"), std::string::npos) << "APP.REPLIES is marked";
  EXPECT_NE(dom.find("TO.QM2"), std::string::npos) << "the channel is shown";
  EXPECT_NE(dom.find("order 0"), std::string::npos) << "the chosen queue's messages are browsed";
  EXPECT_TRUE(std::regex_search(dom, std::regex("id=\"status\"[^>]*>updated ")))
      << "every request was answered";

  // Depths change: the page shows the new ones.
  for (int i = 3; i < 8; ++i) mustRun({"put", "QM1", "APP.ORDERS", "--text", "order " + std::to_string(i)});
  mustRun({"get", "QM1", "APP.ORDERS"});
  mustRun({"put", "QM1", "DLQ", "--text", "lost"});
  dom = load(url);
  EXPECT_EQ(shownDepth(dom, "APP.ORDERS"), "7") << dom.substr(0, 4000);
  EXPECT_EQ(shownDepth(dom, "DLQ"), "1");

  const std::string shot = root() + "/console.png";
  load(url, shot);
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 10000u);
  std::error_code ec;
  fs::copy_file(shot, fs::path(VZ_BIN_DIR).parent_path() / "vzconsole-screenshot.png",
                fs::copy_options::overwrite_existing, ec);
}

}  // namespace
