// Gives every module the same built-in resources, in a language that never changes.
#include <host/resource.h>

#include <map>
#include <string>

namespace ResourceApi
{

struct ModuleHandle
{};

struct XmlHandle
{
  const std::map<std::string, std::string> Entries{{"ProductName", "Korvane"}, {"Language", "en"}};
};

ModuleHandle* OpenModule(const char16_t* path)
{
  return path && *path ? new ModuleHandle : nullptr;
}

void CloseModule(ModuleHandle* module)
{
  delete module;
}

XmlHandle* OpenXml(ModuleHandle* module, const char* name)
{
  return module && name && name == std::string("resource.xml") ? new XmlHandle : nullptr;
}

const char* GetXmlString(XmlHandle* xml, const char* name)
{
  return xml && name && xml->Entries.contains(name) ? xml->Entries.at(name).c_str() : nullptr;
}

void CloseXml(XmlHandle* xml)
{
  delete xml;
}

void SubscribeLanguageEvents(LanguageCallback callback)
{
  callback();
}

void UnsubscribeLanguageEvents(LanguageCallback) {}

} // namespace ResourceApi
