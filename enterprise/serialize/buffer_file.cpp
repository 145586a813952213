#include <serialize/buffer_file.h>

#include <common/base64.h>

namespace Serialization
{

void MemoryFile::Read(void* buffer, uint64_t size, uint64_t& done)
{
  buf_ifile::Read(buffer, Bad() ? 0 : static_cast<uint32_t>(std::min(size, Remaining())), done);
}

std::unique_ptr<MemoryFile> CreateMemoryFileFromBase64(const xml_tag& element)
{
  const String& text = element.Text.front();
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>((3 * text.size() + 6) / 4);
  const uint8_t* end = Common::Base64Decode(bytes.get(), text.data(), text.data() + text.size());
  if (!end)
    return nullptr;
  const size_t size = end - bytes.get();
  return std::make_unique<MemoryFile>(std::move(bytes), size);
}

} // namespace Serialization
