/*
 * Gives the directory interfaces their fallback behaviour: unsupported operations record
 * FILE_NOT_SUPPORTED on the object and return null or nothing. The rio_dir functions pass output
 * requests on to Create, OpenDir and OpenParentDir. OpenRegularFile builds on the interfaces to
 * open a path, following symbolic links itself.
 */
#include <file/dir.h>

namespace
{

constexpr Common::SourceUnit InterfaceUnit{"core/include/file/dir"};
constexpr Common::SourceUnit Unit{"core/file/dir"};

// The nullptr_t result converts to the return type of the callers, which differ in the line they
// report.
std::nullptr_t NoSpecialDir(i_dir& directory, uint32_t line)
{
  directory.Fail(FILE_NOT_SUPPORTED, InterfaceUnit.At(line, "OpenSpecialDir"));
  return nullptr;
}

} // namespace

std::unique_ptr<i_dir> i_dir::DoOpenSpecialDir(SpecialDirId)
{
  return NoSpecialDir(*this, 178);
}

std::unique_ptr<i_dir> si_dir::DoOpenSpecialDir(SpecialDirId)
{
  return NoSpecialDir(*this, 276);
}

std::unique_ptr<i_dir> ri_dir::DoOpenSpecialDir(SpecialDirId)
{
  return NoSpecialDir(*this, 290);
}

std::unique_ptr<i_dir> rio_dir::DoOpenSpecialDir(SpecialDirId)
{
  return NoSpecialDir(*this, 334);
}

void i_dir::GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available)
{
  // Callers that ignore the error still read zeros.
  total = free = available = 0;
  Fail(FILE_NOT_SUPPORTED, Unit.At(27));
}

void i_dir::GetVolumeLabel(char16_t* buffer, int size)
{
  // With a size of 0 there is no room even for the terminator, so the buffer is left untouched.
  if (size != 0)
    *buffer = 0;
  Fail(FILE_NOT_SUPPORTED, Unit.At(35));
}

void i_dir::IOCTL(ioctl_request*)
{
  Fail(FILE_NOT_SUPPORTED, InterfaceUnit.At(194));
}

void i_dir::EnableNotification(NotificationCallback*)
{
  Fail(FILE_NOT_SUPPORTED, InterfaceUnit.At(196));
}

// Pairs a newly opened handle on this directory with a copy of the identifier. A null identifier
// gives a null copy; if cloning fails, both halves come back empty.
i_dir::ResolvedEntry i_dir::ResolveSymLinks(const file_identifier* identifier)
{
  auto directory = OpenDir(u".");
  if (Bad() || !identifier)
    return {std::move(directory), nullptr};
  if (auto clone = identifier->Clone())
    return {std::move(directory), std::move(clone)};
  Fail(FILE_OUT_OF_MEMORY, Unit.At(49));
  return {};
}

void o_dir::CreateHardLink(const char16_t*, const char16_t*)
{
  Fail(FILE_NOT_SUPPORTED, InterfaceUnit.At(218));
}

void o_dir::CreateSymLink(const char16_t*, const char16_t*)
{
  Fail(FILE_NOT_SUPPORTED, InterfaceUnit.At(223));
}

void o_dir::SetAccessRights(const char16_t*, const AccessRights*)
{
  Fail(FILE_NOT_SUPPORTED, InterfaceUnit.At(229));
}

void o_dir::SetDOSAttributes(const char16_t*, uint32_t)
{
  Fail(FILE_NOT_SUPPORTED, InterfaceUnit.At(232));
}

void o_dir::SetUnixPermissions(const char16_t*, uint32_t)
{
  Fail(FILE_NOT_SUPPORTED, InterfaceUnit.At(235));
}

void o_dir::SetUnixOwner(const char16_t*, uint32_t, uint32_t)
{
  Fail(FILE_NOT_SUPPORTED, InterfaceUnit.At(238));
}

void o_dir::CreateDeviceNode(const char16_t*, uint32_t, uint32_t, uint32_t, uint32_t)
{
  Fail(FILE_NOT_SUPPORTED, InterfaceUnit.At(243));
}

void o_dir::IOCTL(ioctl_request*)
{
  Fail(FILE_NOT_SUPPORTED, InterfaceUnit.At(244));
}

std::unique_ptr<ro_file> rio_dir::DoCreateO(const char16_t* name, bool nolock, const AccessRights* rights)
{
  return Create(name, nolock, rights);
}

std::unique_ptr<o_dir> rio_dir::DoOpenDirO(const char16_t* name)
{
  return OpenDir(name);
}

std::unique_ptr<o_dir> rio_dir::DoOpenParentDirO(const char16_t*& path)
{
  return OpenParentDir(path);
}

std::unique_ptr<ri_file> OpenRegularFile(const String& path, bool nolock)
{
  constexpr int mostLinks = 40;
  String name = path;
  std::unique_ptr<i_dir> directory = OpenCurrentDir();
  // The first pass looks at the path itself, so 41 passes follow up to 40 links. A link found on
  // the last pass gives null, which also ends cycles.
  for (int links = 0; directory && links <= mostLinks; ++links)
  {
    const char16_t* last = name.c_str();
    // From here directory is the one holding the entry, so the next pass resolves a link's target
    // from there, not from the starting directory.
    directory = directory->OpenParentDir(last);
    const auto entry = directory ? directory->GetIterator(last) : nullptr;
    if (!entry)
      return nullptr;
    if (entry->GetType() == ENTRY_FILE)
      return directory->OpenI(entry.get(), nolock);
    const char16_t* target = entry->GetType() == ENTRY_SYMLINK ? entry->GetLinkTarget() : nullptr;
    if (!target)
      return nullptr;
    name = target;
  }
  return nullptr;
}
