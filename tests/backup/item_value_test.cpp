// The disk keeps no item values, so these tests use a directory that does.
#include "fixture.h"

#include <unix/posix_dir.h>

namespace
{

using namespace Testing;
using Values = std::map<String, uint32_t>;

// Answers the two value requests from a map and hands every other request to posix_dir, so the
// rest of a backup or restore works on the disk. The map is the caller's and must outlive the
// requests.
class DirWithItemValues final : public posix_dir
{
public:
  DirWithItemValues(std::string path, Values& values) : posix_dir(std::move(path)), Kept(values) {}

  void IOCTL(ioctl_request* request) override
  {
    ClearError();
    if (request->Code == GetItemValueByNameRequest::CODE)
    {
      auto& get = static_cast<GetItemValueByNameRequest&>(*request);
      // A name without a value reads as 0, and operator[] adds an entry for it.
      get.Value = Kept[get.Name];
    }
    else if (request->Code == SetItemValueByNameRequest::CODE)
    {
      const auto& set = static_cast<SetItemValueByNameRequest&>(*request);
      Kept[set.Name] = set.Value;
    }
    else
      posix_dir::IOCTL(request);
  }

private:
  Values& Kept;
};

class ItemValue : public ItemTest
{
protected:
  ItemValue() { Directory = std::make_unique<DirWithItemValues>(Temp.Path(), Kept); }

  Values Kept;
};

TEST_F(ItemValue, EndsTheStreamOfAFileOrOfTheDirectoryItself)
{
  WriteFile(Item, "");
  Kept = {{u"item", 0x01020304}, {u"", 7}};
  // Values are written lowest byte first: 0x01020304 becomes 04030201, and 7 becomes 07000000.
  for (const auto& [name, payload] : {std::pair{u"item", "04030201"}, {nullptr, "07000000"}})
  {
    Requester requester;
    EXPECT_THAT(BackUp(requester, name), Succeeds());
    EXPECT_EQ(requester.Chunks.back(), (Chunk{10, Hex(payload)}));
  }

  Requester failing;
  // Fails just the write of the value's chunk, after the chunks before it went through.
  failing.Hook = [&](std::string_view call) { return call == "Write" && failing.Chunks.back().Kind == 10; };
  EXPECT_THAT(BackUp(failing), FailsWith(INJECTED));
}

TEST_F(ItemValue, IsRestored)
{
  EXPECT_THAT(Restore({TypeChunk(128, 0700), {10, Hex("04030201")}}), Succeeds());
  EXPECT_EQ(Kept, (Values{{u"item", 0x01020304}}));
}

} // namespace
