#include "bench.h"

#include <common/error.h>
#include <common/mutex.h>
#include <common/text.h>

#include <absl/status/status.h>
#include <unicode/ustring.h>

#include <mutex>
#include <thread>

namespace
{

template <typename Action>
Bench::Side Repeated(size_t count, Action action)
{
  return Bench::Timed([=] {
    for (size_t i = 0; i < count; ++i)
      action();
  });
}

const Bench::Benchmark Error("error", [] {
  static constexpr Common::SourceUnit unit{"bench/common"};
  static constexpr Common::CodedMessage notFound{0x40011, 7343};
  constexpr size_t count = 1'000'000;
  const std::string text = Common::ToUtf8(Common::GetMessageText(notFound.Key));

  const auto ours = [] {
    Common::Error error(notFound, unit.Here());
    benchmark::DoNotOptimize(error);
  };
  const auto peer = [&] {
    absl::Status status(absl::StatusCode::kNotFound, text);
    benchmark::DoNotOptimize(status);
  };
  return Bench::Compare(Bench::Operations(count), Repeated(count, ours), Repeated(count, peer));
});

const Bench::Benchmark Lock("lock", [] {
  // Until a process has had a second thread, the C library leaves out the atomic instructions.
  std::thread([] {}).join();
  constexpr size_t count = 2'000'000;
  Common::RecursiveLock ours;
  std::recursive_mutex peer;
  return Bench::Compare(Bench::Operations(count), Repeated(count, [&] { const Common::ScopedLock lock(ours); }),
                        Repeated(count, [&] { const std::scoped_lock lock(peer); }));
});

const Bench::Benchmark Utf8("utf8", [] {
  constexpr size_t count = 200;
  std::string texts[2];
  for (int i = 0; i < 1000; ++i)
  {
    texts[0] += "The quick brown fox jumps over the lazy dog, again and again. ";
    texts[1] += "Съешь же ещё этих мягких французских булок. ";
  }
  const size_t bytes = texts[0].size() + texts[1].size();

  // Both sides keep their buffers from one conversion to the next.
  const auto ours = [&, wide = std::make_shared<String>(), back = std::make_shared<std::string>()] {
    for (const std::string& text : texts)
    {
      Common::Utf8ToUtf16(*wide, text.data(), text.size());
      Common::Utf16ToUtf8(*back, wide->data(), wide->size());
      Bench::Check(back->size() == text.size(), "the text came back");
    }
  };
  String wide(bytes, 0);
  std::string back(bytes, 0);
  const auto peer = [&] {
    for (const std::string& text : texts)
    {
      UErrorCode status = U_ZERO_ERROR;
      int32_t length = 0;
      const auto capacity = static_cast<int32_t>(bytes);
      u_strFromUTF8(wide.data(), capacity, &length, text.data(), static_cast<int32_t>(text.size()), &status);
      u_strToUTF8(back.data(), capacity, &length, wide.data(), length, &status);
      Bench::Check(static_cast<size_t>(length) == text.size(), "the text came back");
    }
  };
  return Bench::Compare(Bench::Megabytes(bytes * count), Repeated(count, ours), Repeated(count, peer));
});

} // namespace
