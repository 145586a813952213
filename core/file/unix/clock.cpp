#include <file/clock.h>

#include <ctime>

#include <sys/time.h>

uint64_t GetTickMs()
{
  timeval now{};
  gettimeofday(&now, nullptr);
  return now.tv_sec * 1000 + now.tv_usec / 1000;
}

int64_t GetLocalTimeOffsetMs()
{
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return -1000 * local.tm_gmtoff;
}
