#include "handles.h"

#include "key_document.h"
#include "unit.h"
#include "value_text.h"

namespace Common::Registry
{
namespace
{

class RegValueImpl final : public RegValue
{
public:
  explicit RegValueImpl(std::shared_ptr<Node> node) : NodePtr(std::move(node))
  {
    Unit.Assert(NodePtr != nullptr, "NodePtr", 1150);
  }

  Error GetValue(RegistryValueData& data, bool) override
  {
    const auto lock = NodePtr->Lock();
    const auto props = NodePtr->CreateProps();
    if (!props)
      return Error(REG_BAD_VALUE, Unit.At(1163));
    return Deserialize(props->GetAttribute(ATTR_TYPE), props->GetText(), data);
  }

  Error SetValue(const RegistryValueData& data) override
  {
    // Made first, so that running out of memory cannot leave the new type with the old text.
    String text = Serialize(data);
    const auto lock = NodePtr->Lock();
    const auto props = NodePtr->CreateProps();
    if (!props)
      return Error(REG_BAD_VALUE, Unit.At(1180));
    props->SetAttribute(ATTR_TYPE, String(GetTypeName(data)));
    props->SetText(std::move(text));
    return {};
  }

  Error GetName(String& name) override
  {
    name = NodePtr->GetName();
    return {};
  }

private:
  const std::shared_ptr<Node> NodePtr;
};

} // namespace

std::unique_ptr<RegValue> MakeValueHandle(std::shared_ptr<Node> node)
{
  return std::make_unique<RegValueImpl>(std::move(node));
}

} // namespace Common::Registry
