// Files over descriptors. posix_dir::Open makes them.
#pragma once

#include <common/owned.h>
#include <file/file.h>
#include <file/requests.h>

#include <host/linux_support.h>

/// A descriptor that came from LinuxExOpen.
using HostDescriptor = Common::BasicDescriptor<LinuxExClose>;

/// Reads and writes through a descriptor that it does not own.
class posix_base_file : public rio_file
{
public:
  explicit posix_base_file(int descriptor) : Descriptor(descriptor) {}

  int GetDescriptor() const { return Descriptor; }

  void Read(void* buffer, uint64_t size, uint64_t& done) override;
  void Write(const void* buffer, uint64_t size, uint64_t& done) override;
  void Flush() override;
  uint64_t Seek(uint64_t position) override;
  uint64_t Skip(int64_t delta) override;
  uint64_t SeekEnd(int64_t offset) override;
  void Truncate(uint64_t size) override;
  void IOCTL(ioctl_request* request) override;

private:
  /// Takes what lseek returned.
  uint64_t FinishSeek(int64_t position);

  void Answer(SectorRequest& request);
  void Answer(DeviceControlRequest& request);
  void Answer(const AppendModeRequest& request);
  /// Takes what a system call returned for a request, and tells whether that is success.
  bool CheckRequest(int result, Common::CodedMessage failure = FILE_WRITE_FAILED);

  const int Descriptor;
};

class posix_file final : public posix_base_file
{
public:
  /// `nolock` tells that the file was opened without the whole-file lock.
  posix_file(HostDescriptor descriptor, bool nolock)
    : posix_base_file(descriptor.Get()), Owner(std::move(descriptor)), NoLock(nolock)
  {}

  void LockShared(uint64_t offset, uint64_t length, bool wait) override;
  void LockExclusive(uint64_t offset, uint64_t length, bool wait) override;
  void Unlock(uint64_t offset, uint64_t length) override;

private:
  void LockRange(short type, bool wait, uint64_t offset, uint64_t length);

  const HostDescriptor Owner;
  const bool NoLock;
};

/// Whom a lock belongs to: the process, as the record locks of a file do, or the open file alone. The latter is kept
/// out by the process's own locks too, as by another process's.
enum class LockHolder
{
  Process,
  OpenFile,
};

/// `type` is F_RDLCK, F_WRLCK or F_UNLCK.
Common::Error DoLockFileHandle(int descriptor, short type, bool wait, uint64_t offset, uint64_t length,
                               LockHolder holder = LockHolder::Process);
