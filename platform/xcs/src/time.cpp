// time.cpp - the put date and time, and sleeping.
#include <errno.h>
#include <time.h>

#include <cstring>

#include "xcs.h"

extern "C" {

void xcsQueryPutDateTime(char* date8, char* time8) {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // A program may put thousands of messages a second: the calendar fields
  // are worked out once per second and thread, and every field is written
  // digit by digit.
  thread_local time_t second = -1;
  thread_local char stamp[14];  // YYYYMMDDhhmmss
  if (ts.tv_sec != second) {
    struct tm utc {};
    ::gmtime_r(&ts.tv_sec, &utc);
    auto digits = [](char* at, int value, int width) {
      for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
    };
    digits(stamp, (utc.tm_year + 1900) % 10000, 4);
    digits(stamp + 4, utc.tm_mon + 1, 2);
    digits(stamp + 6, utc.tm_mday, 2);
    digits(stamp + 8, utc.tm_hour, 2);
    digits(stamp + 10, utc.tm_min, 2);
    digits(stamp + 12, utc.tm_sec, 2);
    second = ts.tv_sec;
  }
  if (date8) std::memcpy(date8, stamp, 8);
  if (time8) {
    std::memcpy(time8, stamp + 8, 6);
    int hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    time8[6] = static_cast<char>('0' + hundredths / 10);
    time8[7] = static_cast<char>('0' + hundredths % 10);
  }
}

void xcsSleep(std::int32_t interval) {
  if (interval <= 0) return;
  struct timespec left {interval, 0};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // extern "C"
