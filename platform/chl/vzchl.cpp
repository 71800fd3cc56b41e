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
#include "suggest.h"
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

}  // namespace

// Exit status: 0 done (a sender with -e found its transmission queue empty),
// 1 wrong command line, 2 failed (the numbered message says why).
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
  if (role != "sender" && role != "receiver")
    return usage("unknown command '" + role + "'" +
                 vztools::didYouMean(role, {"sender", "receiver"}, ""));
  chl::ChannelOptions o;
  xugoptind = 2;
  int c;
  while ((c = xugGetOpt(argc, argv, ":m:c:t:s:x:p:n:b:eq:l:")) != -1) {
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
      case 'q': o.targetQueue = xugoptarg; break;
      case 'l': o.listen = xugoptarg; break;
      case ':': return usage(std::string("option -") + static_cast<char>(xugoptopt) + " needs a value");
      default: return usage(std::string("unknown option -") + static_cast<char>(xugoptopt));
    }
  }
  if (xugoptind != argc) return usage(std::string("unexpected argument '") + argv[xugoptind] + "'");
  if (o.channel.empty() || o.module.empty()) return usage(role + " needs -c CHANNEL and -t MODULE");
  if (role == "sender" && (o.transmissionQueue.empty() || o.partner.empty()))
    return usage("sender needs -x TRANSMISSIONQUEUE and -p PARTNER");
  if (role == "receiver" && o.listen.empty()) return usage("receiver needs -l LISTEN");
  int rc = role == "sender" ? chl::runSender(o) : chl::runReceiver(o);
  xcsTerminate(xcsIC_NULL_SUBPOOL, 7);
  return rc;
}
