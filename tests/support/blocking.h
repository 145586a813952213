// For tests of what happens while a call blocks.
#pragma once

#include "process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <unistd.h>

namespace Testing
{

/// Starts `call` on another thread, and returns once that thread sleeps or has ended.
template <typename Call>
auto StartBlocking(Call call, pid_t* thread = nullptr)
{
  const auto id = std::make_shared<std::atomic<pid_t>>(0);
  auto result = std::async(std::launch::async, [id, call] {
    *id = gettid();
    return call();
  });
  EXPECT_TRUE(Eventually(
    [&] { return IsSleeping(*id) || result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  if (thread)
    *thread = *id;
  return result;
}

} // namespace Testing
