// vzsample_mailreply - answers the requests that the mail link puts on a
// queue, the way an application behind the mail link would.
//
//   vzsample_mailreply -q QUEUE [-m QUEUEMANAGER] [-w MILLISECONDS] [-n COUNT]
//
// Each request is got within a unit of work. Its reply is two status
// characters followed by the request's own bytes: "NO" when the request's
// first byte is 'X' (so that the mail link's error condition can be shown),
// else "OK". The reply goes to the request's reply-to queue with the
// request's message id as correlation id, in the same unit of work, which is
// then committed; requests without a reply-to queue are taken off and
// counted. The program ends when no request has arrived for -w milliseconds
// (default 1000), or after -n requests.
//
// Exit status: 0 done, 1 wrong command line, 3 a queue manager call failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objmgr.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 3;

int usage() {
  std::fprintf(stderr,
               "usage: vzsample_mailreply -q QUEUE [-m QUEUEMANAGER] [-w MILLISECONDS] "
               "[-n COUNT]\n");
  return kExitUsage;
}

int failed(const char* what, const IvzErr& object) {
  std::fprintf(stderr, "vzsample_mailreply: %s failed: completion code %ld, reason %ld\n", what,
               object.completionCode(), object.reasonCode());
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string queueName, managerName;
  long waitMs = 1000, limit = -1;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return usage();
    std::string option = argv[i];
    const char* value = argv[++i];
    if (option == "-q") queueName = value;
    else if (option == "-m") managerName = value;
    else if (option == "-w") waitMs = std::atol(value);
    else if (option == "-n") limit = std::atol(value);
    else return usage();
  }
  if (queueName.empty()) return usage();

  IvzMgr manager(managerName.c_str());
  IvzQue queue(queueName.c_str());
  queue.setConnectionReference(&manager);
  long answered = 0;
  while (limit < 0 || answered < limit) {
    IvzMsg request;
    IvzGmo gmo;
    gmo.setOptions(vz::kGetWait);
    gmo.setSyncPointParticipation(true);
    gmo.setWaitInterval(waitMs);
    if (!queue.get(request, gmo)) {
      if (queue.reasonCode() == vz::kRcNoMessageAvailable) break;
      return failed("getting a request", queue);
    }
    ++answered;
    const IvzStr replyTo = request.replyToQueueName();
    if (replyTo.length() == 0) {
      if (!manager.commit()) return failed("committing", manager);
      continue;
    }
    const char* data = request.bufferPointer() + request.dataOffset();
    std::size_t length = request.dataLength();
    const char* status = length > 0 && data[0] == 'X' ? "NO" : "OK";

    IvzMsg reply;
    if (!reply.write(2, status) || (length > 0 && !reply.write(length, data)))
      return failed("building a reply", reply);
    reply.setMessageType(vz::kMsgTypeReply);
    reply.setCorrelationId(request.messageId());
    IvzQue replyQueue(replyTo);
    replyQueue.setQueueManagerName(request.replyToQueueManagerName());
    replyQueue.setConnectionReference(&manager);
    IvzPmo pmo;
    pmo.setOptions(vz::kPutNewMessageId);
    pmo.setSyncPointParticipation(true);
    if (!replyQueue.put(reply, pmo)) {
      const int result = failed("putting a reply", replyQueue);
      manager.backout();
      return result;
    }
    if (!manager.commit()) return failed("committing", manager);
  }
  std::printf("vzsample_mailreply: %ld requests answered\n", answered);
  return kExitDone;
}
