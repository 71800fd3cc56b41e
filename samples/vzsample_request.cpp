// vzsample_request - puts a request message and waits for its reply.
//
//   vzsample_request -q REQUEST.Q -r REPLY.Q [-m QMGR] [-w SECONDS] TEXT...
//
// The request carries TEXT as a string, the message type "request" and the
// reply-to queue. The reply queue is opened for input before the request is
// sent: when REPLY.Q is a model queue, opening it creates a dynamic queue,
// and that queue's name is the one the request names. The reply is the
// message on the reply queue whose correlation id is the request's message
// id; it is printed on standard output.
//
// Exit status: 0 the reply arrived, 1 wrong command line, 2 no reply within
// the wait (default 30 seconds), 3 a queue manager call failed (its reason
// code is shown).
//
// A program to copy: every step is one call of the object interface, and
// every failure is reported with the object's reason code.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "objmgr.h"

namespace {

constexpr int kExitReply = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoReply = 2;
constexpr int kExitFailed = 3;

int usage() {
  std::fprintf(stderr,
               "usage: vzsample_request -q REQUEST.Q -r REPLY.Q [-m QMGR] [-w SECONDS] TEXT...\n");
  return kExitUsage;
}

int failed(const char* what, const IvzErr& object) {
  std::fprintf(stderr, "vzsample_request: %s failed: completion code %ld, reason %ld\n", what,
               object.completionCode(), object.reasonCode());
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string managerName;
  std::string requestQueueName;
  std::string replyQueueName;
  long waitSeconds = 30;
  int option;
  while ((option = getopt(argc, argv, "m:q:r:w:")) != -1) {
    switch (option) {
      case 'm': managerName = optarg; break;
      case 'q': requestQueueName = optarg; break;
      case 'r': replyQueueName = optarg; break;
      case 'w': {
        char* end = nullptr;
        waitSeconds = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || waitSeconds < 0 || waitSeconds > 86400) return usage();
        break;
      }
      default: return usage();
    }
  }
  if (requestQueueName.empty() || replyQueueName.empty() || optind >= argc) return usage();
  std::string text;
  for (int i = optind; i < argc; ++i) text += (i > optind ? " " : "") + std::string(argv[i]);

  // The queue manager and the two queues that use its connection.
  IvzMgr manager(managerName.c_str());
  IvzQue requestQueue(requestQueueName.c_str());
  IvzQue replyQueue(replyQueueName.c_str());
  requestQueue.setConnectionReference(&manager);
  replyQueue.setConnectionReference(&manager);

  // Open the reply queue first; a model queue becomes a dynamic queue here.
  if (!replyQueue.openFor(0)) return failed("opening the reply queue", replyQueue);

  IvzMsg request;
  IvzStr body(text.c_str());
  if (!request.writeItem(body)) return failed("building the request", request);
  request.setMessageType(vz::kMsgTypeRequest);
  request.setReplyToQueueName(replyQueue.name());
  IvzPmo pmo;
  pmo.setOptions(vz::kPutNewMessageId | vz::kPutNoSyncpoint);
  if (!requestQueue.put(request, pmo)) return failed("putting the request", requestQueue);

  // The reply answers the request's message id in its correlation id.
  IvzMsg reply;
  if (!reply.setCorrelationId(request.messageId())) return failed("preparing the get", reply);
  IvzGmo gmo;
  gmo.setOptions(vz::kGetWait | vz::kGetNoSyncpoint);
  gmo.setWaitInterval(waitSeconds * 1000);
  gmo.setMatchOptions(vz::kMatchCorrelationId);
  if (!replyQueue.get(reply, gmo)) {
    if (replyQueue.reasonCode() == vz::kRcNoMessageAvailable) {
      std::fprintf(stderr, "vzsample_request: no reply within %ld seconds\n", waitSeconds);
      return kExitNoReply;
    }
    return failed("getting the reply", replyQueue);
  }

  IvzStr answer;
  if (!reply.readItem(answer)) return failed("reading the reply", reply);
  std::printf("%s\n", static_cast<const char*>(answer));
  return kExitReply;
}
