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

int ReadStream(BIO* bio, char* buffer, int size)
{
  return OrOnException(0, [&] { return BioData<StreamSocket>(bio).Read(buffer, size, nullptr, 0, false); });
}

int WriteStream(BIO* bio, const char* buffer, int size)
{
  return OrOnException(
    -1, [&] { return BioData<StreamSocket>(bio).Write(buffer, size, nullptr, 0, nullptr, 0) ? size : -1; });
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
