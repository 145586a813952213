/*
 * Builds a tree of xml_tag from the reader's events. Document owns the root, while tagStack holds
 * plain pointers to the open elements, the innermost last, so that attributes, texts and children
 * go to its back.
 */
#include <xml/binary.h>

#include "binary_format.h"

using Xml::BinaryUnit;

void binary_reader::StartDocument()
{
  tagStack.clear();
}

void binary_reader::EndDocument()
{
  BinaryUnit.Assert(tagStack.empty(), "!tagStack.size()");
}

void binary_reader::BeginTag(const std::string& name)
{
  if (tagStack.empty())
  {
    Document = std::make_unique<xml_tag>(name);
    tagStack.push_back(Document.get());
  }
  else
    tagStack.push_back(&AppendChildTag(*tagStack.back(), name));
}

void binary_reader::EndTag()
{
  if (BinaryUnit.Assert(!tagStack.empty(), "tagStack.size()"))
    tagStack.pop_back();
}

void binary_reader::Attribute(const std::string& name, const String& value)
{
  // With a duplicate name the first value stays, as try_emplace does not overwrite.
  if (BinaryUnit.Assert(!tagStack.empty(), "tagStack.size()"))
    tagStack.back()->Attributes.try_emplace(name, value);
}

void binary_reader::Text(const String& text)
{
  if (BinaryUnit.Assert(!tagStack.empty(), "tagStack.size()") &&
      BinaryUnit.Assert(!tagStack.back()->Text.empty(), "tagStack.back()->Text.size()"))
    tagStack.back()->Text.back() = text;
}
