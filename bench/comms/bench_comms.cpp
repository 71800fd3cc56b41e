// bench_comms - segments and bytes per second through each transport module
// beside raw loopback TCP with the same segment sizes, and messages per
// second through a channel beside the queue manager's own put and get rates.
//
//   bench_comms [--segments N] [--messages N] [--only transport|channel]
//               [--strace DIR | --perf DIR]
//
// Transport: a child process accepts one conversation through the module
// (for TCP: one connection) and receives N segments of one size, then
// answers one 8-byte segment; the parent times from the first send to that
// answer. TCP sends each segment with one send and receives the header, then
// the rest, as a receiver of segments must.
//
// TCP/533: raw TCP writing each segment in sends of 533 bytes, as the SPX
// module must; spx/533 compares the module with that.
//
// Channel: two queue managers under a scratch root (two platform roots);
// N persistent messages of 100 bytes and of 10 KiB are put to a remote queue
// definition, a receiver and a sender (batches of 50) move them, with TLS and
// in clear text, and the sender's run is timed until the transmission queue
// is empty. The queue manager's own rate: the same N messages put to and got
// from a local queue, persistent, in units of work of 50 (put and get time
// added: what a channel does on its two sides), measured again right before
// each channel run, whose ratio is to that measurement: on a shared machine
// the two rates then see the same load. The qm columns show the mean.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../bench_support.h"
#include "transport.h"
#include "vzcalls.h"

// Times one-way transfers for each segment size first, then messages per second through a channel,
// and prints both as tables. The transport functions fork a receiving child and return elapsed
// seconds, so a smaller result is better, while the queue and channel functions return rates. The
// channel half depends on its order: both queue managers are created, the local queue is measured,
// and each channel run fills the transmission queue before starting the programs that drain it.
// VZ_ROOT in the environment selects root A for queue calls made in this process, and every
// program started later gets its own value instead.
extern char** environ;

namespace {

using vzbench::Clock;
using vzbench::seconds;


[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_comms: %s\n", what.c_str());
  std::exit(1);
}

// ---- transport modules -----------------------------------------------------

// Child: accept one conversation, take `count` segments, answer one.
[[noreturn]] void moduleReceiver(const std::string& module, int count, int pipeOut) {
  chl::Module m;
  chl::Listener l;
  std::string error;
  if (!m.load(module, &error) || !l.open(m, m.protocol() == chl::Protocol::Spx ? "0" : "BENCHRCV", &error))
    die(error);
  // The listener is already open when its address enters the pipe, so the parent cannot connect
  // too early. The newline ends the parent's byte-by-byte read.
  std::string address = l.address() + "\n";
  if (write(pipeOut, address.data(), address.size()) < 0) die("pipe");
  ConnectionParameters p;
  if (!l.accept(&p, &error)) die(error);
  ConversationRecord c{};
  if (m.acceptConv(&p, &c) != 0) die("accept");
  for (int i = 0; i < count; ++i) {
    std::int32_t length, failed = 0;
    unsigned char* buffer;
    if (m.receive(&c, &length, &buffer, &failed) != 0) die("receive");
    m.freeMem(&c, buffer);
  }
  auto ack = chl::segment(nullptr, 0);
  std::int32_t failed = 0;
  m.send(&c, 8, ack.data(), &failed);
  std::int32_t length;
  unsigned char* buffer;
  // Leaving straight after the send could end the conversation while the answer is still on its
  // way, so the result of this receive does not matter.
  m.receive(&c, &length, &buffer, &failed);  // until the parent ends
  // _exit skips flushing the stdio buffers copied by fork; otherwise table rows still buffered in
  // the parent could be printed twice.
  _exit(0);
}

double moduleRun(const std::string& module, std::size_t size, int count) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe");
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    moduleReceiver(module, count, fds[1]);
  }
  // With the parent's copy of the write end closed, a child that dies before reporting its address
  // gives end of file here instead of a read that blocks forever.
  close(fds[1]);
  char line[128] = {};
  std::size_t got = 0;
  while (got < sizeof line - 1 && read(fds[0], line + got, 1) == 1 && line[got] != '\n') ++got;
  line[got] = 0;
  close(fds[0]);
  // Each module is loaded once in this process and kept for later sizes and runs. The child loads
  // its own instance in moduleReceiver.
  static std::map<std::string, chl::Module> modules;
  std::string error;
  bool fresh = !modules.count(module);
  chl::Module& m = modules[module];
  if (fresh && !m.load(module, &error)) die(error);
  ConnectionParameters p = chl::outgoing(m.protocol(), line, "BENCHSND");
  ConversationRecord c{};
  std::int32_t failed = 0;
  if (m.loadDLLs(&p) != 0 || m.allocConv(&p, &c, &failed) != 0) die("open " + module);
  // The size counts the 8-byte header, so 64 means 56 bytes of body. It is unsigned and must be at
  // least 8, or the subtraction wraps.
  std::vector<unsigned char> body(size - 8, 'x');
  auto s = chl::segment(body.data(), body.size());
  auto start = Clock::now();
  for (int i = 0; i < count; ++i)
    if (m.send(&c, static_cast<std::int32_t>(s.size()), s.data(), &failed) != 0) die("send");
  std::int32_t length;
  unsigned char* buffer;
  // The child answers only after taking all the segments, so the time covers their delivery and
  // not just handing them to the module.
  if (m.receive(&c, &length, &buffer, &failed) != 0) die("receive answer");
  double t = seconds(start, Clock::now());
  m.freeMem(&c, buffer);
  // The conversation has to end before the wait: the child sits in its last receive until then,
  // and waiting first would leave both processes stuck.
  m.freeConv(&c);
  waitpid(child, nullptr, 0);
  return t;
}

// Loops because recv may return fewer bytes than asked for. False means an error or that the peer
// closed before n bytes arrived.
bool readAll(int fd, unsigned char* p, std::size_t n) {
  while (n) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Raw TCP; `piece` > 0: each segment written in sends of at most that many
// bytes, as the SPX module writes them.
double tcpRun(std::size_t size, int count, std::size_t piece = 0) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof in;
  if (bind(listener, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&in), &len) != 0)
    die("tcp listen");
  pid_t child = fork();
  if (child == 0) {
    int fd = accept(listener, nullptr, nullptr);
    std::vector<unsigned char> buffer(65536);
    for (int i = 0; i < count; ++i) {
      if (!readAll(fd, buffer.data(), 8)) _exit(1);
      std::uint32_t total = std::uint32_t(buffer[4]) << 24 | std::uint32_t(buffer[5]) << 16 |
                            std::uint32_t(buffer[6]) << 8 | buffer[7];
      if (!readAll(fd, buffer.data() + 8, total - 8)) _exit(1);
    }
    auto ack = chl::segment(nullptr, 0);
    if (send(fd, ack.data(), 8, 0) != 8) _exit(1);
    _exit(0);
  }
  close(listener);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) die("tcp connect");
  std::vector<unsigned char> body(size - 8, 'x');
  auto s = chl::segment(body.data(), body.size());
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::size_t step = piece ? piece : s.size();
    for (std::size_t at = 0; at < s.size(); at += step) {
      std::size_t n = std::min(step, s.size() - at);
      if (send(fd, s.data() + at, n, 0) != static_cast<ssize_t>(n)) die("tcp send");
    }
  }
  unsigned char ack[8];
  if (!readAll(fd, ack, 8)) die("tcp answer");
  double t = seconds(start, Clock::now());
  close(fd);
  waitpid(child, nullptr, 0);
  return t;
}

// ---- channel ---------------------------------------------------------------

std::string binDir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) die("readlink");
  std::string path(exe, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

// --strace DIR: each channel program runs under `strace -f -c`, its counts
// of system calls written to DIR/<role>-<module>-<mode>-<size>.txt; --perf
// DIR: under `perf record -g`, into DIR/<role>-<module>-<mode>-<size>.data.
std::string straceDir;
bool perfRecord = false;

pid_t spawn(const std::vector<std::string>& args, const std::string& root, const std::string& out,
            const std::string& counts = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VZ_ROOT=", 8) != 0) env.push_back(*e);
  env.push_back("VZ_ROOT=" + root);
  std::vector<std::string> wrapper;
  if (!counts.empty() && perfRecord)
    wrapper = {"record", "-g", "-q", "-o", counts.substr(0, counts.size() - 4) + ".data"};
  else if (!counts.empty())
    wrapper = {"-f", "-c", "-o", counts};
  std::vector<char*> argv, envp;
  std::string program = counts.empty() ? binDir() + args[0] : perfRecord ? "/usr/bin/perf" : "/usr/bin/strace";
  std::string first = binDir() + args[0];
  argv.push_back(program.data());
  for (auto& w : wrapper) argv.push_back(w.data());
  if (!counts.empty()) argv.push_back(first.data());
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    die("spawn " + program);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int runWait(const std::vector<std::string>& args, const std::string& root,
            const std::string& out = "/dev/null", const std::string& counts = "") {
  pid_t pid = spawn(args, root, out, counts);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The queues that hold a run's messages take all of them.
const std::string kMaxDepth = "999999999";

void setup(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::string>> cmdsA = {
      {"vzqm", "create", "QMA"},
      {"vzqm", "define", "QMA", "queue", "XQ", "--usage", "xmitq", "--maxdepth", kMaxDepth},
      {"vzqm", "define", "QMA", "queue", "VZ.CHANNEL.SYNCQ"},
      {"vzqm", "define", "QMA", "queue", "LOCAL", "--maxdepth", kMaxDepth},
      {"vzqm", "define", "QMA", "queue", "RQ", "--type", "remote", "--target", "TARGET",
       "--rqmname", "QMB", "--xmitq", "XQ"}};
  std::vector<std::vector<std::string>> cmdsB = {{"vzqm", "create", "QMB"},
                                                 {"vzqm", "define", "QMB", "queue", "TARGET", "--maxdepth", kMaxDepth},
                                                 {"vzqm", "define", "QMB", "queue", "VZ.CHANNEL.SYNCQ"}};
  std::string ca = a + "/../ca";
  cmdsA.push_back({"vzchl", "certs", "QMA", "--ca", ca});
  cmdsB.push_back({"vzchl", "certs", "QMB", "--ca", ca});
  for (auto& c : cmdsA)
    if (runWait(c, a) != 0) die(c[0] + " " + c[1]);
  for (auto& c : cmdsB)
    if (runWait(c, b) != 0) die(c[0] + " " + c[1]);
}

struct QmRates {
  double put, get;
};

// Puts n persistent messages to `queue` on QMA in units of work of 50 (and
// gets them back when `getToo`).
QmRates qmRun(const char* queue, int n, bool getToo, std::size_t size = 100) {
  char name[48] = "QMA";
  ConnectionHandle h;
  CompletionCode cc;
  ReasonCode rc;
  VZCONN(name, &h, &cc, &rc);
  if (cc != vz::kCompOk) die("VZCONN " + std::to_string(rc));
  vz::ObjectDescriptor od;
  std::strcpy(od.objectName, queue);
  ObjectHandle q;
  VZOPEN(h, &od, vz::kOpenOutput | (getToo ? vz::kOpenInputShared : 0), &q, &cc, &rc);
  if (cc != vz::kCompOk) die("VZOPEN " + std::to_string(rc));
  std::vector<char> buffer(size, 'm');
  char* data = buffer.data();
  const Int32 dataLength = static_cast<Int32>(size);
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    vz::MessageDescriptor md;
    md.persistence = vz::kPersistent;
    vz::PutMessageOptions pmo;
    pmo.options = vz::kPutSyncpoint;
    VZPUT(h, q, &md, &pmo, dataLength, data, &cc, &rc);
    if (cc != vz::kCompOk) die("VZPUT " + std::to_string(rc));
    if (i % 50 == 49 || i == n - 1) VZCMIT(h, &cc, &rc);
  }
  QmRates r{n / seconds(start, Clock::now()), 0};
  if (getToo) {
    start = Clock::now();
    for (int i = 0; i < n; ++i) {
      vz::MessageDescriptor md;
      vz::GetMessageOptions gmo;
      gmo.options = vz::kGetSyncpoint;
      Int32 length;
      VZGET(h, q, &md, &gmo, dataLength, data, &length, &cc, &rc);
      if (cc != vz::kCompOk) die("VZGET " + std::to_string(rc));
      if (i % 50 == 49 || i == n - 1) VZCMIT(h, &cc, &rc);
    }
    r.get = n / seconds(start, Clock::now());
  }
  VZDISC(&h, &cc, &rc);
  return r;
}

double channelRun(const std::string& module, const std::string& a, const std::string& b, int n,
                  std::size_t size, bool tls) {
  qmRun("RQ", n, false, size);
  bool spx = module == "spxcomm";
  std::string listen = spx ? "0" : "BCHL" + std::to_string(getpid());
  std::string out = b + "/receiver.out";
  std::vector<std::string> rargs = {"vzchl", "receiver", "-m", "QMB", "-c", "BENCH", "-t", module,
                                    "-q", "TARGET", "-l", listen, "-r", "QMA"};
  if (!tls) rargs.push_back("--plain");
  std::string tag = module + (tls ? "-tls-" : "-plain-") + std::to_string(size) + ".txt";
  pid_t receiver = spawn(rargs, b, out, straceDir.empty() ? "" : straceDir + "/receiver-" + tag);
  std::string partner;
  for (int i = 0; i < 1000 && partner.empty(); ++i) {
    std::FILE* f = std::fopen(out.c_str(), "r");
    char text[1024] = {};
    if (f) {
      std::size_t got = std::fread(text, 1, sizeof text - 1, f);
      text[got] = 0;
      std::fclose(f);
    }
    if (const char* at = std::strstr(text, "is listening at ")) {
      at += std::strlen("is listening at ");
      const char* end = std::strstr(at, ".\n");
      if (end) partner.assign(at, end);
    }
    if (partner.empty()) usleep(10000);
  }
  if (partner.empty()) die("the receiver did not start: see " + out);
  std::vector<std::string> sargs = {"vzchl", "sender", "-m", "QMA", "-c", "BENCH", "-t", module, "-x", "XQ",
                                    "-p", partner, "-n", "BSND" + std::to_string(getpid()), "-b", "50",
                                    "-e", "-r", "QMB"};
  if (!tls) sargs.push_back("--plain");
  auto start = Clock::now();
  int rc = runWait(sargs, a, "/dev/null", straceDir.empty() ? "" : straceDir + "/sender-" + tag);
  double t = seconds(start, Clock::now());
  // Under strace the receiver is strace's child: it gets the signal, and
  // strace writes its counts when the child has ended.
  pid_t stop = receiver;
  if (!straceDir.empty()) {
    std::string path = "/proc/" + std::to_string(receiver) + "/task/" + std::to_string(receiver) + "/children";
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
      int child = 0;
      if (std::fscanf(f, "%d", &child) == 1) stop = child;
      std::fclose(f);
    }
  }
  kill(stop, SIGTERM);
  waitpid(receiver, nullptr, 0);
  if (rc != 0) die("sender ended with " + std::to_string(rc));
  return n / t;
}

}  // namespace

int main(int argc, char** argv) {
  int segments = 2000, messages = 2000;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--segments") == 0) segments = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--messages") == 0) messages = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--strace") == 0) straceDir = argv[i + 1];
    if (std::strcmp(argv[i], "--perf") == 0) {
      straceDir = argv[i + 1];
      perfRecord = true;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp ? tmp : "/tmp") + "/bench_comms." + std::to_string(getpid());
  std::filesystem::create_directories(root + "/A");
  std::filesystem::create_directories(root + "/B");
  setenv("VZ_ROOT", (root + "/A").c_str(), 1);
  setenv("VZ_NETBIOS_DIR", (root + "/nb").c_str(), 1);

  if (only != "channel") {
    std::printf("Transport: %d segments one way per run\n", segments);
    std::printf("%8s | %12s %10s | %12s %10s | %12s %10s | %10s | %6s %7s %6s\n", "size", "spx seg/s",
                "spx MB/s", "nb seg/s", "nb MB/s", "tcp seg/s", "tcp MB/s", "tcp533 MB/s", "spx/tcp",
                "spx/533", "nb/tcp");
    for (std::size_t size : {64, 1024, 4094, 16384, 65518}) {
      int n = size >= 16384 ? segments / 4 : segments;
      // Best of three runs each: the machine is shared.
      double spx = 1e9, nb = 1e9, tcp = 1e9, tcp533 = 1e9;
      for (int run = 0; run < 3; ++run) {
        spx = std::min(spx, moduleRun("spxcomm", size, n));
        nb = std::min(nb, moduleRun("nbcomm", size, n));
        tcp = std::min(tcp, tcpRun(size, n));
        tcp533 = std::min(tcp533, tcpRun(size, n, 533));
      }
      auto mb = [&](double t) { return n * static_cast<double>(size) / t / 1e6; };
      std::printf("%8zu | %12.0f %10.1f | %12.0f %10.1f | %12.0f %10.1f | %10.1f | %6.2f %7.2f %6.2f\n",
                  size, n / spx, mb(spx), n / nb, mb(nb), n / tcp, mb(tcp), mb(tcp533), tcp / spx,
                  tcp533 / spx, tcp / nb);
    }
  }
  if (only == "transport") {
    std::filesystem::remove_all(root);
    return 0;
  }

  std::string a = root + "/A", b = root + "/B";
  setup(a, b);
  std::printf("\nChannel: %d persistent messages, batches of 50 (msg/s; ratio to the queue manager's "
              "put+get)\n", messages);
  std::printf("%8s | %10s %10s | %10s %6s | %10s %6s | %10s %6s | %10s %6s | %8s\n", "size", "qm put",
              "qm get", "spx tls", "ratio", "spx plain", "ratio", "nb tls", "ratio", "nb plain", "ratio",
              "tls cost");
  for (std::size_t size : {std::size_t{100}, std::size_t{10240}}) {
    double r[4], ratio[4], put = 0, get = 0;
    int i = 0;
    for (const char* m : {"spxcomm", "nbcomm"})
      for (bool tls : {true, false}) {
        QmRates own = qmRun("LOCAL", messages, true, size);
        put += own.put / 4;
        get += own.get / 4;
        r[i] = channelRun(m, a, b, messages, size, tls);
        ratio[i] = r[i] * (1 / own.put + 1 / own.get);
        ++i;
        // The next run starts with an empty target. The receiver was
        // killed, perhaps before its conversation had closed its handles:
        // they count until a connection to the queue manager has seen that
        // their process is gone (a put connects, and the purge takes it).
        auto until = Clock::now() + std::chrono::seconds(30);
        std::string said = b + "/delete.out";
        while (runWait({"vzqm", "delete", "QMB", "queue", "TARGET", "--purge"}, b, said) != 0) {
          if (Clock::now() > until) die("vzqm could not empty TARGET: see " + said);
          runWait({"vzqm", "put", "QMB", "TARGET", "--text", "x"}, b);
          usleep(100000);
        }
        if (runWait({"vzqm", "define", "QMB", "queue", "TARGET", "--maxdepth", kMaxDepth}, b) != 0)
          die("vzqm could not define TARGET");
      }
    std::printf("%8zu | %10.0f %10.0f | %10.0f %6.2f | %10.0f %6.2f | %10.0f %6.2f | %10.0f %6.2f | %7.0f%%\n",
                size, put, get, r[0], ratio[0], r[1], ratio[1], r[2], ratio[2], r[3], ratio[3],
                100.0 * (r[1] / r[0] - 1));
  }
  std::filesystem::remove_all(root);
  return 0;
}
