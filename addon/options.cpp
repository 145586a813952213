#include "options.h"

#include <common/number_text.h>

namespace
{

bool ParseNumber(const std::string& text, std::optional<uint16_t>& number)
{
  uint64_t value = 0;
  if (!Common::ParseUInt64(value, text, 10) || value > UINT16_MAX)
    return false;
  number = value;
  return true;
}

bool ParseOption(const std::string& name, const std::string& value, Options& options)
{
  if (name == "--udp-port")
    return ParseNumber(value, options.UdpPort);
  if (name == "--component")
    return ParseNumber(value, options.Component);
  if (name == "--target")
    options.Target = value;
  else if (name == "--send")
    options.Text = value;
  else
    return false;
  return true;
}

} // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments)
{
  Options options;
  for (size_t i = 0; i < arguments.size(); i += 2)
  {
    if (i + 1 == arguments.size() || !ParseOption(arguments[i], arguments[i + 1], options))
      return std::nullopt;
  }
  if (options.Component.has_value() != options.Text.has_value())
    return std::nullopt;
  return options;
}
