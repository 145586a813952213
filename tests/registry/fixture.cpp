#include "fixture.h"

#include <registry/linux/roots.h>

#include <common/text.h>

namespace RegistryTesting
{
namespace
{

void Check(const Error& error)
{
  if (error.Failed())
    throw std::runtime_error(testing::PrintToString(error));
}

} // namespace

Key Create(RegKey& parent, const std::string& path)
{
  Key key;
  Check(parent.CreateSubkey(ToUtf16(path).c_str(), key));
  return key;
}

Key Open(RegKey& parent, const std::string& path)
{
  Key key;
  Check(parent.OpenSubkey(ToUtf16(path).c_str(), key));
  return key;
}

void Set(RegKey& key, const std::string& name, const std::string& text)
{
  Value value;
  Check(key.CreateValue(ToUtf16(name).c_str(), value));
  Check(value->SetValue(ToUtf16(text)));
}

Value OpenValue(RegKey& key, const std::string& name)
{
  Value value;
  Check(key.OpenValue(ToUtf16(name).c_str(), value));
  return value;
}

template <typename Handle>
std::string NameOf(const std::unique_ptr<Handle>& handle)
{
  String name = u"(null)";
  if (handle)
    Check(handle->GetName(name));
  return ToUtf8(name);
}

template std::string NameOf(const Key&);
template std::string NameOf(const Value&);

Names SubkeysOf(RegKey& key)
{
  Names names;
  for (const auto subkeys = key.CreateKeyIterator(); subkeys->IsValid(); subkeys->Next())
    names.push_back(NameOf(subkeys->Get()));
  return names;
}

Texts TextsOf(RegKey& key)
{
  Texts texts;
  for (const auto values = key.CreateValueIterator(); values->IsValid(); values->Next())
  {
    const Value value = values->Get();
    RegistryValueData data;
    Check(value->GetValue(data));
    texts[NameOf(value)] = ToUtf8(boost::get<String>(data));
  }
  for (const auto subkeys = key.CreateKeyIterator(); subkeys->IsValid(); subkeys->Next())
  {
    const Key subkey = subkeys->Get();
    const std::string prefix = NameOf(subkey) + '/';
    texts[prefix] = "";
    for (const auto& [path, text] : TextsOf(*subkey))
      texts[prefix + path] = text;
  }
  return texts;
}

std::string KeyXml(const std::string& name, const std::string& children)
{
  return "<registry name='" + name + "'>" + children + "</registry>";
}

std::string ValueXml(const std::string& name, const std::string& text)
{
  return "<value name='" + name + "' type='TString'>\"" + text + "\"</value>";
}

Key Registry::Root(uint32_t root) const
{
  Key key;
  Check(Common::Registry::CreateRegistryIn(key, root, ToUtf16(Base.Path()), {}));
  return key;
}

Names Registry::FilesInBase() const
{
  Names names;
  for (const auto& entry : std::filesystem::directory_iterator(Base.Path()))
    names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

} // namespace RegistryTesting
