#include "options.h"

#include <common/number_text.h>

namespace
{

bool ParseNumber(const std::string& text, uint64_t lowest, std::optional<uint16_t>& number)
{
  uint64_t value = 0;
  if (!Common::ParseUInt64(value, text, 10) || value < lowest || value > UINT16_MAX)
    return false;
  number = value;
  return true;
}

/// What was wrong with the option, or nothing.
std::string ParseOption(const std::string& name, const std::string& value, Options& options)
{
  if (name == "--udp-port")
    return ParseNumber(value, 1, options.UdpPort) ? "" : "--udp-port takes a port from 1 to 65535";
  if (name == "--component")
    return ParseNumber(value, 0, options.Component) ? "" : "--component takes a number from 0 to 65535";
  if (name == "--target")
  {
    if (value.empty())
      return "--target takes an address, which is empty";
    options.Target = value;
  }
  else if (name == "--send")
    options.Text = value;
  else
    return "there is no option " + name;
  return "";
}

} // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& wrong)
{
  Options options;
  for (size_t i = 0; i < arguments.size(); i += 2)
  {
    wrong = i + 1 == arguments.size() ? arguments[i] + " takes a value"
                                      : ParseOption(arguments[i], arguments[i + 1], options);
    if (!wrong.empty())
      return std::nullopt;
  }
  if (options.Component.has_value() != options.Text.has_value())
  {
    wrong = "--component and --send go together";
    return std::nullopt;
  }
  return options;
}
