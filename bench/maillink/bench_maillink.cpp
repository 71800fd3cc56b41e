// bench_maillink - how fast the mail link's two passes run, beside the queue
// manager's own rates for the messages they move.
//
//   bench_maillink [--mails N]
//
// Mail-in pass: N mails wait in the mail-in database; one pass turns them
// into N persistent requests and N work records (one unit of work per mail)
// and deletes the mails. Work queue pass: every request has its reply; one
// pass writes the N replies into N user documents (one unit of work each).
// Beside them: the queue manager putting N persistent messages of the
// request's and of the work record's size in units of work of two messages
// (as the link does), and getting N request-sized and N work-record-sized
// messages in units of work of two (as the reply pass gets a record and its
// reply). The ratios compare a mail with one put pair, a reply with one get
// pair. A scratch platform root is made under $TMPDIR (or /tmp) and removed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../bench_support.h"
#include "maillink.h"

using namespace maillink;
using vzbench::Clock;
using vzbench::seconds;

namespace {


void run(const std::string& command) {
  std::string full = std::string("PATH=") + VZ_BIN_DIR + ":$PATH " + command + " >/dev/null";
  if (std::system(full.c_str()) != 0) {
    std::fprintf(stderr, "bench_maillink: %s failed\n", command.c_str());
    std::exit(1);
  }
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_maillink: %s failed\n", what);
    std::exit(1);
  }
}

vz::ObjectHandle open(const char* queue, vz::Int32 options) {
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, queue);
  vz::ObjectHandle h = 0;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZOPEN(settings.connection, &od, options, &h, &cc, &rc);
  check(cc == vz::kCompOk, "open");
  return h;
}

// Puts n persistent messages of the two sizes in units of work of two.
double putPairs(const char* queue, int n, std::size_t first, std::size_t second) {
  vz::ObjectHandle h = open(queue, vz::kOpenOutput);
  std::vector<char> a(first, 'a'), b(second, 'b');
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    for (auto* data : {&a, &b}) {
      vz::MessageDescriptor md;
      md.persistence = vz::kPersistent;
      vz::PutMessageOptions pmo;
      pmo.options = vz::kPutSyncpoint;
      vz::CompletionCode cc;
      vz::ReasonCode rc;
      VZPUT(settings.connection, h, &md, &pmo, static_cast<vz::Int32>(data->size()), data->data(),
            &cc, &rc);
      check(cc == vz::kCompOk, "put");
    }
    check(Commit() == 0, "commit");
  }
  auto t1 = Clock::now();
  CloseLinkQueue(&h);
  return n / seconds(t0, t1);
}

double getPairs(const char* queue, int n) {
  vz::ObjectHandle h = open(queue, vz::kOpenInputShared);
  std::vector<char> buffer(65536);
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 2; ++k) {
      vz::MessageDescriptor md;
      vz::GetMessageOptions gmo;
      gmo.options = vz::kGetSyncpoint;
      vz::Int32 length;
      vz::CompletionCode cc;
      vz::ReasonCode rc;
      VZGET(settings.connection, h, &md, &gmo, static_cast<vz::Int32>(buffer.size()), buffer.data(),
            &length, &cc, &rc);
      check(cc == vz::kCompOk, "get");
    }
    check(Commit() == 0, "commit");
  }
  auto t1 = Clock::now();
  CloseLinkQueue(&h);
  return n / seconds(t0, t1);
}

// Answers every request: reply "OK" and the request's bytes.
void answerAll() {
  vz::ObjectHandle in = open("REQUEST", vz::kOpenInputShared);
  vz::ObjectHandle out = open("REPLY", vz::kOpenOutput);
  std::vector<char> buffer(4096);
  for (;;) {
    vz::MessageDescriptor md;
    vz::GetMessageOptions gmo;
    vz::Int32 length;
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZGET(settings.connection, in, &md, &gmo, 4000, buffer.data() + 2, &length, &cc, &rc);
    if (cc != vz::kCompOk) break;
    std::memcpy(buffer.data(), "OK", 2);
    vz::MessageDescriptor reply;
    std::memcpy(reply.correlationId, md.messageId, 24);
    vz::PutMessageOptions pmo;
    VZPUT(settings.connection, out, &reply, &pmo, length + 2, buffer.data(), &cc, &rc);
    check(cc == vz::kCompOk, "reply");
  }
  CloseLinkQueue(&in);
  CloseLinkQueue(&out);
}

}  // namespace

int main(int argc, char** argv) {
  int mails = 300;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--mails") == 0) mails = std::atoi(argv[i + 1]);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_maillink-XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  check(mkdtemp(dir.data()) != nullptr, "mkdtemp");
  std::string root = dir.data();
  setenv("VZ_ROOT", root.c_str(), 1);
  run("vzqm create BQM --default --dlq DLQ");
  for (const char* q : {"DLQ", "SYSTEM.QUILL.WORKQUEUE", "REQUEST", "REPLY", "BASE"})
    run(std::string("vzqm define BQM queue ") + q + " --maxdepth 100000");
  run("quill create maillink MAILINDB users/app");
  run("quill add maillink entry=ORDER udbname=users/app fname=Order 'bsi_bei+=ACCT 0 9 CHAR' "
      "'bsi_bei+=QTY 10 11 K4T9-BINARY' 'fno_bso_beo+=STATUS 0 1 CHAR' "
      "'fno_bso_beo+=ACCT 2 11 CHAR' 'fno_bso_beo+=QTY 12 13 K4T9-BINARY' oqn=REQUEST rqn=REPLY "
      "vzFormat=VZSTR 'error_condition=NO 0 1 CHAR' 'frfd_frs_fre_dt+=STATUS 0 1 CHAR'");
  ResetSettings();
  settings.separator = '|';
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZCONN("BQM", &settings.connection, &cc, &rc);
  check(cc == vz::kCompOk, "connect");
  std::strcpy(settings.queueManagerName, "BQM");
  settings.workQueue = open("SYSTEM.QUILL.WORKQUEUE", vz::kOpenInputExclusive | vz::kOpenBrowse);
  settings.meta = ReadMetaDatabase("maillink");
  check(settings.meta != nullptr, "meta database");
  check(chdir((root + "/quill").c_str()) == 0, "chdir");

  // The user documents and the mails.
  QHANDLE users, mailIn;
  check(QuillDbOpen("users/app", &users) == kQuillOk && QuillDbOpen("MAILINDB", &mailIn) == kQuillOk,
        "databases");
  for (int i = 0; i < mails; ++i) {
    QHANDLE doc, mail;
    QuillNoteCreate(users, &doc);
    QuillItemSetText(doc, "STATUS", "", 0);
    QuillItemSetText(doc, "ACCT", "", 0);
    check(QuillNoteUpdate(doc, 0) == kQuillOk, "user document");
    unsigned char unid[16];
    QuillNoteGetIds(doc, nullptr, unid);
    char id[33];
    QuillUnidToText(unid, id);
    QuillNoteClose(doc);
    std::string body = std::string("ORDER\n") + id + "|ACCT" + std::to_string(i) + "|" +
                       std::to_string(i);
    QuillNoteCreate(mailIn, &mail);
    QuillItemSetText(mail, "From", "Bench", kQuillLengthToNul);
    QuillItemSetText(mail, "Body", body.c_str(), static_cast<std::uint16_t>(body.size()));
    check(QuillNoteUpdate(mail, 0) == kQuillOk, "mail");
    QuillNoteClose(mail);
  }
  QuillDbClose(users);
  QuillDbClose(mailIn);

  auto t0 = Clock::now();
  check(ProcessMailInDatabase("MAILINDB", settings.meta) == 0, "mail-in pass");
  auto t1 = Clock::now();
  double mailRate = mails / seconds(t0, t1);
  answerAll();
  auto t2 = Clock::now();
  std::int32_t end = ProcessWorkQueue();
  auto t3 = Clock::now();
  check(end == vz::kRcNoMessageAvailable, "work queue pass");
  double replyRate = mails / seconds(t2, t3);

  const std::size_t requestSize = 12, recordSize = 1043 + 6 * 208;
  double putRate = putPairs("BASE", mails, requestSize, recordSize);
  double getRate = getPairs("BASE", mails);

  std::printf("bench_maillink: %d mails, %d replies (persistent, one unit of work each)\n", mails,
              mails);
  std::printf("%-44s %10.0f /s\n", "mail-in pass: mails to request + work record", mailRate);
  std::printf("%-44s %10.0f /s\n", "queue manager: put pairs (12 B + 2291 B)", putRate);
  std::printf("%-44s %10.2f\n", "ratio mails / put pairs", mailRate / putRate);
  std::printf("%-44s %10.0f /s\n", "work queue pass: replies into documents", replyRate);
  std::printf("%-44s %10.0f /s\n", "queue manager: get pairs", getRate);
  std::printf("%-44s %10.2f\n", "ratio replies / get pairs", replyRate / getRate);

  CloseLinkQueue(&settings.workQueue);
  VZDISC(&settings.connection, &cc, &rc);
  std::filesystem::remove_all(root);
  return 0;
}
