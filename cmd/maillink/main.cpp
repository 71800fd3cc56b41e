// main.cpp - the program entry of the mail link: the Quill library starts
// the add-in task and runs its main routine.
#include <cstdio>

#include "maillink.h"

int main(int argc, char* argv[]) {
  QSTATUS status = QuillAddInRun(argc, argv, maillink::MailLinkMain);
  if (status != kQuillOk) {
    if ((status & 0x8000) == 0) {
      char text[256];
      QuillErrorText(0, status, text, sizeof text);
      std::printf("\r\n%s\r\n\r\n", text);
    }
    return 1;
  }
  return 0;
}
