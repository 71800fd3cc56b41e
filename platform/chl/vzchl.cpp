// vzchl - the channel pair. "vzchl sender" moves the messages of a
// transmission queue to the partner's receiver through a transport module;
// "vzchl receiver" puts what arrives on a target queue of its own queue
// manager. See channel.h for how nothing is lost or put twice.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "channel.h"
#include "xcs.h"

namespace {

constexpr std::uint32_t kMsgUsage = 0x20009250;

int usage() {
  MessageInserts in{};
  xcsDisplayMessageForSubpool(xcsIC_NULL_SUBPOOL, kMsgUsage, in, kXcsOutConsole);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  xcsInitialize(0x30, 0, nullptr, 0, nullptr);
  if (argc < 2) return usage();
  std::string role = argv[1];
  if (role != "sender" && role != "receiver") return usage();
  chl::ChannelOptions o;
  xugoptind = 2;
  int c;
  while ((c = xugGetOpt(argc, argv, "m:c:t:s:x:p:n:b:eq:l:")) != -1) {
    switch (c) {
      case 'm': o.queueManager = xugoptarg; break;
      case 'c': o.channel = xugoptarg; break;
      case 't': o.module = xugoptarg; break;
      case 's': o.syncQueue = xugoptarg; break;
      case 'x': o.transmissionQueue = xugoptarg; break;
      case 'p': o.partner = xugoptarg; break;
      case 'n': o.localName = xugoptarg; break;
      case 'b': o.batchSize = std::atoi(xugoptarg); break;
      case 'e': o.endWhenEmpty = true; break;
      case 'q': o.targetQueue = xugoptarg; break;
      case 'l': o.listen = xugoptarg; break;
      default: return usage();
    }
  }
  if (xugoptind != argc || o.channel.empty() || o.module.empty() || o.batchSize < 1)
    return usage();
  int rc;
  if (role == "sender") {
    if (o.transmissionQueue.empty() || o.partner.empty()) return usage();
    rc = chl::runSender(o);
  } else {
    if (o.targetQueue.empty() || o.listen.empty()) return usage();
    rc = chl::runReceiver(o);
  }
  xcsTerminate(xcsIC_NULL_SUBPOOL, 7);
  return rc;
}
