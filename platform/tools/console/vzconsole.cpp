// vzconsole - the web console and Prometheus metrics of one platform root.
//
//   vzconsole [--listen ADDRESS:PORT] [--tls-cert FILE --tls-key FILE]
//             [--token-file FILE] [--sample-seconds N]
//
// Serves the page, /metrics and /api (see console_api.h) over HTTP, or HTTPS
// with a certificate and key. It listens on 127.0.0.1:9464 unless told
// otherwise; a listener on any other address than loopback needs TLS.
// Everything but the page and its script needs the console's token, a
// random text kept in <WorkPath>/vzconsole.token (mode 0640, the product's
// group), made at the first start: only root and the group's members can
// read it, as only they may use the queue managers. Every refusal is written
// to standard error and to <WorkPath>/errors/vzconsole.log.
//
// Exit status: 0 after SIGTERM or SIGINT, 1 for a wrong command line, 2 when
// it cannot start (not authorised, the token, the listener, TLS).
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "console_api.h"
#include "console_facts.h"
#include "qm_paths.h"
#include "vzaccess.h"

namespace {

namespace fs = std::filesystem;

// Runs an HTTP or HTTPS server until a signal stops it, while a second thread samples the queues
// at a fixed interval. main parses the options and calls serve, which checks access and the
// address, loads or makes the token, builds the console and the server, binds the port, and only
// then starts the sampler and blocks in the listener. Each request is copied into an ApiRequest,
// answered by the console and copied back with fixed headers. The sampler and the console share
// one History, and the signal handler reaches the server through a global pointer. Failures on the
// way up travel as exceptions, which main turns into the exit status.
constexpr int kExitUsage = 1;
constexpr int kExitCannotStart = 2;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Unlike a UsageError, which goes to standard error only, this one is also written to the log file
// by main.
struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr const char kUsage[] =
    "usage: vzconsole [--listen ADDRESS:PORT] [--tls-cert FILE --tls-key FILE]\n"
    "                 [--token-file FILE] [--sample-seconds N]\n"
    "  serves the web console, /metrics and /api of the platform root ($VZ_ROOT)\n"
    "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:9464); an address other\n"
    "                         than loopback needs --tls-cert and --tls-key\n"
    "  --tls-cert FILE --tls-key FILE  serve HTTPS with this certificate and key (PEM)\n"
    "  --token-file FILE      the token's file (default <WorkPath>/vzconsole.token, made\n"
    "                         at the first start, mode 0640 in the product's group)\n"
    "  --sample-seconds N     how often the queues' history is sampled (default 10)\n"
    "Exit status: 0 stopped by a signal, 1 wrong command line, 2 could not start.\n";

struct Options {
  std::string host = "127.0.0.1";
  int port = 9464;
  std::string cert, key, tokenFile;
  int sampleSeconds = 10;
};

// The directory above the queue managers' directory; the token's default place and the log hang
// off it.
std::string workPath() { return fs::path(vzqm::qmgrsDirectory()).parent_path().string(); }

std::string isoNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

// Lines about refusals and failures: standard error and the console's log.
class Log {
 public:
  // Called from request handlers and from the sampler thread, so the mutex keeps lines whole and
  // in order. Standard error comes first: when the directory or file cannot be made, the line is
  // still seen there and the caller is not disturbed.
  void line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string l = isoNow() + " vzconsole: " + text + "\n";
    std::cerr << l << std::flush;
    std::error_code ec;
    fs::create_directories(fs::path(workPath()) / "errors", ec);
    // Opened afresh for each line, so a log file that was moved away or deleted is made again at
    // the next one. O_APPEND puts each write at the end even when another process writes to the
    // same file.
    int fd = ::open((fs::path(workPath()) / "errors" / "vzconsole.log").c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, vzaccess::kDataFileMode);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, l.data(), l.size());
    (void)ignored;
    ::close(fd);
  }

 private:
  std::mutex mutex_;
};

Log& log() {
  // Built at the first call; the language makes that initialisation happen once even when threads
  // race for it.
  static Log l;
  return l;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], value;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (a == "--version") {
      std::cout << "vzconsole " VZ_TOOLS_VERSION "\n";
      std::exit(0);
    }
    // Both "--listen=X" and "--listen X" are taken. The first '=' splits, so a value may itself
    // hold one. An argument with neither "--" nor '=' keeps an empty value and ends as unknown
    // below.
    std::size_t eq = a.find('=');
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    } else if (a.rfind("--", 0) == 0) {
      if (i + 1 >= argc) throw UsageError("option " + a + " needs a value");
      value = argv[++i];
    }
    if (a == "--listen") {
      // The last colon splits, since an IPv6 address holds colons itself: "[::1]:9464" gives
      // "[::1]" and "9464", and the brackets are then taken off to leave "::1" for inet_pton and
      // bind.
      std::size_t colon = value.rfind(':');
      if (colon == std::string::npos || colon == 0)
        throw UsageError("--listen takes ADDRESS:PORT, not '" + value + "'");
      o.host = value.substr(0, colon);
      if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
        o.host = o.host.substr(1, o.host.size() - 2);
      std::string port = value.substr(colon + 1);
      // Digits only and at most 5 of them, checked before stoi, so it can neither throw nor
      // overflow: 99999 is the largest it sees, and the range test then refuses it. Port 0 is
      // allowed and means any free port.
      if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(port) > 65535)
        throw UsageError("--listen needs a port from 0 to 65535, not '" + port + "'");
      o.port = std::stoi(port);
    } else if (a == "--tls-cert") {
      o.cert = value;
    } else if (a == "--tls-key") {
      o.key = value;
    } else if (a == "--token-file") {
      o.tokenFile = value;
    } else if (a == "--sample-seconds") {
      if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(value) < 1)
        throw UsageError("--sample-seconds takes a whole number of seconds above 0");
      o.sampleSeconds = std::stoi(value);
    } else {
      throw UsageError("unknown argument '" + a + "'");
    }
  }
  // True when exactly one of the two is given. serve therefore needs to look at cert alone to know
  // whether TLS is wanted.
  if (o.cert.empty() != o.key.empty()) throw UsageError("--tls-cert and --tls-key go together");
  return o;
}

// True for an address of the loopback interface only.
bool loopback(const std::string& host) {
  // The one name accepted; any other host name fails both inet_pton calls and counts as not
  // loopback, without being resolved.
  if (host == "localhost") return true;
  in_addr v4;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// The token: read from its file, or made there at the first start. A file
// that others than its owner and group may read is refused: the token would
// let them in.
std::string loadToken(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link in the last place fail with ELOOP, not ENOENT, so a link,
  // even a dangling one, is reported as an error below and no token is made.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    unsigned char raw[32];
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw))
      throw StartError("cannot make a token: " + std::string(std::strerror(errno)));
    static const char digits[] = "0123456789abcdef";
    std::string token;
    // Two hex digits a byte, high half first: 0xA7 adds "a7". The 32 bytes give 64 characters.
    for (unsigned char c : raw) {
      token += digits[c >> 4];
      token += digits[c & 15];
    }
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // The text is written under a name of this process's own and gets its final name only when
    // complete, so another console never reads half a token.
    std::string tmp = path + ".new" + std::to_string(::getpid());
    // Starts at 0600. The group is set first and the mode widened to 0640 last, so the group the
    // file was created with cannot read it before the change of group has been tried.
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) throw StartError("cannot write the token file " + tmp + ": " + std::strerror(errno));
    gid_t group;
    bool grouped = vzaccess::productGroup(&group) && ::fchown(out, static_cast<uid_t>(-1), group) == 0;
    std::string text = token + "\n";
    bool written = ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::fchmod(out, 0640) == 0 && ::fsync(out) == 0;
    ::close(out);
    // Linked, not renamed, so that two consoles starting at once keep one token.
    if (!written || ::link(tmp.c_str(), path.c_str()) != 0) {
      // Kept at once, because the unlink that follows may change errno. EEXIST means another
      // console linked its token first: ours is dropped and theirs is read below.
      int e = errno;
      ::unlink(tmp.c_str());
      if (!written || e != EEXIST)
        throw StartError("cannot write the token file " + path + ": " + std::strerror(e));
    } else {
      ::unlink(tmp.c_str());
      log().line("made the token file " + path +
                 (grouped ? " (mode 0640, group " + std::string(vzaccess::kProductGroup) + ")"
                          : " (mode 0640; the product's group " +
                                std::string(vzaccess::kProductGroup) + " does not exist)"));
    }
    // Read back from the file even when it was just made, so the winner and the loser of a race
    // end with the same token and pass the same checks.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) throw StartError("cannot read the token file " + path + ": " + std::strerror(errno));
  struct stat st;
  // Checked on the open descriptor, not the path, so the file that is tested is the one that is
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw StartError("the token file " + path + " is not a regular file");
  }
  // Any permission for others is refused, not only reading. The message prints the mode digit by
  // digit, three bits each: 0644 shows as 644.
  if (st.st_mode & 07) {
    ::close(fd);
    throw StartError("the token file " + path + " may be read by anybody (mode " +
                     std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
                     std::to_string(st.st_mode & 7) + "); make it 0640 or make a new one");
  }
  char buffer[256];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  // A failed read gives n below 0 and so an empty token, which the length check refuses.
  std::string token(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  // An editor or the writer above leaves a line end; without this trim it would count as part of
  // the token and no client's token would match.
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' '))
    token.pop_back();
  if (token.size() < 16 || token.find_first_of(" \t\r\n") != std::string::npos)
    throw StartError("the token file " + path + " holds no usable token (16 to 255 characters, no blanks)");
  return token;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The chart library as Debian packages it.
std::string chartScript() {
  // The first of these that exists is used; with none of them the empty result makes serve log a
  // notice and carry on.
  for (const char* p : {"/usr/share/javascript/chart.js/chart.umd.min.js",
                        "/usr/share/javascript/chart.js/chart.min.js",
                        "/usr/share/javascript/chart.js/Chart.min.js"})
    if (fs::exists(p)) return fileText(p);
  return "";
}

// A signal handler gets no context of its own, hence a global. It is set only while the server in
// serve is alive and ready to listen, and null otherwise.
httplib::Server* running = nullptr;

void stopOnSignal(int) {
  // Server::stop only sets a flag and shuts the listening socket down.
  if (running) running->stop();
}

int serve(const Options& o) {
  std::string why;
  if (!vzaccess::mayUse(vzqm::qmgrsDirectory(), &why))
    throw StartError("not authorised to watch the queue managers: " + why);
  // Tested before the token is loaded, so a refused address leaves no new token file behind.
  if (!loopback(o.host) && o.cert.empty())
    throw StartError("a listener on " + o.host +
                     ", which is not loopback, needs TLS: give --tls-cert and --tls-key");
  const std::string tokenFile = o.tokenFile.empty() ? workPath() + "/vzconsole.token" : o.tokenFile;
  const std::string token = loadToken(tokenFile);
  std::string chart = chartScript();
  if (chart.empty())
    log().line("the chart library (package libjs-chart.js) is not installed: the page shows no charts");

  // Declared before the console, the server and the sampler that use it, so it is destroyed after
  // them.
  vzconsole::History history;
  vzconsole::Console console(token, chart, &history);

  std::unique_ptr<httplib::Server> server;
  if (!o.cert.empty()) {
    // Tried first so that an unreadable file is reported by name and reason; is_valid tells only
    // that the pair failed.
    for (const auto& f : {o.cert, o.key})
      if (::access(f.c_str(), R_OK) != 0)
        throw StartError("cannot read " + f + ": " + std::strerror(errno));
    auto tls = std::make_unique<httplib::SSLServer>(o.cert.c_str(), o.key.c_str());
    if (!tls->is_valid()) throw StartError("the certificate " + o.cert + " and key " + o.key + " do not make a TLS server");
    server = std::move(tls);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  // httplib refuses a larger body itself, before the handler runs.
  server->set_payload_max_length(vzconsole::Console::kMaxBody);
  server->set_read_timeout(10, 0);
  server->set_write_timeout(10, 0);
  server->set_keep_alive_max_count(100);
  // Captures by reference, which holds because serve does not return before the listener has
  // ended. httplib runs it on its worker threads, so several requests may be in it at once.
  auto handler = [&](const httplib::Request& req, httplib::Response& res) {
    vzconsole::ApiRequest r;
    r.method = req.method;
    r.target = req.target;
    r.authorization = req.get_header_value("Authorization");
    r.body = req.body;
    r.remote = req.remote_addr;
    vzconsole::ApiResponse a = console.handle(r);
    // The console's own refusal text is preferred; otherwise any status from 400 up is logged with
    // the path cut to 200 characters and the body to 300, so one request cannot flood the log.
    if (!a.refusal.empty()) log().line(a.refusal);
    else if (a.status >= 400)
      log().line("refused " + req.method + " " + req.path.substr(0, 200) + " from " + req.remote_addr +
                 ": " + std::to_string(a.status) + " " + a.body.substr(0, 300));
    res.status = a.status;
    if (a.unauthorised) res.set_header("WWW-Authenticate", "Bearer realm=\"vzconsole\"");
    // Answers carry live figures, so browsers are told not to keep them.
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
                   "'unsafe-inline'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'");
    res.set_content(a.body, a.contentType.c_str());
  };
  // Every request goes to the console, whatever its path or method (the
  // console answers a method it does not take with 405).
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Delete(".*", handler);
  server->Patch(".*", handler);
  server->Options(".*", handler);
  // Reached when a handler throws: the client gets a plain 500 without the cause, and the server
  // goes on.
  server->set_exception_handler([&](const httplib::Request& req, httplib::Response& res,
                                    std::exception_ptr) {
    log().line("failed " + req.method + " " + req.path.substr(0, 200));
    res.status = 500;
    res.set_content("{\"error\": \"internal error\", \"reason\": null}\n", "application/json");
  });

  // Port 0: any free port, the one taken is printed below.
  int port = o.port;
  // Both ways of binding end in one test: port is the number really taken, or -1 after a failure.
  if (port == 0) port = server->bind_to_any_port(o.host);
  else if (!server->bind_to_port(o.host, port)) port = -1;
  if (port <= 0)
    throw StartError("cannot listen on " + o.host + ":" + std::to_string(o.port) + ": " +
                     std::strerror(errno));

  // The history: a sample now and every interval.
  std::mutex m;
  std::condition_variable cv;
  bool stopping = false;
  // Starts after the last StartError can be thrown. An exception leaving serve while this thread
  // is joinable would destroy it unjoined and end the process through std::terminate.
  std::thread sampler([&] {
    std::unique_lock<std::mutex> lock(m);
    while (!stopping) {
      // The lock is not held while the queues are read, so shutdown can set stopping without
      // waiting for a slow read. The join still waits for a sample under way.
      lock.unlock();
      try {
        double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
        // A failed sample is logged and skipped; the loop tries again at the next interval.
        history.record(vzconsole::readAll(), now);
      } catch (const std::exception& e) {
        log().line(std::string("cannot sample the queues: ") + e.what());
      }
      lock.lock();
      // The predicate is tested under the lock before the wait too, so a stop set during sampling
      // is not missed. A stop ends the wait at once instead of after the whole interval.
      cv.wait_for(lock, std::chrono::seconds(o.sampleSeconds), [&] { return stopping; });
    }
  });

  // Set before the handlers are installed, so that the first signal already finds the server.
  // SIGPIPE is ignored because a client that hangs up during a write would otherwise end the
  // process.
  running = server.get();
  struct sigaction sa {};
  sa.sa_handler = stopOnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // Printed after the bind, so a caller that reads this line can connect and learns the real port
  // when 0 was asked for. An IPv6 host gets its brackets back, and endl flushes before the
  // blocking call.
  std::cout << "vzconsole: listening on " << (o.cert.empty() ? "http" : "https") << "://"
            << (o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host) << ":" << port
            << "/ (token in " << tokenFile << ")" << std::endl;
  // Blocks until stop is called from the signal handler.
  server->listen_after_bind();
  running = nullptr;
  {
    // Changed under the mutex: otherwise the sampler could test stopping, miss the change and the
    // notify, and sleep out its interval before the join returns.
    std::lock_guard<std::mutex> lock(m);
    stopping = true;
  }
  cv.notify_all();
  sampler.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Parsing stands inside the try as well, so a wrong command line ends in status 1 before
    // anything is opened or written.
    return serve(parseOptions(argc, argv));
  } catch (const UsageError& e) {
    std::cerr << "vzconsole: " << e.what() << "\nsee 'vzconsole --help'\n";
    return kExitUsage;
  } catch (const StartError& e) {
    log().line(std::string("cannot start: ") + e.what());
    return kExitCannotStart;
  } catch (const std::exception& e) {
    // Catches what is not a StartError, such as a filesystem error, and gives it the same status.
    log().line(std::string("cannot start: ") + e.what());
    return kExitCannotStart;
  }
}
