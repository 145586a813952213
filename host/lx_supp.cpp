// An ordinary Linux system needs no help: these are the plain system calls, and its network is already up.
#include <host/linux_support.h>

#include <unistd.h>

int LinuxExOpen(const char* path, int flags, mode_t mode)
{
  return open(path, flags, mode);
}

int LinuxExClose(int descriptor)
{
  return close(descriptor);
}

int LinuxExRangeLock(int descriptor, int command, struct flock* lock)
{
  return fcntl(descriptor, command, lock);
}

void LinuxEx::NetDHCPInit(bool, bool) {}
