// Shared set-up of the mail link tests: a queue manager with the link's
// queues, the Quill databases, and meta documents described in a few words.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "vztest.h"

namespace mltest {

inline constexpr char kQm[] = "MLQM";

// One meta document; the rows are entries of the three lists.
struct MetaDoc {
  std::string entry = "ORDER";
  std::string udbname = "users/app";
  std::string fname = "Order";
  std::vector<std::string> request = {"ACCT 0 9 CHAR", "QTY 10 11 K4T9-BINARY",
                                      "PRICE 12 13 INTEL-BINARY"};
  std::vector<std::string> reply = {"STATUS 0 1 CHAR", "TEXT 2 11 CHAR"};
  std::string oqn = "REQUEST";
  std::string rqn = "REPLY";
  std::string vzFormat = "VZSTR";
  std::string condition = "NO 0 1 CHAR";
  std::vector<std::string> error = {"STATUS 0 1 CHAR", "TEXT 2 11 CHAR"};
  std::vector<std::string> omit;  // items left out
};

class MailLinkFixture : public vztest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    tool({"vzqm", "create", kQm, "--default", "--dlq", "DLQ"});
    for (const char* q : {"DLQ", "SYSTEM.QUILL.WORKQUEUE", "REQUEST", "REPLY"})
      tool({"vzqm", "define", kQm, "queue", q});
    tool({"quill", "create", "maillink", "MAILINDB", "users/app"});
  }

  // A link a test left running is ended before its root is removed.
  void TearDown() override {
    if (link_.running()) {
      link_.signal(SIGKILL);
      link_.wait(10);
    }
    RootTest::TearDown();
  }

  vztest::RunResult tool(std::vector<std::string> args, int expectExit = 0,
                         const std::string& input = "") {
    vztest::RunResult r = vztest::run(args, input);
    EXPECT_EQ(r.exitCode, expectExit) << args[0] << " " << args[1] << ": " << r.out << r.err;
    return r;
  }

  void addMeta(const MetaDoc& d, const std::string& db = "maillink") {
    std::vector<std::string> args = {"quill", "add", db};
    auto omitted = [&](const std::string& item) {
      for (const auto& o : d.omit)
        if (o == item) return true;
      return false;
    };
    auto text = [&](const std::string& item, const std::string& value) {
      if (!omitted(item)) args.push_back(item + "=" + value);
    };
    auto list = [&](const std::string& item, const std::vector<std::string>& rows) {
      if (omitted(item)) return;
      for (const auto& r : rows) args.push_back(item + "+=" + r);
      if (rows.empty()) args.push_back(item + "+=");
    };
    text("Form", "MetaEntry");
    text("entry", d.entry);
    text("udbname", d.udbname);
    text("fname", d.fname);
    list("bsi_bei", d.request);
    list("fno_bso_beo", d.reply);
    text("oqn", d.oqn);
    text("rqn", d.rqn);
    text("vzFormat", d.vzFormat);
    text("error_condition", d.condition);
    list("frfd_frs_fre_dt", d.error);
    tool(args);
  }

  std::string serverLog() { return vztest::readFile(root() + "/quill/server.log"); }
  std::string qmErrorLog() {
    return vztest::readFile(root() + "/data/qmgrs/" + kQm + "/errors/AVZERROR.LOG");
  }
  std::vector<std::string> ffsts() {
    std::vector<std::string> out;
    for (const auto& f : vztest::listDir(root() + "/data/errors"))
      if (f.size() > 4 && f.substr(f.size() - 4) == ".FDC") out.push_back(f);
    return out;
  }
  std::string ffstText(std::size_t i = 0) {
    auto files = ffsts();
    return i < files.size() ? vztest::readFile(root() + "/data/errors/" + files[i]) : "";
  }

  vztest::Background link_;  // the task under the add-in host, when a test starts one
};

// Position of `needle` in `hay` at or after `from`, npos when absent.
inline std::size_t after(const std::string& hay, const std::string& needle, std::size_t from) {
  return from == std::string::npos ? std::string::npos : hay.find(needle, from);
}

}  // namespace mltest
