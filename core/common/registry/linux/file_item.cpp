#include "file_item.h"

#include "key_document.h"
#include "unit.h"

#include <common/owned.h>
#include <common/trace.h>
#include <xml/document.h>

namespace Common::Registry
{
namespace
{

/// Apart from parsing, so that a file that cannot be read is never taken for a damaged one.
Error ReadAll(i_file& file, MemoryFile& content)
{
  uint8_t buffer[16384];
  uint64_t done = 0;
  do
  {
    file.Read(buffer, sizeof(buffer), done);
    Write(content, buffer, done);
  } while (done == sizeof(buffer) && !content.Bad());
  return file.Bad() ? file.TakeError() : content.TakeError();
}

ByteView BytesOf(MemoryFile& file)
{
  return {file.GetData(), file.GetSize()};
}

/// Null where the bytes hold no document. One that would take more memory than a load allows is no damage, and then
/// `refusal` says so.
XmlDocument LoadKeyDocument(MemoryFile& file, Error& refusal)
{
  file.Rewind();
  XmlDocument document;
  uint32_t line = 0;
  uint32_t column = 0;
  const bool loaded = LoadXmlDocument(document, file, line, column);
  if (Error error = file.TakeError(); error.Is(FILE_MEMORY_LIMIT_EXCEEDED))
    refusal = std::move(error);
  return loaded ? std::move(document) : nullptr;
}

} // namespace

FileItem::FileItem(std::shared_ptr<FileAccessor> accessor, String name, bool isNew)
  : Name(std::move(name)), Accessor(std::move(accessor)), Changed(isNew)
{
  const Error error = ReadOriginal();
  NoFile = error.Is(FILE_NOT_FOUND);
  if (Accessor->FoundRefusedLink())
    Refused = error;
  // A file that is too large to load is as good as one that cannot be opened: replacing it would lose what it holds.
  if (!error.Failed())
    CurrentXmlData = LoadKeyDocument(*OriginalData, Refused);
  Loaded = CurrentXmlData != nullptr;
  if (!Loaded)
    CurrentXmlData = NewKeyDocument(Name);
  Unit.Assert(ViewAttribute(*CurrentXmlData, ATTR_NAME) == Name,
              "CurrentXmlData->getString(ATTR_NAME, String()) == name", 1899);
  Root.emplace(*CurrentXmlData, Changed);
}

FileItem::~FileItem()
{
  if (Deleted || !Changed || Refused.Failed())
    return;
  Error error;
  try
  {
    error = WriteBack();
  }
  catch (const std::bad_alloc&)
  {
    error = OutOfMemory();
  }
  if (error.Failed())
    TraceError(LEVEL_ERROR, error);
}

Error FileItem::ReadOriginal()
{
  const ScopedLock lock(KeyFileLock);
  std::unique_ptr<ri_file> file;
  const Error error = Accessor->OpenForRead(file);
  return error.Failed() ? error : ReadAll(*file, *OriginalData);
}

Error FileItem::WriteBack()
{
  const ScopedLock lock(KeyFileLock);
  std::unique_ptr<rio_file> file;
  if (Error error = Accessor->OpenForWrite(file); error.Failed())
    return error;
  const ScopeExit rollBack([this] { Accessor->RollBack(); });

  const auto onDisk = CreateMemoryFile();
  if (Error error = ReadAll(*file, *onDisk); error.Failed())
    return error;
  bool damaged = false;
  Error refusal;
  const XmlDocument merged = Merge(*onDisk, damaged, refusal);
  if (refusal.Failed())
    return refusal;
  // Someone has deleted the whole key, and we added nothing that would bring it back.
  if (Loaded && onDisk->GetSize() == 0 && merged->Children.empty())
    return {};

  Error error = WriteTemp(merged);
  if (!error.Failed() && damaged)
    error = Accessor->KeepDamaged();
  return error.Failed() ? error : Accessor->CommitTemp();
}

XmlDocument FileItem::Merge(MemoryFile& onDisk, bool& damaged, Error& refusal) const
{
  XmlDocument original;
  XmlDocument theirs;
  if (!Loaded || !std::ranges::equal(BytesOf(onDisk), BytesOf(*OriginalData)))
  {
    theirs = LoadKeyDocument(onDisk, refusal);
    damaged = !theirs && onDisk.GetSize() != 0 && !refusal.Failed();
    // What a damaged file lacks has not been deleted by anyone.
    if (Loaded && !damaged)
      original = LoadKeyDocument(*OriginalData, refusal);
  }
  XmlDocument merged = NewKeyDocument(Name);
  MergeKeyFiles(original.get(), CurrentXmlData.get(), theirs.get(), *merged);
  return merged;
}

Error FileItem::WriteTemp(const XmlDocument& document)
{
  const auto content = CreateMemoryFile();
  SaveXmlDocument(document, *content, XML_SAVE_INDENT | XML_SAVE_BYTE_ORDER_MARK);
  if (content->Bad())
    return content->TakeError();

  std::unique_ptr<ro_file> temp;
  Error error = Accessor->CreateTemp(temp);
  if (!Unit.Assert(temp != nullptr, "tmpFile.get()", 1925))
    return error;
  Write(*temp, content->GetData(), content->GetSize());
  temp->Flush();
  Unit.Assert(!temp->Bad(), "!\"tmpFile->Bad()\"", 1932);
  return temp->TakeError();
}

} // namespace Common::Registry
