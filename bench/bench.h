// Benchmarks that measure us and a peer on the same work, in turn, so that the machine's mood cancels out.
//
//   const Bench::Benchmark Copy("copy", [] {
//     const std::string input = ...;
//     return Bench::Compare(Bench::Megabytes(input.size()), Bench::Timed([&] { ... }), Bench::Timed([&] { ... }));
//   });
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace Bench
{

/// How much one round does, and so in which unit its time is shown.
struct Work
{
  const char* Unit;
  std::function<double(double seconds)> Figure;
};

/// Shown as ns/op.
Work Operations(size_t count);
/// Shown as MB/s.
Work Megabytes(size_t bytes);

/// Does one round and returns the seconds that count, which leaves it free to prepare and tidy up around them.
using Side = std::function<double()>;

double Seconds(const std::function<void()>& action);
/// A side whose whole round counts.
Side Timed(std::function<void()> round);

struct Result
{
  double Ours;
  double Peer;
  const char* Unit;
  double Ratio;           ///< The median over the rounds of the peer's time divided by ours.
  std::string Where = {}; ///< The file system that the work went to, where that matters.
};

/// Warms both sides up, then runs them in turn, each going first in every other round.
Result Compare(const Work& work, const Side& ours, const Side& peer, int rounds = 15);

/// Stops the run when a side did not do its work.
void Check(bool holds, const char* what);

/// Registers a benchmark under its name.
struct Benchmark
{
  Benchmark(const char* name, std::function<Result()> run);
};

} // namespace Bench
