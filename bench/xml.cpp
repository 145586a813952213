#include "bench.h"

#include <support/directories.h>
#include <support/files.h>
#include <support/process.h>

#include <common/bytes.h>
#include <common/owned.h>
#include <file/memory_file.h>
#include <serialize/buffer_file.h>
#include <xml/document.h>

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <malloc.h>
#include <unistd.h>

namespace
{

using PeerDocument = Common::Owned<xmlDoc, xmlFreeDoc>;

/// A tmpfs, so that no disk is measured.
constexpr const char* Memory = "/dev/shm";

/// 100,000 elements in 10 MB: keys with nine values each, indented as the writer does it.
std::string MakeSettings()
{
  constexpr int keys = 10'000;
  constexpr const char* values[][2] = {
    {"TString", "/var/lib/example/archives/weekly/incremental/volume"},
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

/// Times a second run, on pages that the first has touched, so that the figure is not one of the kernel's page faults.
double WarmSeconds(const std::function<void()>& round)
{
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
  // The allocator puts off merging small free blocks until some later call, which may or may not fall inside the
  // round. Storing a setting makes it merge them now, so that each side pays for its own.
  const auto settledRound = [&] {
    round();
    mallopt(M_MMAP_MAX, 0);
  };
  settledRound();
  return Bench::Seconds(settledRound);
}

/// What a round leaves in the heap's free lists can slow the next one several times over, so each runs in a process of
/// its own, and all start from the very same heap.
Bench::Side InChild(std::function<void()> round)
{
  return [round = std::move(round)] {
    int ends[2];
    Bench::Check(pipe(ends) == 0, "there is a pipe");
    const Common::Descriptor input(ends[0]);
    Common::Descriptor output(ends[1]);
    double seconds = 0;

    const pid_t child = fork();
    if (child == 0)
    {
      seconds = WarmSeconds(round);
      _exit(write(output.Get(), &seconds, sizeof seconds) != sizeof seconds);
    }
    output.Reset();
    Bench::Check(read(input.Get(), &seconds, sizeof seconds) == sizeof seconds, "the round came to its end");
    Testing::WaitForChild(child);
    return seconds;
  };
}

const Bench::Benchmark Load("xml_load", [] {
  const std::string text = MakeSettings();
  return Bench::Compare(Bench::Megabytes(text.size()), InChild([&] { LoadOurs(text); }),
                        InChild([&] { LoadPeer(text); }));
});

/// Ours reads the tree's binary form from a file, the peer its text from another, both on a tmpfs. The figures count
/// the text's bytes, as xml_load does, so that the two rows compare.
const Bench::Benchmark LoadBinary("xml_load_binary", [] {
  const std::string text = MakeSettings();
  const Testing::TempDir temp(Memory);
  Testing::WriteFile(temp / "settings.xml", text);
  {
    const auto binary = Common::CreateMemoryFile();
    SaveXmlDocument(LoadOurs(text), *binary, XML_SAVE_BINARY);
    Testing::WriteFile(temp / "settings.bxml", Common::AsText({binary->GetData(), binary->GetSize()}));
  }
  const auto directory = Testing::DirAt(temp.Path());
  const std::string textPath = temp / "settings.xml";

  const auto ours = [&] {
    const auto file = directory->OpenI(u"settings.bxml", false);
    XmlDocument document;
    uint32_t line = 0;
    uint32_t column = 0;
    Bench::Check(file && LoadXmlDocument(document, *file, line, column), "we loaded the binary document");
  };
  const auto peer = [&] {
    const PeerDocument document(xmlReadFile(textPath.c_str(), nullptr, XML_PARSE_NOBLANKS));
    Bench::Check(document != nullptr, "the peer loaded the document");
  };
  Bench::Result result = Bench::Compare(Bench::Megabytes(text.size()), InChild(ours), InChild(peer));
  result.Where = "tmpfs";
  return result;
});

const Bench::Benchmark Save("xml_save", [] {
  const std::string text = MakeSettings();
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
  return Bench::Compare(Bench::Megabytes(text.size()), InChild(ours), InChild(peer));
});

} // namespace
