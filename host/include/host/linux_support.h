// The host's Linux support libraries, liblx_supp and libsmb_supp.
#pragma once

#include <string>

#include <fcntl.h>

extern "C"
{
  /// These behave as open, close, and fcntl with a lock command.
  int LinuxExOpen(const char* path, int flags, mode_t mode);
  int LinuxExClose(int descriptor);
  int LinuxExRangeLock(int descriptor, int command, struct flock* lock);
}

namespace LinuxEx
{

/// Brings the network up where that is the host's job. It may be called any number of times.
void NetDHCPInit(bool, bool);

/// Gives the dotted IPv4 address of a NetBIOS name, if the host knows it.
bool ResolveNetbiosName(const std::string& name, std::string& addressText);

} // namespace LinuxEx
