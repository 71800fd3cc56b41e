// The trigger monitor's command building: the VZTMC2 text and the quoting
// that hands it to the shell as one untouched argument.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "trigserv_command.h"
#include "vzrecords.h"

namespace {

// What /bin/sh makes of `printf %s <word>`: the bytes the word stands for.
std::string throughShell(const std::string& word) {
  std::string command = "printf %s " + word;
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(ShellQuote, EveryByteArrivesUnchanged) {
  const std::string cases[] = {
      "plain",
      "with \"double\" quotes",
      "it's single",
      "$(touch /tmp/vz-should-not-exist) and `id` and ${HOME}",
      "back\\slash\\\\ and \\\"",
      "semi; colon && pipe | redirect > /dev/null",
      "'",
      "''''",
      "   leading and trailing   ",
      "*glob? [x]",
      "",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(throughShell(shellQuote(text)), text);
  }
}

TEST(TriggerCommandRecord, LayoutAndQueueManagerName) {
  vz::TriggerMessage tm;
  vz::writeField(tm.queueName, "APP.REQUEST", ' ');
  vz::writeField(tm.processName, "APP.PROCESS", ' ');
  vz::writeField(tm.triggerData, "data", ' ');
  tm.applicationType = 11;
  vz::writeField(tm.applicationId, "/bin/app", ' ');
  vz::writeField(tm.environmentData, "", ' ');
  vz::writeField(tm.userData, "user", ' ');
  char qm[49];
  std::memset(qm, ' ', 48);
  std::memcpy(qm, "QM1", 3);
  qm[48] = '\0';

  std::string text = buildTriggerCommandRecord(reinterpret_cast<const char*>(&tm), sizeof tm, qm);
  ASSERT_EQ(text.size(), sizeof(vz::VZTMC2));
  vz::VZTMC2 rec;
  std::memcpy(&rec, text.data(), sizeof rec);
  EXPECT_EQ(std::string(rec.structureId, 4), "TMC ");
  EXPECT_EQ(std::string(rec.version, 4), "   2");
  EXPECT_EQ(std::string(rec.applicationType, 4), "    ");
  EXPECT_EQ(vz::readField(rec.queueName), "APP.REQUEST");
  EXPECT_EQ(vz::readField(rec.applicationId), "/bin/app");
  EXPECT_EQ(vz::readField(rec.userData), "user");
  EXPECT_EQ(std::string(rec.queueManagerName, 48), std::string(qm, 48));
  // The got bytes themselves are left alone.
  EXPECT_EQ(std::string(tm.structureId, 4), "TM  ");
}

TEST(TriggerCommandRecord, StopsAtTheFirstNul) {
  vz::TriggerMessage tm;  // name fields NUL-filled
  std::string text = buildTriggerCommandRecord(reinterpret_cast<const char*>(&tm), sizeof tm, "QM");
  EXPECT_EQ(text, std::string("TMC    2") + "QM");
}

TEST(StartCommand, ShapeAndLimit) {
  std::string command;
  ASSERT_TRUE(buildStartCommand("/bin/app", "TMC x\"y", "&", command));
  EXPECT_EQ(command, "/bin/app 'TMC x\"y' &");

  // A record full of single quotes grows fourfold: refused, not cut.
  std::string quotes(732, '\'');
  EXPECT_FALSE(buildStartCommand("/bin/app", quotes, "", command));
  // The longest command that fits the buffer is accepted.
  std::string id(kCommandBufferSize - 1 - 4, 'a');  // "id '' "
  EXPECT_TRUE(buildStartCommand(id, "", "", command));
  EXPECT_EQ(command.size(), kCommandBufferSize - 1);
  EXPECT_FALSE(buildStartCommand(id + "a", "", "", command));
}

TEST(TrimTrailingBlanks, Cases) {
  struct Case { std::string in, out; } cases[] = {
      {"abc  ", "abc"}, {"   ", ""}, {"", ""}, {" a b ", " a b"}};
  for (auto c : cases) {
    trimTrailingBlanks(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

}  // namespace
