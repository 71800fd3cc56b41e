/* reason_text.c - a C program on the reason-text library alone: known codes
 * give the catalogue's words, a code without a text gives NULL. Exit 0 when
 * all agree, 1 otherwise (each disagreement printed). */
#include <stdio.h>
#include <string.h>

#include "vzreason.h"

struct Case {
  int32_t reason;
  const char* text; /* NULL: no text */
};

static const struct Case kCases[] = {
    {0, "no reason to report"},
    {2033, "no message is available"},
    {2053, "the queue is full"},
    {2257, "the message descriptor version is not valid"},
    {2012, NULL},
    {-1, NULL},
    {999999, NULL},
};

int main(void) {
  int failed = 0;
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    const char* got = xcsReasonText(kCases[i].reason);
    const char* want = kCases[i].text;
    if ((got == NULL) != (want == NULL) || (got && strcmp(got, want) != 0)) {
      printf("reason %d: got '%s', expected '%s'\n", (int)kCases[i].reason, got ? got : "(null)",
             want ? want : "(null)");
      failed = 1;
    }
  }
  return failed;
}
