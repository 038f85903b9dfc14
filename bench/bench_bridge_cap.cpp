// SPDX-License-Identifier: GPL-3.0-or-later
// A page message just over the bridge's cap (257 MiB and one byte): refused by its
// length, as the bridge does it now, against serialising the message first, as it
// did before (the web engine's JSON of {cmd, args}, then its length). Reports the
// time of each and how far each raised the process's peak memory; the length check
// runs first, so that the serialising's peak does not hide its own.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

#include "shell/gtk/bridge.h"

namespace {

using quarvel::kMaxRequestBytes;

// The process's peak resident memory so far, in MiB.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

struct Messages {
  JSCContext* context = jsc_context_new();
  // The page's message now: the JSON text of {cmd, args}, a string.
  JSCValue* text =
      jsc_context_evaluate(context, ("'x'.repeat(" + std::to_string(kMaxRequestBytes + 1) + ")").c_str(), -1);
  // The page's message before: the object itself, with a string as long in its args.
  JSCValue* object = jsc_context_evaluate(context,
                                          ("({cmd: 'save_workspace_command', args: {state: 'x'.repeat(" +
                                           std::to_string(kMaxRequestBytes) + ")}})")
                                              .c_str(),
                                          -1);
};

Messages& messages() {
  static Messages m;
  return m;
}

void BM_RefusedByLength(benchmark::State& state) {
  Messages& m = messages();
  const double before = peak_mib();
  for (auto _ : state) {
    auto text = quarvel::shell::page_message_text(m.text);
    if (text) state.SkipWithError("a message over the cap was read");
  }
  state.counters["peak_rise_MiB"] = peak_mib() - before;
}

void BM_SerialisedThenMeasured(benchmark::State& state) {
  Messages& m = messages();
  const double before = peak_mib();
  for (auto _ : state) {
    char* json = jsc_value_to_json(m.object, 0);
    const bool over = json && std::strlen(json) > kMaxRequestBytes;
    g_free(json);
    if (!over) state.SkipWithError("the serialised message was within the cap");
  }
  state.counters["peak_rise_MiB"] = peak_mib() - before;
}

BENCHMARK(BM_RefusedByLength)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialisedThenMeasured)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
