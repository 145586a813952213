#include "bio.h"

#include "ssl_utils.h"

#include <common/bytes.h>

#include <openssl/pem.h>

#include <algorithm>
#include <cstring>

namespace Network
{
namespace
{

/// All of `size` bytes, or fewer when the stream fails or ends.
uint64_t ReadWhole(StreamSocket& stream, void* buffer, uint64_t size)
{
  return OrOnException(uint64_t{0}, [&] { return stream.Read(buffer, size, nullptr, 0, false); });
}

int WriteTo(StreamSocket& stream, const char* buffer, int size)
{
  return OrOnException(-1, [&] { return stream.Write(buffer, size, nullptr, 0, nullptr, 0) ? size : -1; });
}

int ReadStream(BIO* bio, char* buffer, int size)
{
  return ReadWhole(BioData<StreamSocket>(bio), buffer, size);
}

int WriteStream(BIO* bio, const char* buffer, int size)
{
  return WriteTo(BioData<StreamSocket>(bio), buffer, size);
}

long ControlStream(BIO* bio, int command, long number, void*)
{
  switch (command)
  {
  case BIO_CTRL_SET_CLOSE:
    BIO_set_shutdown(bio, number);
    return 1;
  case BIO_CTRL_GET_CLOSE:
    return BIO_get_shutdown(bio);
  case BIO_CTRL_RESET:
  case BIO_CTRL_FLUSH:
  case BIO_CTRL_DUP:
  case BIO_C_SET_FD:
  case BIO_C_GET_FD:
    return 1;
  default:
    return 0;
  }
}

int ReadFile(BIO* bio, char* buffer, int size)
{
  return OrOnException(0, [&] {
    uint64_t done = 0;
    BioData<ri_file>(bio).Read(buffer, size, done);
    return done;
  });
}

long ControlFile(BIO* bio, int command, long number, void*)
{
  return OrOnException(-1L, [&]() -> long {
    switch (command)
    {
    case BIO_C_FILE_SEEK:
      return BioData<ri_file>(bio).Seek(number);
    case BIO_C_FILE_TELL:
      return BioData<ri_file>(bio).Skip(0);
    default:
      return -1;
    }
  });
}

int ReadFileLine(BIO* bio, char* buffer, int size)
{
  if (size < 1)
    return 0;
  const int done = ReadFile(bio, buffer, size - 1);
  char* const lineFeed = std::find(buffer, buffer + done, '\n');
  *std::min(lineFeed + 1, buffer + done) = 0;

  const int length = std::strlen(buffer);
  return OrOnException(0, [&] {
    if (length > 0 && length < done)
      BioData<ri_file>(bio).Skip(length - done);
    return length;
  });
}

OUTLIVES_STATICS BioKind StreamBio{
  BIO_TYPE_SOCKET, "stream_socket", {.Read = ReadStream, .Write = WriteStream, .Control = ControlStream}};
OUTLIVES_STATICS BioKind FileBio{
  BIO_TYPE_FILE, "ri_file", {.Read = ReadFile, .Gets = ReadFileLine, .Control = ControlFile}};

} // namespace

OwnedBio BioKind::Create(void* data)
{
  const BIO_METHOD* method = Method();
  OwnedBio bio(method ? BIO_new(method) : nullptr);
  if (bio)
  {
    BIO_set_data(bio.get(), data);
    BIO_set_init(bio.get(), 1);
  }
  return bio;
}

const BIO_METHOD* BioKind::Method()
{
  const Common::ScopedLock lock(Guard);
  if (Made)
    return Made.get();
  Made.reset(BIO_meth_new(Type, Name));
  if (!Made)
    return nullptr;

  BIO_meth_set_read(Made.get(), Calls.Read);
  // Even a null callback would make OpenSSL believe that the BIO can write.
  if (Calls.Write)
    BIO_meth_set_write(Made.get(), Calls.Write);
  BIO_meth_set_gets(Made.get(), Calls.Gets);
  BIO_meth_set_ctrl(Made.get(), Calls.Control);
  return Made.get();
}

OwnedBio CreateStreamSocketBio(StreamSocket& stream)
{
  return StreamBio.Create(&stream);
}

OUTLIVES_STATICS BioKind RenewedStream::Kind{
  BIO_TYPE_SOCKET, "stream_socket", {.Read = Read, .Write = Write, .Control = ControlStream}};

OwnedBio RenewedStream::Create()
{
  return Kind.Create(this);
}

int RenewedStream::Read(BIO* bio, char* buffer, int size)
{
  auto& self = BioData<RenewedStream>(bio);
  if (self.Searching && !OrOnException(false, [&] { return self.FindNewHandshake(); }))
    return 0;
  if (self.Taken == self.Found.size())
    return ReadWhole(self.Stream, buffer, size);
  const size_t count = std::min<size_t>(size, self.Found.size() - self.Taken);
  std::memcpy(buffer, self.Found.data() + self.Taken, count);
  self.Taken += count;
  return count;
}

int RenewedStream::Write(BIO* bio, const char* buffer, int size)
{
  return WriteTo(BioData<RenewedStream>(bio).Stream, buffer, size);
}

bool RenewedStream::ReadExactly(size_t count)
{
  Found.resize(count);
  Taken = 0;
  for (size_t done = 0; done < count;)
  {
    const uint64_t got =
      OrOnException(uint64_t{0}, [&] { return Stream.Read(&Found[done], count - done, nullptr, 0, true); });
    if (got == 0)
      return false;
    done += got;
  }
  return true;
}

bool RenewedStream::FindNewHandshake()
{
  constexpr uint8_t Alert = 21;
  constexpr uint8_t ApplicationData = 23;
  constexpr size_t PlainAlertSize = 2;
  uint64_t passedOver = 0;
  for (;;)
  {
    // A header, and then just the body that it announces: some streams, a pipe's among them, return no sooner than
    // they have all that was asked for, even where a partial read is allowed, and the peer sends no more than these
    // records before it hears from us.
    if (!ReadExactly(HeaderSize))
      return false;
    Common::ByteReader header(Found);
    const auto type = header.Read<uint8_t>();
    header.ReadBytes(2); // the version
    // The length is the one number here with its high byte first.
    const size_t high = header.Read<uint8_t>();
    const size_t length = high << 8 | header.Read<uint8_t>();
    if (type != ApplicationData && (type != Alert || length == PlainAlertSize))
      break;
    passedOver += HeaderSize + length;
    if (passedOver > MaxPassedOver)
    {
      TooMuch = true;
      return false;
    }
    for (size_t left = length; left != 0; left -= Found.size())
    {
      if (!ReadExactly(std::min(left, ChunkSize)))
        return false;
    }
  }
  Searching = false;
  return true;
}

std::shared_ptr<BIO> CreateFileBio(ri_file& file)
{
  return FileBio.Create(&file);
}

std::shared_ptr<BIO> MakeSharedBio(const BIO_METHOD* method)
{
  return OwnedBio(BIO_new(method));
}

Common::ByteView MemoryBioContent(BIO& bio)
{
  const char* data = nullptr;
  const long size = BIO_get_mem_data(&bio, &data);
  return Common::AsBytes(data, std::max(size, 0L));
}

bool WriteKeyPem(BIO& bio, const EVP_PKEY* key)
{
  return key && PEM_write_bio_PrivateKey(&bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}

} // namespace Network
