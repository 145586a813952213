#include "bench.h"

#include <common/owned.h>
#include <file/memory_file.h>
#include <serialize/buffer_file.h>
#include <xml/document.h>

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <malloc.h>

namespace
{

using PeerDocument = Common::Owned<xmlDoc, xmlFreeDoc>;

/// 100,000 elements in 10 MB: keys with nine values each, indented as the writer does it.
std::string MakeSettings()
{
  constexpr int keys = 10'000;
  constexpr const char* values[][2] = {
    {"TString", "/var/lib/example/archives/weekly/volume"},
    {"TDword", "8080"},
    {"TString", "Copies of the Zürich office &amp; its workstations, number "},
  };
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<registry name=\"Settings\">\r\n";
  for (int key = 0; key < keys; ++key)
  {
    const std::string number = std::to_string(key);
    text += "\t<key name=\"Component" + number + "\">\r\n";
    for (int value = 0; value < 9; ++value)
    {
      const auto [type, content] = values[value % std::size(values)];
      text += "\t\t<value name=\"ConfiguredSetting" + std::to_string(value) + '.' + number + "\" type=\"" + type +
              "\">" + content + number + "</value>\r\n";
    }
    text += "\t</key>\r\n";
  }
  return text + "</registry>\r\n";
}

XmlDocument LoadOurs(const std::string& text)
{
  Serialization::buf_ifile<char> file(text.data(), text.size());
  XmlDocument document;
  uint32_t line = 0;
  uint32_t column = 0;
  Bench::Check(LoadXmlDocument(document, file, line, column), "we loaded the document");
  return document;
}

/// The peer drops the indentation too, which spares it a node for each line.
PeerDocument LoadPeer(const std::string& text)
{
  PeerDocument document(
    xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NOBLANKS));
  Bench::Check(document != nullptr, "the peer loaded the document");
  return document;
}

/// What one side leaves in the heap's free lists can slow the other several times over, so each round starts with
/// them merged and given back.
Bench::Side OnTidyHeap(std::function<void()> round)
{
  return [round = std::move(round)] {
    malloc_trim(0);
    return Bench::Seconds(round);
  };
}

const Bench::Benchmark Load("xml_load", [] {
  const std::string text = MakeSettings();
  return Bench::Compare(Bench::Megabytes(text.size()), OnTidyHeap([&] { LoadOurs(text); }),
                        OnTidyHeap([&] { LoadPeer(text); }));
});

const Bench::Benchmark Save("xml_save", [] {
  const std::string text = MakeSettings();
  malloc_trim(0);
  const XmlDocument ourDocument = LoadOurs(text);
  const PeerDocument peerDocument = LoadPeer(text);

  // Both sides write into a memory file of ours.
  const auto ours = [&] {
    const auto file = Common::CreateMemoryFile();
    SaveXmlDocument(ourDocument, *file, XML_SAVE_INDENT);
    Bench::Check(file->GetSize() == text.size(), "we wrote the document");
  };
  const auto peer = [&] {
    const auto file = Common::CreateMemoryFile();
    const auto write = [](void* context, const char* bytes, int size) {
      Write(*static_cast<Common::MemoryFile*>(context), bytes, size);
      return size;
    };
    {
      const Common::Owned<xmlSaveCtxt, xmlSaveClose> saver(
        xmlSaveToIO(write, nullptr, file.get(), "UTF-8", XML_SAVE_FORMAT));
      xmlSaveDoc(saver.get(), peerDocument.get());
    }
    Bench::Check(file->GetSize() > text.size() * 9 / 10, "the peer wrote the document");
  };
  return Bench::Compare(Bench::Megabytes(text.size()), OnTidyHeap(ours), OnTidyHeap(peer));
});

} // namespace
