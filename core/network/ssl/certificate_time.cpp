/*
 * Turns the text of an ASN.1 time into milliseconds since 1970. The fields are taken off the front
 * of one shared view, so they must be read in order from year to second, and what is left at the
 * end tells UTC from local time.
 */
#include "certificate_object.h"

#include <common/bytes.h>
#include <file/clock.h>

#include <chrono>
#include <optional>

namespace Network
{
namespace
{

/// Takes a number of so many digits from the front of `text`.
std::optional<int> TakeNumber(std::string_view& text, size_t digits)
{
  // When the whole text is digits the search yields npos, which passes. On failure the text stays
  // as it was.
  if (text.size() < digits || text.find_first_not_of("0123456789") < digits)
    return std::nullopt;
  int number = 0;
  for (const char digit : text.substr(0, digits))
    number = number * 10 + (digit - '0');
  text.remove_prefix(digits);
  return number;
}

std::optional<int> TakeYear(std::string_view& text, int timeType)
{
  if (timeType == V_ASN1_GENERALIZEDTIME)
    return TakeNumber(text, 4);
  const std::optional<int> year = TakeNumber(text, 2);
  if (timeType != V_ASN1_UTCTIME || !year)
    return std::nullopt;
  // 49 becomes 2049, and 50 becomes 1950.
  return *year + (*year < 50 ? 2000 : 1900);
}

} // namespace

uint64_t ConvertTime(const ASN1_TIME* time)
{
  std::string_view text = Common::AsText(BytesOf(time));
  const auto year = TakeYear(text, ASN1_STRING_type(time));
  const auto month = TakeNumber(text, 2);
  const auto day = TakeNumber(text, 2);
  const auto hour = TakeNumber(text, 2);
  const auto minute = TakeNumber(text, 2);
  // Seconds may be absent and then count as 0.
  const int second = TakeNumber(text, 2).value_or(0);
  if (!year || !month || !day || !hour || !minute || *month < 1 || *month > 12)
    throw Common::Error(NETWORK_ERROR, CertificateUnit.Here());
  return MakeTimeMs(*year, *month, *day, *hour, *minute, second, text.ends_with('Z'));
}

uint64_t MakeTimeMs(int year, int month, int day, int hour, int minute, int second, bool utc)
{
  namespace chrono = std::chrono;
  const chrono::sys_days firstOfMonth = chrono::year(year) / month / 1;
  // Only the first of the month goes through the calendar. The rest is added as durations, so
  // April 31 comes out as May 1.
  const chrono::milliseconds time = firstOfMonth.time_since_epoch() + chrono::days(day - 1) + chrono::hours(hour) +
                                    chrono::minutes(minute) + chrono::seconds(second);
  return time.count() + (utc ? 0 : GetLocalTimeOffsetMs());
}

} // namespace Network
