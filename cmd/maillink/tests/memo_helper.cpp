// Sends one error memo to argv[1] and exits 0 when it was sent, 255 when not;
// the fault-injection test runs it once per failing call.
#include "maillink.h"

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  maillink::ResetSettings();
  static const char kText[] = "AVZ5720: a memo of the test";
  return maillink::SendErrorMemo(argv[1], kText, sizeof kText - 1) == 0 ? 0 : 255;
}
