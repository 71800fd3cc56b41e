// bench_qm_calls.h - puts then gets through the queue interface, timed: the
// queue manager side that the queue-manager benchmarks compare with their raw
// stores, so that every one of them times the calls the same way.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "vzcalls.h"

namespace vzbench {

struct Rates {
  double put = 0, get = 0;
};

inline Rates best(const Rates& a, const Rates& b) {
  return {std::max(a.put, b.put), std::max(a.get, b.get)};
}

// Ends the benchmark with the failed call's reason.
inline void check(bool ok, const char* what, vz::Int32 rc) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s failed with reason %d\n", program_invocation_short_name, what, rc);
    std::exit(1);
  }
}

// `n` puts of `size` bytes to BENCH.Q on queue manager `qm` ("" the default),
// then `n` gets; in units of work of `batch` messages when batch > 1.
inline Rates queueManagerRates(const std::string& qm, std::size_t size, bool persistent,
                               int batch, int n) {
  vz::ConnectionHandle h = -1;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  char name[48];
  vz::writeField(name, sizeof name, qm, ' ');
  VZCONN(name, &h, &cc, &rc);
  check(cc == 0, "connect", rc);
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, "BENCH.Q", ' ');
  vz::ObjectHandle o = -1;
  VZOPEN(h, &od, vz::kOpenOutput | vz::kOpenInputShared, &o, &cc, &rc);
  check(cc == 0, "open", rc);
  std::string data(size, 'x');
  std::vector<char> buffer(size);
  bool uow = batch > 1;

  Rates r;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    vz::MessageDescriptor md;
    md.persistence = persistent ? 1 : 0;
    vz::PutMessageOptions pmo;
    pmo.options = uow ? vz::kPutSyncpoint : vz::kPutNoSyncpoint;
    VZPUT(h, o, &md, &pmo, static_cast<vz::Int32>(data.size()), data.data(), &cc, &rc);
    check(cc == 0, "put", rc);
    if (uow && (i + 1) % batch == 0) {
      VZCMIT(h, &cc, &rc);
      check(cc == 0, "commit", rc);
    }
  }
  if (uow) VZCMIT(h, &cc, &rc);
  auto t1 = Clock::now();
  for (int i = 0; i < n; ++i) {
    vz::MessageDescriptor md;
    vz::GetMessageOptions gmo;
    gmo.options = uow ? vz::kGetSyncpoint : vz::kGetNoSyncpoint;
    vz::Int32 len = 0;
    VZGET(h, o, &md, &gmo, static_cast<vz::Int32>(buffer.size()), buffer.data(), &len, &cc, &rc);
    check(cc == 0, "get", rc);
    if (uow && (i + 1) % batch == 0) {
      VZCMIT(h, &cc, &rc);
      check(cc == 0, "commit", rc);
    }
  }
  if (uow) VZCMIT(h, &cc, &rc);
  auto t2 = Clock::now();
  VZCLOSE(h, &o, 0, &cc, &rc);
  VZDISC(&h, &cc, &rc);
  r.put = n / seconds(t0, t1);
  r.get = n / seconds(t1, t2);
  return r;
}

}  // namespace vzbench
