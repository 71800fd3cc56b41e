// vzchl - the channel pair. "vzchl sender" moves the messages of a
// transmission queue to the partner's receiver through a transport module;
// "vzchl receiver" puts what arrives on the queues the messages are meant for
// (or on its -q queue when a message names none). See channel.h for how
// nothing is lost or put twice.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "channel.h"
#include "status.h"
#include "suggest.h"
#include "tls.h"
#include "vzregistry.h"
#include "xcs.h"

namespace {

constexpr std::uint32_t kMsgUsage = 0x20009250;

// A wrong command line: the problem and one line saying where the usage is.
int usage(const std::string& problem) {
  std::fprintf(stderr, "vzchl: %s\nsee 'vzchl --help' for the usage\n", problem.c_str());
  return 1;
}

int help() {
  MessageInserts in{};
  xcsDisplayMessageForSubpool(xcsIC_NULL_SUBPOOL, kMsgUsage, in, kXcsOutConsole);
  return 0;
}

// vzchl certs QM [--ca DIR] [--replace]: a local authority (made when DIR has
// none; default <WorkPath>/ssl/ca) and QM's key and certificate signed by it.
int certs(int argc, char** argv) {
  std::string qm, ca = vzreg::workPath() + "/ssl/ca";
  bool replace = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--replace") replace = true;
    else if (a == "--ca" && i + 1 < argc) ca = argv[++i];
    else if (a == "--ca") return usage("--ca needs a directory");
    else if (a[0] == '-') return usage("unknown option " + a);
    else if (qm.empty()) qm = a;
    else return usage("unexpected argument '" + a + "'");
  }
  if (qm.empty()) return usage("certs needs a queue manager name");
  auto files = chl::defaultTlsFiles(qm);
  std::string dir = files.key.substr(0, files.key.rfind('/'));
  std::string error;
  if (!chl::makeCertificates(qm, ca, dir, replace, &error)) {
    std::fprintf(stderr, "vzchl: %s\n", error.c_str());
    return 2;
  }
  std::printf("queue manager %s: key %s, certificate %s, trusting the authority of %s\n", qm.c_str(),
              files.key.c_str(), files.cert.c_str(), ca.c_str());
  return 0;
}

int status(int argc, char** argv) {
  std::string channel;
  bool json = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") json = true;
    else if (a[0] == '-') return usage("unknown option " + a);
    else if (channel.empty()) channel = a;
    else return usage("unexpected argument '" + a + "'");
  }
  return chl::showStatus(channel, json);
}

}  // namespace

// Exit status: 0 done (a sender with -e found its transmission queue empty),
// 1 wrong command line, 2 failed (the numbered message says why; also a
// transmission queue that another sender kept beyond -w), 3 the
// partner is not the one the channel is for (a sender refused, or finding a
// receiver whose certificate names another queue manager).
int main(int argc, char** argv) {
  xcsInitialize(0x30, 0, nullptr, 0, nullptr);
  if (argc < 2) return usage("sender or receiver missing");
  std::string role = argv[1];
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return help();
  if (role == "help") return help();
  if (role == "--version") {
    std::puts("vzchl " VZ_TOOLS_VERSION);
    return 0;
  }
  if (role == "certs") return certs(argc, argv);
  if (role == "status") return status(argc, argv);
  if (role != "sender" && role != "receiver")
    return usage("unknown command '" + role + "'" +
                 vztools::didYouMean(role, {"sender", "receiver", "certs", "status"}, ""));
  chl::ChannelOptions o;
  // --plain is the one long option; it is taken out before the short ones.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plain") != 0) continue;
    o.plain = true;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  xugoptind = 2;
  int c;
  while ((c = xugGetOpt(argc, argv, ":m:c:t:s:x:p:n:b:ew:q:l:r:K:C:A:")) != -1) {
    switch (c) {
      case 'm': o.queueManager = xugoptarg; break;
      case 'c': o.channel = xugoptarg; break;
      case 't': o.module = xugoptarg; break;
      case 's': o.syncQueue = xugoptarg; break;
      case 'x': o.transmissionQueue = xugoptarg; break;
      case 'p': o.partner = xugoptarg; break;
      case 'n': o.localName = xugoptarg; break;
      case 'b': {
        char* end = nullptr;
        long n = std::strtol(xugoptarg, &end, 10);
        if (!*xugoptarg || *end || n < 1 || n > 100000)
          return usage(std::string("-b needs a batch size from 1 to 100000, not '") + xugoptarg + "'");
        o.batchSize = static_cast<int>(n);
        break;
      }
      case 'e': o.endWhenEmpty = true; break;
      case 'w': {
        char* end = nullptr;
        long n = std::strtol(xugoptarg, &end, 10);
        if (!*xugoptarg || *end || n < 0 || n > 86400)
          return usage(std::string("-w needs a number of seconds from 0 to 86400, not '") + xugoptarg + "'");
        o.transmissionQueueWaitSeconds = static_cast<int>(n);
        break;
      }
      case 'q': o.targetQueue = xugoptarg; break;
      case 'l': o.listen = xugoptarg; break;
      case 'r': o.partnerQueueManager = xugoptarg; break;
      case 'K': o.keyFile = xugoptarg; break;
      case 'C': o.certFile = xugoptarg; break;
      case 'A': o.caFile = xugoptarg; break;
      case ':': return usage(std::string("option -") + static_cast<char>(xugoptopt) + " needs a value");
      default: return usage(std::string("unknown option -") + static_cast<char>(xugoptopt));
    }
  }
  if (xugoptind != argc) return usage(std::string("unexpected argument '") + argv[xugoptind] + "'");
  if (o.channel.empty() || o.module.empty()) return usage(role + " needs -c CHANNEL and -t MODULE");
  if (role == "sender" && (o.transmissionQueue.empty() || o.partner.empty()))
    return usage("sender needs -x TRANSMISSIONQUEUE and -p PARTNER");
  if (role == "receiver" && o.listen.empty()) return usage("receiver needs -l LISTEN");
  if (o.partnerQueueManager.empty())
    return usage(role + " needs -r PARTNERQMGR, the partner's queue manager");
  int rc = role == "sender" ? chl::runSender(o) : chl::runReceiver(o);
  xcsTerminate(xcsIC_NULL_SUBPOOL, 7);
  return rc;
}
