// bench_objmgr - what the object interface costs over the queue interface
// calls: a put followed by a get of the same message, through IvzQue and
// through VZPUT/VZGET directly, on one queue of a queue manager made for the
// run under a throw-away platform root.
//
//   bench_objmgr [google benchmark options]
//
// Messages are not persistent and go outside units of work, so that the
// store does as little as it can and the classes' share shows. Each size is
// measured both ways; at the end the ratio of the times (classes / calls) is
// printed per size, for real and for CPU time (the queue manager runs in the
// process, so CPU time holds all of its work; real time also holds waits on
// the machine's other load). --benchmark_repetitions=N compares the means. "NewMessage" gets into a new IvzMsg each time, so that a
// message longer than the first 2048-byte buffer takes the growth path (one
// refused get, one more get).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "objmgr.h"

extern char** environ;

namespace {

constexpr char kQm[] = "BENCH.QM";
constexpr char kQueue[] = "BENCH.Q";

// Runs vzqm from the folder this program was built into.
bool vzqm(std::vector<std::string> args) {
  const std::string program =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/vzqm";
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void fail(benchmark::State& state, const char* what, long reason) {
  state.SkipWithError((std::string(what) + " failed, reason " + std::to_string(reason)).c_str());
}

void BM_Calls(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'c');
  std::vector<char> buffer(data.size());
  char name[48] = {};
  vz::writeField(name, kQm);
  vz::ConnectionHandle hconn = 0;
  vz::ObjectHandle hobj = 0;
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  VZCONN(name, &hconn, &cc, &rc);
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, kQueue);
  VZOPEN(hconn, &od, vz::kOpenInputAsDefined | vz::kOpenOutput | vz::kOpenInquire, &hobj, &cc, &rc);
  if (cc == vz::kCompFailed) return fail(state, "open", rc);
  for (auto _ : state) {
    vz::MessageDescriptor md;
    vz::writeField(md.format, vz::kFormatString, ' ');
    vz::PutMessageOptions pmo;
    pmo.options = vz::kPutNoSyncpoint;
    VZPUT(hconn, hobj, &md, &pmo, static_cast<vz::Int32>(data.size()), data.data(), &cc, &rc);
    if (cc != vz::kCompOk) return fail(state, "put", rc);
    vz::MessageDescriptor got;
    vz::GetMessageOptions gmo;
    gmo.options = vz::kGetNoSyncpoint;
    vz::Int32 length = 0;
    VZGET(hconn, hobj, &got, &gmo, static_cast<vz::Int32>(buffer.size()), buffer.data(), &length,
          &cc, &rc);
    if (cc != vz::kCompOk) return fail(state, "get", rc);
  }
  VZCLOSE(hconn, &hobj, vz::kCloseNone, &cc, &rc);
  VZDISC(&hconn, &cc, &rc);
  state.SetItemsProcessed(state.iterations());
}

// newMessage: get into a new IvzMsg each time (automatic buffer from 2048);
// otherwise one IvzMsg whose buffer already fits, its ids reset per get.
void objects(benchmark::State& state, bool newMessage) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'o');
  IvzMgr mgr(kQm);
  IvzQue queue(kQueue);
  queue.setConnectionReference(&mgr);
  IvzMsg out;
  IvzStr text(data.c_str());
  out.writeItem(text);
  IvzPmo pmo;
  pmo.setOptions(vz::kPutNoSyncpoint);
  IvzGmo gmo;
  gmo.setOptions(vz::kGetNoSyncpoint);
  IvzMsg in;
  // Opened once, as the calls' loop does.
  if (!queue.openFor(vz::kOpenOutput) || !queue.openFor(0)) return fail(state, "open", queue.reasonCode());
  for (auto _ : state) {
    if (!queue.put(out, pmo)) return fail(state, "put", queue.reasonCode());
    if (newMessage) {
      IvzMsg fresh;
      if (!queue.get(fresh, gmo)) return fail(state, "get", queue.reasonCode());
    } else {
      in.setMessageId();
      in.setCorrelationId();
      if (!queue.get(in, gmo)) return fail(state, "get", queue.reasonCode());
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Objects(benchmark::State& state) { objects(state, false); }
void BM_ObjectsNewMessage(benchmark::State& state) { objects(state, true); }

BENCHMARK(BM_Calls)->Arg(100)->Arg(10240);
BENCHMARK(BM_Objects)->Arg(100)->Arg(10240);
BENCHMARK(BM_ObjectsNewMessage)->Arg(100)->Arg(10240);

// Keeps each benchmark's real and CPU time per iteration (the mean when
// repetitions are asked for) for the ratio lines at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if (run.run_type == Run::RT_Iteration || mean) {
        times_[run.run_name.str()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    for (const char* size : {"100", "10240"}) {
      const auto calls = times_.find(std::string("BM_Calls/") + size);
      if (calls == times_.end() || calls->second.first <= 0 || calls->second.second <= 0) continue;
      for (const char* kind : {"BM_Objects/", "BM_ObjectsNewMessage/"}) {
        const auto objects = times_.find(kind + std::string(size));
        if (objects == times_.end()) continue;
        std::printf("ratio %s%s / BM_Calls/%s: real time %.3f, CPU time %.3f\n", kind, size,
                    size, objects->second.first / calls->second.first,
                    objects->second.second / calls->second.second);
      }
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/vzbench-XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("VZ_ROOT", root, 1);
  int result = 0;
  if (!vzqm({"create", kQm}) || !vzqm({"define", kQm, "queue", kQueue, "--maxmsgl", "65536"})) {
    std::fprintf(stderr, "bench_objmgr: could not make the queue manager\n");
    result = 1;
  } else {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
  }
  vzqm({"stop", kQm, "--immediate"});
  std::filesystem::remove_all(root);
  return result;
}
