#include "bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

namespace Bench
{
namespace
{

std::map<std::string, std::function<Result()>>& Benchmarks()
{
  static std::map<std::string, std::function<Result()>> benchmarks;
  return benchmarks;
}

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return (values[values.size() / 2] + values[(values.size() - 1) / 2]) / 2;
}

} // namespace

Work Operations(size_t count)
{
  return {"ns/op", [count](double seconds) { return seconds * 1e9 / static_cast<double>(count); }};
}

Work Megabytes(size_t bytes)
{
  return {"MB/s", [bytes](double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }};
}

double Seconds(const std::function<void()>& action)
{
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Side Timed(std::function<void()> round)
{
  return [round = std::move(round)] { return Seconds(round); };
}

Result Compare(const Work& work, const Side& ours, const Side& peer, int rounds)
{
  ours();
  peer();
  std::vector<double> ourTimes;
  std::vector<double> peerTimes;
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round)
  {
    if (round % 2 == 0)
      ourTimes.push_back(ours());
    peerTimes.push_back(peer());
    if (round % 2 != 0)
      ourTimes.push_back(ours());
    ratios.push_back(peerTimes.back() / ourTimes.back());
  }
  return {work.Figure(Median(ourTimes)), work.Figure(Median(peerTimes)), work.Unit, Median(ratios)};
}

void Check(bool holds, const char* what)
{
  if (!holds)
    throw std::runtime_error(std::string("the benchmark went wrong: ") + what);
}

Benchmark::Benchmark(const char* name, std::function<Result()> run)
{
  Benchmarks().emplace(name, std::move(run));
}

} // namespace Bench

int main(int argc, char** argv)
{
  std::vector<std::string> names(argv + 1, argv + argc);
  const bool listOnly = std::erase(names, "--list") != 0;
  if (names.empty())
  {
    for (const auto& [name, run] : Bench::Benchmarks())
      names.push_back(name);
  }

  for (const std::string& name : names)
  {
    if (!Bench::Benchmarks().contains(name))
    {
      std::fprintf(stderr, "There is no benchmark \"%s\"; --list names them.\n", name.c_str());
      return 2;
    }
    if (listOnly)
    {
      std::puts(name.c_str());
      continue;
    }
    const Bench::Result result = Bench::Benchmarks().at(name)();
    std::printf("%s %.1f %.1f %s %.2f%s%s\n", name.c_str(), result.Ours, result.Peer, result.Unit, result.Ratio,
                result.Where.empty() ? "" : " on ", result.Where.c_str());
    std::fflush(stdout);
  }
}
