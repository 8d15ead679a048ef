// The strict JSON reader over the documents named on the command line: one benchmark per
// file, reporting bytes per second. bench/json_reader_vs_python.sh makes the documents and
// runs Python's json.loads on the same files for comparison.
//
// Usage: json_reader_bench FILE... [--benchmark_format=json]

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json_reader.hpp"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty()) {
    std::cerr << "usage: json_reader_bench FILE...\n";
    return 2;
  }
  for (const auto& path : paths) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    benchmark::RegisterBenchmark(name.c_str(), [text = read_all(path)](benchmark::State& state) {
      for (auto _ : state) {
        auto node = zirtavo::json::parse(text);
        if (!node) state.SkipWithError(node.error().c_str());
        benchmark::DoNotOptimize(node);
      }
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
