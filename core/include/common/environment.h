// What the module knows of the process that it runs in: its own path, its resources and the environment.
#pragma once

#include <common/types.h>

#include <host/resource.h>

#include <string_view>

namespace Common
{

/// The absolute native path of the module's file, or empty when it cannot be told.
std::string GetModuleFilePath();
/// The same as text. A byte above 0x7F becomes U+F800 plus the byte, which the file layer turns back.
String GetModulePath();

/// Extends the absolute path `base` by `path`, resolving "." and ".." by their text alone. An absolute `path` starts
/// over at the root.
void NormalizePath(std::string& base, std::string_view path);

/// The host's handle on this module's resources, or null. It is closed at exit.
ResourceApi::ModuleHandle* GetResourceModule();
/// The module's "resource.xml". Its absence is a safe assertion, and gives null.
ResourceApi::XmlHandle* GetResourceLoader();
/// An entry of "resource.xml", as the host gives it.
const char* GetResourceString(const char* name);

/// Empty when the variable is unset, or its value is not clean UTF-8.
String GetEnvironmentString(const char16_t* name);

} // namespace Common
