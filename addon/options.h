// The add-on's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr char Usage[] =
  "usage: korvane-host MODULE [--target ADDRESS] [--udp-port N] [--component ID --send TEXT]\n";

struct Options
{
  std::optional<std::string> Target; ///< The one computer to ask, in place of the whole network.
  std::optional<uint16_t> UdpPort;
  std::optional<uint16_t> Component;
  std::optional<std::string> Text;
};

/// Nothing for wrong usage, and then `wrong` says what was wrong.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& wrong);
