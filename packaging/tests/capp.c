/* capp.c QM QUEUE - a small C application on the queue interface: connects,
 * puts one message on QUEUE under syncpoint, commits, gets it back by its
 * message id and checks the data and format. Exit 0 done, 1 usage, 2 a call
 * failed (its name and reason are printed), 3 the message came back wrong. */
#include <stdio.h>
#include <string.h>

#include "vzcalls.h"

static int failed(const char* call, ReasonCode rc) {
  fprintf(stderr, "capp: %s failed, reason %d\n", call, (int)rc);
  return 2;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: capp QM QUEUE\n");
    return 1;
  }
  char qmName[48] = {0};
  strncpy(qmName, argv[1], sizeof qmName);
  ConnectionHandle hconn = 0;
  CompletionCode cc = 0;
  ReasonCode rc = 0;
  VZCONN(qmName, &hconn, &cc, &rc);
  if (cc == VZ_COMP_FAILED) return failed("VZCONN", rc);

  ObjectDescriptor od = VZ_OD_DEFAULT;
  strncpy(od.objectName, argv[2], sizeof od.objectName);
  ObjectHandle hobj = 0;
  VZOPEN(hconn, &od, VZ_OPEN_OUTPUT | VZ_OPEN_INPUT_SHARED | VZ_OPEN_FAIL_IF_QUIESCING, &hobj, &cc,
         &rc);
  if (cc == VZ_COMP_FAILED) return failed("VZOPEN", rc);

  static const char text[] = "from a C application";
  MessageDescriptor md = VZ_MD_DEFAULT;
  memcpy(md.format, VZ_FORMAT_STRING, sizeof md.format);
  PutMessageOptions pmo = VZ_PMO_DEFAULT;
  pmo.options = VZ_PUT_SYNCPOINT | VZ_PUT_NEW_MESSAGE_ID;
  VZPUT(hconn, hobj, &md, &pmo, (Int32)strlen(text), text, &cc, &rc);
  if (cc == VZ_COMP_FAILED) return failed("VZPUT", rc);
  VZCMIT(hconn, &cc, &rc);
  if (cc == VZ_COMP_FAILED) return failed("VZCMIT", rc);

  /* Get that message back: match on the id the put returned. */
  MessageDescriptor got = VZ_MD_DEFAULT;
  memcpy(got.messageId, md.messageId, sizeof got.messageId);
  GetMessageOptions gmo = VZ_GMO_DEFAULT;
  gmo.options = VZ_GET_NO_SYNCPOINT | VZ_GET_WAIT;
  gmo.matchOptions = VZ_MATCH_MESSAGE_ID;
  gmo.waitInterval = 5000;
  char buffer[100];
  Int32 length = 0;
  VZGET(hconn, hobj, &got, &gmo, (Int32)sizeof buffer, buffer, &length, &cc, &rc);
  if (cc == VZ_COMP_FAILED) return failed("VZGET", rc);
  if (length != (Int32)strlen(text) || memcmp(buffer, text, (size_t)length) != 0 ||
      memcmp(got.format, VZ_FORMAT_STRING, sizeof got.format) != 0) {
    fprintf(stderr, "capp: the message came back changed\n");
    return 3;
  }

  VZCLOSE(hconn, &hobj, VZ_CLOSE_NONE, &cc, &rc);
  if (cc == VZ_COMP_FAILED) return failed("VZCLOSE", rc);
  VZDISC(&hconn, &cc, &rc);
  if (cc == VZ_COMP_FAILED) return failed("VZDISC", rc);
  printf("capp: put and got one message on %s\n", argv[2]);
  return 0;
}
