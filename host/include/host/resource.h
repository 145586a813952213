// The host's resource library, libresource: a module's resources, and news of the language.
#pragma once

namespace ResourceApi
{

struct ModuleHandle;
struct XmlHandle;

/// The resources of the module at `path`, or null.
ModuleHandle* OpenModule(const char16_t* path);
void CloseModule(ModuleHandle* module);

/// One of a module's string resources, or null.
XmlHandle* OpenXml(ModuleHandle* module, const char* name);
/// An entry's text, valid until CloseXml, or null.
const char* GetXmlString(XmlHandle* xml, const char* name);
void CloseXml(XmlHandle* xml);

using LanguageCallback = void (*)();

/// Calls back, on any thread, once the language is known and whenever it changes.
void SubscribeLanguageEvents(LanguageCallback callback);
void UnsubscribeLanguageEvents(LanguageCallback callback);

} // namespace ResourceApi
