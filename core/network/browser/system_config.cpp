/*
 * Loads the XML file /etc/config into a SystemConfig and lays that over the browser's
 * configuration. Tags are found by slash-separated paths, and whatever is not found stays 0 or
 * empty. MergeSystemConfig skips such values, so settings from elsewhere survive.
 */
#include "settings.h"

#include <common/text.h>
#include <file/dir.h>
#include <xml/document.h>

#include <cstdlib>

namespace Network
{
namespace
{

// Each call resolves one part of the path: for "a/b" it finds the child a, then searches a for b.
// Without a slash, `substr` yields the whole path and the child is the result. The first part that
// is missing ends the search with null.
const xml_tag* FindNodeByPath(const xml_tag& start, std::string_view path)
{
  const size_t slash = path.find('/');
  const xml_tag* child = FindChildTag(start, path.substr(0, slash));
  return child && slash != std::string_view::npos ? FindNodeByPath(*child, path.substr(slash + 1)) : child;
}

String ReadText(const xml_tag& start, std::string_view path)
{
  const xml_tag* node = FindNodeByPath(start, path);
  return node ? node->Text.front() : String();
}

std::string ReadString(const xml_tag& start, std::string_view path)
{
  return Common::ToUtf8(ReadText(start, path));
}

/// 0 when there is no number.
uint32_t ReadNumber(const xml_tag& start, std::string_view path)
{
  // Parsing stops at the first character that is no digit, so "80x" gives 80.
  return static_cast<uint32_t>(std::strtoull(ReadString(start, path).c_str(), nullptr, 10));
}

/// The file keeps three sets of ports, and says which one is in force.
void ReadPortSet(const xml_tag& ports, SystemConfig& system)
{
  const std::string type = ReadString(ports, "ports_config_type");
  const std::string set = type == "use_default_ports"   ? "default"
                          : type == "use_current_ports" ? "current"
                          : type == "use_new_ports"     ? "new"
                                                        : "";
  // With a missing or unknown type, no set is in force and all three ports stay 0.
  if (set.empty())
    return;
  // The type is also the name of the tag around its set: "use_new_ports" leads to
  // "use_new_ports/server_udp_port_new".
  system.ServerUDPPort = ReadNumber(ports, type + "/server_udp_port_" + set);
  system.ServerTCPPort = ReadNumber(ports, type + "/server_tcp_port_" + set);
  system.ClientUDPPort = ReadNumber(ports, type + "/client_udp_port_" + set);
}

XmlDocument LoadSystemConfig()
{
  // Whoever may put a FIFO there must not stop the module from starting.
  const auto file = OpenRegularFile(u"/etc/config", /*nolock=*/true);
  XmlDocument document;
  uint32_t line = 0;
  uint32_t column = 0;
  // A file that cannot be opened and one that does not parse both give null, which the caller
  // treats as an empty configuration.
  return file && LoadXmlDocument(document, *file, line, column) ? std::move(document) : nullptr;
}

} // namespace

SystemConfig ReadSystemConfig()
{
  SystemConfig system;
  const XmlDocument root = LoadSystemConfig();
  if (!root)
    return system;

  // Without a "ports" tag only a TCP port at the top level is read, and the UDP ports stay 0.
  if (const xml_tag* ports = FindNodeByPath(*root, "ports"))
    ReadPortSet(*ports, system);
  else
    system.ServerTCPPort = ReadNumber(*root, "server_tcp_port");
  system.AgentHostname = ReadText(*root, "agent_hostname");
  return system;
}

void MergeSystemConfig(const SystemConfig& system, ComputerBrowserConfig& config)
{
  if (system.ServerUDPPort != 0)
    config.ServerUDPPort = system.ServerUDPPort;
  if (system.ServerTCPPort != 0)
    config.ServerTCPPort = system.ServerTCPPort;
  if (system.ClientUDPPort != 0)
    config.ClientUDPPort = system.ClientUDPPort;
  // Cuts the name at an embedded null character; without one, `find` returns npos and the whole
  // text is kept.
  if (!system.AgentHostname.empty())
    config.HostName = system.AgentHostname.substr(0, system.AgentHostname.find(u'\0'));
}

} // namespace Network
