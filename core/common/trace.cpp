#include <common/trace.h>

#include <common/fork.h>
#include <common/owned.h>
#include <common/text.h>

#include <atomic>
#include <set>
#include <thread>

namespace Common
{
namespace
{

constinit std::atomic<int32_t> TraceThreshold = 2;

/// Hands each record to the sinks that want it, in the order of their addresses.
class CompositeTraceLogic final : public TraceLogic
{
public:
  explicit CompositeTraceLogic(std::set<TraceLogic*> sinks) : Sinks(std::move(sinks)) {}

  void Trace(int32_t, uint32_t, uint32_t, const char16_t*) override {}

  void Trace(void* context, int32_t level, uint32_t facility, uint32_t code, const char16_t* text) override
  {
    ForEachReceiver(level, [&](TraceLogic& sink) { sink.Trace(context, level, facility, code, text); });
  }

  void Trace6(int32_t, uint32_t, uint32_t, int64_t, int64_t, uint32_t) override {}

  void Trace6(void* context, int32_t level, uint32_t facility, uint32_t code, int64_t a, int64_t b, uint32_t c) override
  {
    ForEachReceiver(level, [&](TraceLogic& sink) { sink.Trace6(context, level, facility, code, a, b, c); });
  }

  void TraceError(int32_t, const Error&) override {}

  void TraceError(void* context, int32_t level, const Error& error) override
  {
    ForEachReceiver(level, [&](TraceLogic& sink) { sink.TraceError(context, level, error); });
  }

  bool ReceivesAllLevels() const override { return false; }

  const std::set<TraceLogic*> Sinks;

private:
  template <typename Action>
  void ForEachReceiver(int32_t level, Action action) const
  {
    for (TraceLogic* sink : Sinks)
    {
      if (sink->ReceivesAllLevels() || level >= TraceThreshold.load(std::memory_order_relaxed))
        action(*sink);
    }
  }
};

// Threads may still trace while the exit handlers take the sinks away. So a composite is replaced and never changed,
// and the old one is deleted only when no dispatch is under way.
constinit std::atomic<CompositeTraceLogic*> Composite = nullptr;
constinit std::atomic<uint32_t> Dispatches = 0;
/// The calling thread's share of them. It has one when a sink calls exit, and must not wait for itself then.
constinit thread_local uint32_t OwnDispatches = 0;
// A forked child has no other thread to wait for. The thread's own share is read only when there are any: the first
// read of a thread-local in a loaded module allocates, and would do so in every child.
const ForkHandling DispatchesAtFork(
  [] {
    if (Dispatches != 0)
      Dispatches = OwnDispatches;
  },
  LockRank::Tracing);

template <typename Action>
void Dispatch(Action action)
{
  if (!Composite)
    return;
  ++Dispatches;
  ++OwnDispatches;
  const ScopeExit done([] {
    --OwnDispatches;
    --Dispatches;
  });
  if (TraceLogic* composite = Composite)
    action(*composite);
}

std::set<TraceLogic*> CurrentSinks()
{
  const CompositeTraceLogic* composite = Composite;
  return composite ? composite->Sinks : std::set<TraceLogic*>();
}

void ReplaceSinks(std::set<TraceLogic*> sinks)
{
  const std::unique_ptr<CompositeTraceLogic> old(
    Composite.exchange(sinks.empty() ? nullptr : new CompositeTraceLogic(std::move(sinks))));
  while (old && Dispatches != OwnDispatches)
    std::this_thread::yield();
}

} // namespace

void SetTraceThreshold(int32_t level)
{
  TraceThreshold.store(level, std::memory_order_relaxed);
}

void RegisterTraceLogic(TraceLogic* logic)
{
  if (auto sinks = CurrentSinks(); sinks.insert(logic).second)
    ReplaceSinks(std::move(sinks));
}

void UnregisterTraceLogic(TraceLogic* logic)
{
  if (auto sinks = CurrentSinks(); sinks.erase(logic) != 0)
    ReplaceSinks(std::move(sinks));
}

void TraceTextWithContext(void* context, int32_t level, uint32_t facility, uint32_t code, const char16_t* text)
{
  Dispatch([&](TraceLogic& composite) { composite.Trace(context, level, facility, code, text); });
}

void TraceText(int32_t level, uint32_t facility, uint32_t code, const char16_t* text)
{
  TraceTextWithContext(nullptr, level, facility, code, text);
}

void TraceNarrowText(int32_t level, uint32_t facility, uint32_t code, const char* text)
{
  if (Composite)
    TraceText(level, facility, code, text ? WidenNarrowText(text).c_str() : nullptr);
}

void TraceError(int32_t level, const Error& error)
{
  Dispatch([&](TraceLogic& composite) { composite.TraceError(nullptr, level, error); });
}

} // namespace Common
