// vzsample_server - answers the requests on a queue; started by a trigger
// monitor.
//
//   vzsample_server VZTMC2 [ENVIRONMENT...]
//
// A trigger monitor starts the program with the trigger message in its
// all-character form (VZTMC2) as the first argument: the queue to serve is
// its queue name, the queue manager its queue manager name (blank: the
// default queue manager). Anything after it (the process definition's
// environment data) is ignored.
//
// Each request is got within a unit of work; its reply - the request's text
// in upper case, prefixed "reply: " - goes to the request's reply-to queue
// with the request's message id as correlation id, in the same unit of work,
// which is then committed. A reply that cannot be put backs the unit of work
// out, so the request stays on the queue, and ends the program. Requests
// without a reply-to queue are taken off the queue and reported. The program
// ends when no request has arrived for a second.
//
// Exit status: 0 the queue was served until empty, 1 wrong command line, 3 a
// queue manager call failed (its reason code is shown).
#include <cstdio>
#include <cstring>
#include <string>

#include "objmgr.h"

namespace {

constexpr int kExitServed = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 3;
constexpr long kIdleWaitMs = 1000;

// VZTMC2 offsets of the two fields the server needs.
constexpr std::size_t kQueueNameOffset = 8;
constexpr std::size_t kQueueManagerNameOffset = 684;
constexpr std::size_t kNameWidth = 48;

int usage() {
  std::fprintf(stderr, "usage: vzsample_server VZTMC2 [ENVIRONMENT...]\n");
  return kExitUsage;
}

int failed(const char* what, const IvzErr& object) {
  std::fprintf(stderr, "vzsample_server: %s failed: completion code %ld, reason %ld\n", what,
               object.completionCode(), object.reasonCode());
  return kExitFailed;
}

// A blank-padded field of the trigger text, without its trailing blanks. The
// text may end early: a monitor may drop trailing blanks.
std::string field(const std::string& tmc2, std::size_t offset, std::size_t width) {
  if (tmc2.size() <= offset) return "";
  return vz::readField(tmc2.data() + offset, std::min(width, tmc2.size() - offset));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strncmp(argv[1], "TMC ", 4) != 0) return usage();
  const std::string tmc2 = argv[1];
  const std::string queueName = field(tmc2, kQueueNameOffset, kNameWidth);
  const std::string managerName = field(tmc2, kQueueManagerNameOffset, kNameWidth);
  if (queueName.empty()) return usage();

  IvzMgr manager(managerName.c_str());
  IvzQue queue(queueName.c_str());
  queue.setConnectionReference(&manager);

  for (;;) {
    IvzMsg request;
    IvzGmo gmo;
    gmo.setOptions(vz::kGetWait);
    gmo.setSyncPointParticipation(true);
    gmo.setWaitInterval(kIdleWaitMs);
    if (!queue.get(request, gmo)) {
      if (queue.reasonCode() == vz::kRcNoMessageAvailable) return kExitServed;
      return failed("getting a request", queue);
    }

    IvzStr text;
    if (!request.readItem(text)) text = "";
    const IvzStr replyTo = request.replyToQueueName();
    if (replyTo.length() == 0) {
      std::fprintf(stderr, "vzsample_server: request without a reply-to queue removed: %s\n",
                   static_cast<const char*>(text));
      if (!manager.commit()) return failed("committing", manager);
      continue;
    }

    IvzMsg reply;
    IvzStr answer = IvzStr("reply: ") + text.upperCase();
    if (!reply.writeItem(answer)) return failed("building a reply", reply);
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
}
