#include <support/errors.h>

#include <common/registry/registry.h>

TEST(RegistryWithoutMessages, HasNoRoots)
{
  std::unique_ptr<Common::RegKey> key;
  EXPECT_THAT(Common::CreateRegistry(key, Common::HKEY_LOCAL_MACHINE), Testing::FailsWith(0xBE0061));
  EXPECT_EQ(key, nullptr);
}
