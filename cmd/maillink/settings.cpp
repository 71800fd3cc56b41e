// settings.cpp - the mail link's settings and its command line.
#include <cstdlib>
#include <cstring>

#include "maillink.h"

namespace maillink {

MailLinkSettings settings;

void ResetSettings() {
  settings = MailLinkSettings{};
  std::strcpy(settings.queueManagerName, " ");
  std::strcpy(settings.workQueueName, "SYSTEM.QUILL.WORKQUEUE");
  std::strcpy(settings.mailInDatabase, "MAILINDB");
  std::strcpy(settings.metaDatabase, "maillink");
  settings.pollInterval = 30;
  settings.retryLimit = 1;
  settings.separator = 0xFF;
  settings.pad = 0x00;
  settings.connection = -1;
  settings.ownSubpool = xcsIC_NULL_SUBPOOL;
  settings.getDescriptor = vz::MessageDescriptor{};
  settings.getDescriptor.version = 1;
}

int HexDigitValue(char c) {
  Traced t(kFnHexDigit);
  if (c >= '0' && c <= '9') return t.ret(c - '0');
  if (c >= 'A' && c <= 'F') return t.ret(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return t.ret(c - 'a' + 10);
  return t.ret(0);
}

namespace {

// A two-digit value is read from its first two characters.
unsigned char hexByte(const char* value) {
  int high = HexDigitValue(value[0]);
  int low = value[0] ? HexDigitValue(value[1]) : 0;
  return static_cast<unsigned char>(high * 16 + low);
}

// Copies an option's text into its field; a value that does not fit is
// refused rather than cut, since a cut name names another database or queue.
bool setText(char* field, std::size_t width, const char* value) {
  if (std::strlen(value) > width) return false;
  std::strcpy(field, value);
  return true;
}

}  // namespace

OptionOutcome ParseOptions(int argc, char* argv[]) {
  Traced t(kFnParseOptions);
  OptionOutcome outcome;
  auto refuse = [&](char option, const char* value) {
    if (!outcome.badOption) {
      outcome.badOption = option;
      outcome.badValue = value;
    }
  };
  xugoptind = 0;
  int c;
  while ((c = xugGetOpt(argc, argv, "d:l:p:q:r:s:ttw:")) != -1) {
    const char* value = xugoptarg ? xugoptarg : "";
    switch (c) {
      case 'd':
        if (!setText(settings.mailInDatabase, kPathWidth - 1, value)) refuse('d', value);
        break;
      case 'l':
        if (!setText(settings.metaDatabase, kPathWidth - 1, value)) refuse('l', value);
        break;
      case 'q':
        if (!setText(settings.workQueueName, kNameWidth, value)) refuse('q', value);
        break;
      case 'w': settings.pollInterval = std::atoi(value); break;
      case 'r': settings.retryLimit = std::atoi(value); break;
      case 's':
        settings.separator = hexByte(value);
        // Every segment would end at the first NUL of the body text.
        if (settings.separator == 0) refuse('s', value);
        break;
      case 'p': settings.pad = hexByte(value); break;
      case 't': settings.metaTrace = true; break;
      case '?': outcome.usage = true; break;
      default: break;
    }
    if (outcome.usage) break;
  }
  // "?" alone asks for the usage; it names no queue manager.
  if (argc == 2 && std::strcmp(argv[1], "?") == 0) outcome.usage = true;
  if (!outcome.usage && xugoptind < argc) {
    std::strncpy(settings.queueManagerName, argv[xugoptind], kNameWidth);
    settings.queueManagerName[kNameWidth] = '\0';
  }
  t.ret(outcome.usage ? 1 : 0);
  return outcome;
}

}  // namespace maillink
