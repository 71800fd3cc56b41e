// bench_maillink - how fast the mail link's two passes run, beside the queue
// manager's own rates for the messages they move.
//
//   bench_maillink [--mails N] [--rounds R] [--marks]
//
// Mail-in pass: mails wait in the mail-in database; one pass turns them into
// persistent requests and work records (one unit of work per mail) and
// deletes the mails. Work queue pass: every request has its persistent
// reply; one pass writes the replies into the user documents (one unit of
// work each). Beside them: the queue manager putting persistent messages of
// the request's and of the work record's size in units of work of two (as
// the link does), and getting such messages in units of work of two (as the
// reply pass gets a record and its reply). The ratios compare a mail with one
// put pair, a reply with one get pair; the processor-time ratios do the same
// for the time spent computing (the stores run inside this process), which
// is steadier than the rates on a shared machine, where flushes to disk wait
// for other work. The N mails go in R rounds, each running the four phases
// in turn, so that the link and the queue manager meet the same load.
// A scratch platform root is made under $TMPDIR (or /tmp) and removed.
// --marks writes a line "bench_maillink: <phase>" to the standard error at
// the start of each phase, so that a system-call trace of the run
// (strace -f) can be cut into the phases and counted per mail.
#include <sys/resource.h>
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

bool marks = false;

// The process's processor time (user and system), in seconds. The queue
// manager and Quill stores run inside this process, so the difference over a
// phase is the processor cost of that phase; the rest of its wall time is
// spent waiting, mostly for the disk to flush.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Rate and processor time of one timed phase of n items.
struct Phase {
  double rate = 0;
  double cpuMicros = 0;  // per item
};

template <typename F>
Phase timed(int n, F&& body) {
  double c0 = cpuSeconds();
  auto t0 = Clock::now();
  body();
  auto t1 = Clock::now();
  double c1 = cpuSeconds();
  return Phase{n / seconds(t0, t1), (c1 - c0) * 1e6 / n};
}

void mark(const char* phase) {
  if (!marks) return;
  std::string line = std::string("bench_maillink: ") + phase + "\n";
  if (::write(2, line.data(), line.size()) < 0) return;
}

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
void putPairs(vz::ObjectHandle h, int n, std::size_t first, std::size_t second) {
  std::vector<char> a(first, 'a'), b(second, 'b');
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
}

// Gets 2n messages in units of work of two.
void getPairs(vz::ObjectHandle h, int n) {
  std::vector<char> buffer(65536);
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
}

// Answers every request: reply "OK" and the request's bytes, persistent.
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
    reply.persistence = vz::kPersistent;  // as persistent as the request it answers
    vz::PutMessageOptions pmo;
    VZPUT(settings.connection, out, &reply, &pmo, length + 2, buffer.data(), &cc, &rc);
    check(cc == vz::kCompOk, "reply");
  }
  CloseLinkQueue(&in);
  CloseLinkQueue(&out);
}

// Adds n user documents and a mail for each into the mail-in database.
void addMails(int n, int first) {
  QHANDLE users, mailIn;
  check(QuillDbOpen("users/app", &users) == kQuillOk && QuillDbOpen("MAILINDB", &mailIn) == kQuillOk,
        "databases");
  for (int i = first; i < first + n; ++i) {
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
}

}  // namespace

int main(int argc, char** argv) {
  int mails = 300;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mails") == 0 && i + 1 < argc) mails = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--marks") == 0) marks = true;
  }
  if (mails < 1 || rounds < 1 || rounds > mails) {
    std::fprintf(stderr, "usage: bench_maillink [--mails N] [--rounds R (1..N)] [--marks]\n");
    return 2;
  }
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

  // Rounds of: mails into the mail-in database (not timed); the mail-in pass;
  // as many put pairs; the answers (not timed); the work queue pass; as many
  // get pairs. The link's phases and the queue manager's alternate, so that
  // a change of the machine's load during the run weighs on both sides.
  vz::ObjectHandle base = open("BASE", vz::kOpenOutput | vz::kOpenInputShared);
  const std::size_t requestSize = 12, recordSize = 1043 + 6 * 208;
  Phase mailPass, putPhase, replyPass, getPhase;
  auto add = [](Phase& total, const Phase& p, int n) {
    total.rate += n / p.rate;  // seconds, until the end
    total.cpuMicros += p.cpuMicros * n;
  };
  int done = 0;
  for (int r = 0; r < rounds; ++r) {
    int n = (mails - done) / (rounds - r);
    addMails(n, done);
    mark("mail-in pass");
    add(mailPass, timed(n, [] {
          check(ProcessMailInDatabase("MAILINDB", settings.meta) == 0, "mail-in pass");
        }), n);
    mark("put pairs");
    add(putPhase, timed(n, [&] { putPairs(base, n, requestSize, recordSize); }), n);
    mark("answers");
    answerAll();
    mark("work queue pass");
    add(replyPass, timed(n, [] {
          check(ProcessWorkQueue() == vz::kRcNoMessageAvailable, "work queue pass");
        }), n);
    mark("get pairs");
    add(getPhase, timed(n, [&] { getPairs(base, n); }), n);
    mark("end");
    done += n;
  }
  CloseLinkQueue(&base);
  for (Phase* p : {&mailPass, &putPhase, &replyPass, &getPhase}) {
    p->rate = mails / p->rate;
    p->cpuMicros /= mails;
  }

  std::printf("bench_maillink: %d mails, %d replies in %d rounds (persistent, one unit of work "
              "each)\n",
              mails, mails, rounds);
  std::printf("%-44s %10s %14s\n", "", "rate", "cpu per item");
  auto line = [](const char* what, const Phase& p) {
    std::printf("%-44s %8.0f /s %11.0f us\n", what, p.rate, p.cpuMicros);
  };
  line("mail-in pass: mails to request + work record", mailPass);
  line("queue manager: put pairs (12 B + 2291 B)", putPhase);
  std::printf("%-44s %10.2f %14.2f\n", "ratio mails / put pairs", mailPass.rate / putPhase.rate,
              putPhase.cpuMicros / mailPass.cpuMicros);
  line("work queue pass: replies into documents", replyPass);
  line("queue manager: get pairs (12 B + 2291 B)", getPhase);
  std::printf("%-44s %10.2f %14.2f\n", "ratio replies / get pairs", replyPass.rate / getPhase.rate,
              getPhase.cpuMicros / replyPass.cpuMicros);

  CloseLinkQueue(&settings.workQueue);
  VZDISC(&settings.connection, &cc, &rc);
  std::filesystem::remove_all(root);
  return 0;
}
