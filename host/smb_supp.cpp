// Knows the NetBIOS names that KORVANE_HOST_NETBIOS_NAMES lists, as in "FILES=192.0.2.7 MAIL=192.0.2.8".
#include <host/linux_support.h>

#include <cstdlib>
#include <sstream>

bool LinuxEx::ResolveNetbiosName(const std::string& name, std::string& addressText)
{
  const char* known = std::getenv("KORVANE_HOST_NETBIOS_NAMES");
  std::istringstream entries(known ? known : "");
  for (std::string entry; entries >> entry;)
  {
    if (entry.starts_with(name + '='))
    {
      addressText = entry.substr(name.size() + 1);
      return true;
    }
  }
  return false;
}
