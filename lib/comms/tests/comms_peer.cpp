// comms_peer - the partner of the conversation tests: listens through a
// transport module, accepts conversations one after the other and serves the
// commands that arrive as segment bodies:
//   "WHO "        answers a segment holding the conversation's partner text
//   "RAW " bytes  sends the bytes as they are (no header of its own)
//   "RAWX" bytes  the same, then ends the conversation
//   "SPLT" bytes  sends the first 8 bytes, then the rest as a second send
//   "HDRX" bytes  sends the first 8 bytes, then ends the conversation
//   "BYE "        ends the conversation
//   anything else is sent back unchanged.
// Usage: comms_peer MODULE WHERE [DELAY_MS]
//   prints "READY address" once its address exists; with DELAY_MS it then
//   waits that long before it takes the first conversation (a busy partner).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transport.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: comms_peer MODULE WHERE [DELAY_MS]\n");
    return 1;
  }
  chl::Module module;
  std::string error;
  chl::Listener listener;
  if (!module.load(argv[1], &error) || !listener.open(module, argv[2], &error)) {
    std::printf("FAILED %s\n", error.c_str());
    return 2;
  }
  std::printf("READY %s\n", listener.address().c_str());
  std::fflush(stdout);
  if (argc == 4) usleep(static_cast<useconds_t>(std::atoi(argv[3])) * 1000);
  for (;;) {
    ConnectionParameters p;
    if (!listener.accept(&p, &error)) {
      std::printf("FAILED %s\n", error.c_str());
      return 2;
    }
    ConversationRecord c{};
    if (module.acceptConv(&p, &c) != 0) continue;
    for (;;) {
      std::int32_t length = 0, failed = 0;
      unsigned char* buffer = nullptr;
      std::int32_t rc = module.receive(&c, &length, &buffer, &failed);
      if (rc != 0) {
        std::printf("RECEIVE %08X\n", static_cast<unsigned>(rc));
        std::fflush(stdout);
        module.freeConv(&c);
        break;
      }
      std::string op = length >= 12 ? std::string(reinterpret_cast<char*>(buffer) + 8, 4) : "";
      const unsigned char* rest = buffer + 12;
      std::int32_t restLength = length - 12;
      bool end = false;
      if (op == "WHO ") {
        auto s = chl::segment(c.partnerText, std::strlen(c.partnerText));
        module.send(&c, static_cast<std::int32_t>(s.size()), s.data(), &failed);
      } else if (op == "RAW " || op == "RAWX") {
        module.send(&c, restLength, rest, &failed);
        end = op == "RAWX";
      } else if ((op == "SPLT" || op == "HDRX") && restLength >= 8) {
        module.send(&c, 8, rest, &failed);
        if (op == "SPLT")
          module.send(&c, restLength - 8, rest + 8, &failed);
        else
          end = true;
      } else if (op == "BYE ") {
        end = true;
      } else {
        module.send(&c, length, buffer, &failed);
      }
      module.freeMem(&c, buffer);
      if (end) {
        module.freeConv(&c);
        break;
      }
    }
  }
}
