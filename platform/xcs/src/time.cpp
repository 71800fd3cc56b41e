// time.cpp - the put date and time, and sleeping.
#include <errno.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "xcs.h"

extern "C" {

void xcsQueryPutDateTime(char* date8, char* time8) {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm utc {};
  ::gmtime_r(&ts.tv_sec, &utc);
  char buf[32];
  if (date8) {
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", (utc.tm_year + 1900) % 10000, utc.tm_mon + 1,
                  utc.tm_mday);
    std::memcpy(date8, buf, 8);
  }
  if (time8) {
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02ld", utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long>(ts.tv_nsec / 10000000));
    std::memcpy(time8, buf, 8);
  }
}

void xcsSleep(std::int32_t interval) {
  if (interval <= 0) return;
  struct timespec left {interval, 0};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // extern "C"
