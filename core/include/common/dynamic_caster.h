// Asking an object for an interface by its type name, which works across shared libraries that hide their symbols.
//
//   if (auto* backup = Common::CastTo<BackupProvider>(addon))
//     backup->Start();
#pragma once

#include <functional>
#include <map>
#include <string>
#include <typeinfo>

namespace Common
{

class DynamicCaster
{
public:
  virtual ~DynamicCaster() = default;

  /// `typeName` is typeid(Interface*).name(). Returns the object as that interface, or null.
  virtual void* Cast(const char* typeName) = 0;
};

template <typename Interface>
Interface* CastTo(DynamicCaster& object)
{
  return static_cast<Interface*>(object.Cast(typeid(Interface*).name()));
}

/// Answers Cast from a table that derived classes fill in their constructors.
class DynamicCasterImpl : public virtual DynamicCaster
{
public:
  DynamicCasterImpl() = default;
  DynamicCasterImpl(const DynamicCasterImpl&) = delete;
  DynamicCasterImpl& operator=(const DynamicCasterImpl&) = delete;

  void* Cast(const char* typeName) override;

protected:
  /// As in AddInterface<BackupProvider>(this).
  template <typename Interface>
  void AddInterface(std::type_identity_t<Interface>* self)
  {
    CastTable[typeid(Interface*).name()] = self;
  }

private:
  std::map<std::string, void*, std::less<>> CastTable;
};

} // namespace Common
