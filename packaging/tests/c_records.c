/* c_records.c - the C view of the records and codes, compiled as C, for
 * c_records_test.cpp to compare with the C++ records byte for byte. */
#include <string.h>

#include "vzcalls.h"

/* Each function here initializes a record from its default macro and copies the whole of it,
   padding included, to the caller's memory, which must have room for the C size of that record.
   The arrays after them expose sizes, code values and the format string as plain data. They carry
   no names, so a reader pairs entries by position alone. */
void vzc_default_md(void* out) { MessageDescriptor r = VZ_MD_DEFAULT; memcpy(out, &r, sizeof r); }
void vzc_default_gmo(void* out) { GetMessageOptions r = VZ_GMO_DEFAULT; memcpy(out, &r, sizeof r); }
void vzc_default_od(void* out) { ObjectDescriptor r = VZ_OD_DEFAULT; memcpy(out, &r, sizeof r); }
void vzc_default_pmo(void* out) { PutMessageOptions r = VZ_PMO_DEFAULT; memcpy(out, &r, sizeof r); }
void vzc_default_cno(void* out) { ConnectOptions r = VZ_CNO_DEFAULT; memcpy(out, &r, sizeof r); }
void vzc_default_bo(void* out) { BeginOptions r = VZ_BO_DEFAULT; memcpy(out, &r, sizeof r); }

/* The order is fixed: the test picks sizes by index, 0 for MessageDescriptor up to 5 for
   BeginOptions. */
size_t vzc_sizes[] = {sizeof(MessageDescriptor), sizeof(GetMessageOptions), sizeof(ObjectDescriptor),
                      sizeof(PutMessageOptions), sizeof(ConnectOptions), sizeof(BeginOptions)};

/* Every code and option the C header names, in the order of the C++ table. */
const long vzc_codes[] = {
  VZ_COMP_OK, VZ_COMP_WARNING, VZ_COMP_FAILED,
  VZ_RC_NONE, VZ_RC_ALREADY_CONNECTED, VZ_RC_BACKED_OUT, VZ_RC_CONNECTION_BROKEN,
  VZ_RC_GET_INHIBITED, VZ_RC_NO_MESSAGE_AVAILABLE, VZ_RC_NOT_AUTHORIZED,
  VZ_RC_TRUNCATED_MSG_FAILED, VZ_RC_UNKNOWN_OBJECT_NAME,
  VZ_OBJECT_TYPE_QUEUE, VZ_OBJECT_TYPE_PROCESS, VZ_OBJECT_TYPE_QUEUE_MANAGER,
  VZ_OPEN_INPUT_AS_DEFINED, VZ_OPEN_INPUT_SHARED, VZ_OPEN_INPUT_EXCLUSIVE, VZ_OPEN_BROWSE,
  VZ_OPEN_OUTPUT, VZ_OPEN_INQUIRE, VZ_OPEN_SET, VZ_OPEN_FAIL_IF_QUIESCING,
  VZ_CLOSE_NONE, VZ_CLOSE_DELETE, VZ_CLOSE_DELETE_PURGE,
  VZ_GET_WAIT, VZ_GET_SYNCPOINT, VZ_GET_NO_SYNCPOINT, VZ_GET_BROWSE_FIRST, VZ_GET_BROWSE_NEXT,
  VZ_GET_ACCEPT_TRUNCATED, VZ_GET_FAIL_IF_QUIESCING, VZ_WAIT_UNLIMITED,
  VZ_MATCH_MESSAGE_ID, VZ_MATCH_CORRELATION_ID,
  VZ_PUT_SYNCPOINT, VZ_PUT_NO_SYNCPOINT, VZ_PUT_NEW_MESSAGE_ID, VZ_PUT_NEW_CORRELATION_ID,
  VZ_PUT_FAIL_IF_QUIESCING,
  VZ_NOT_PERSISTENT, VZ_PERSISTENT, VZ_PERSISTENCE_AS_QUEUE_DEFAULT,
  VZ_MSG_TYPE_REQUEST, VZ_MSG_TYPE_REPLY, VZ_MSG_TYPE_REPORT, VZ_MSG_TYPE_DATAGRAM,
};
/* Computed here because the test's extern declaration of the array has no bound, so sizeof would
   not work there. */
const size_t vzc_code_count = sizeof vzc_codes / sizeof vzc_codes[0];
/* An array, not a pointer; it includes the terminating zero that the test's string comparison
   relies on. */
const char vzc_format_string[] = VZ_FORMAT_STRING;
