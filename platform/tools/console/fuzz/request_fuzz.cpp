// Fuzz target of the console's request handling: the method, the request
// target (path, escapes, query), the Authorization header and the body, as
// a client may send any of them. The answer must always be a JSON error or
// a page, never a crash; the platform root holds one queue manager with a
// queue, a dead-letter queue and a message, so that requests reach the
// routes that read and change them.
//
// Input: byte 0 picks the method and whether the right token is sent; then
// the target up to the first line feed, the header up to the next, and the
// body.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console_api.h"
#include "qm_admin.h"
#include "vzcalls.h"

namespace {

const char kToken[] = "fuzztokenfuzztokenfuzztoken";
vzconsole::History* history = nullptr;
vzconsole::Console* console = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("VZ_ROOT");
  std::string root = std::string(base && *base ? base : "/tmp") + "/console.XXXXXX";
  if (!::mkdtemp(root.data())) std::abort();
  ::setenv("VZ_ROOT", root.c_str(), 1);
  vzqm::admin::CreateOptions o;
  o.deadLetterQueue = "DLQ";
  vzqm::admin::createQueueManager("QM1", o);
  vzqm::admin::defineObject("QM1", vz::kObjectTypeQueue, "DLQ", vz::kQueueTypeLocal, {});
  vzqm::admin::defineObject("QM1", vz::kObjectTypeQueue, "Q1", vz::kQueueTypeLocal, {});
  history = new vzconsole::History;
  console = new vzconsole::Console(kToken, "chart", history);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const methods[] = {"GET", "POST", "HEAD", "DELETE", "PUT", "OPTIONS", "", "G\x01T"};
  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  vzconsole::ApiRequest r;
  r.method = methods[data[0] & 7];
  std::size_t a = in.find('\n');
  r.target = in.substr(0, a);
  if (a != std::string::npos) {
    std::size_t b = in.find('\n', a + 1);
    r.authorization = in.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b != std::string::npos) r.body = in.substr(b + 1);
  }
  if (data[0] & 8) r.authorization = std::string("Bearer ") + kToken;
  r.remote = "fuzz";
  vzconsole::ApiResponse answer = console->handle(r);
  if (answer.status < 200 || answer.status > 599) std::abort();
  if (answer.body.empty()) std::abort();
  return 0;
}
