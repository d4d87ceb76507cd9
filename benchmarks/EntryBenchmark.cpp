// One stdea call in process against the simulated board, against one `z8055 stdea 0` run as
// a process: what a host program saves by loading libz8055 instead of starting z8055.
//   build/benchmarks/z8055_entry_benchmark   (Z8055_SIM_STATE is set to a file of its own)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "stdentry/z8055.h"

extern char** environ;

namespace {

void StdeaInProcess(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(stdea(0));
}
BENCHMARK(StdeaInProcess);

void StdeaAsAProcess(benchmark::State& state) {
  const std::string program = Z8055_PROGRAM;
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("stdea"),
                  const_cast<char*>("0"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  for (auto _ : state) {
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start z8055");
      break;
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(StdeaAsAProcess)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("Z8055_SIM_STATE", Z8055_BENCH_STATE, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
