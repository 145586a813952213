/*
 * Checks in a sandbox that a newly built ComputerBrowserConfig has empty names, port 9876 and
 * default encryption settings.
 */
#include <network/browser_config.h>
#include <support/sandbox.h>

#include <gtest/gtest.h>

TEST(BrowserConfig, KeepsItsDefaultsWithoutAMessageTable)
{
  RUN_IN_SANDBOX();
  const Network::ComputerBrowserConfig config(true);
  EXPECT_EQ(config.ServiceName, "");
  EXPECT_EQ(config.PipeName, "");
  EXPECT_EQ(config.ServerTCPPort, 9876);
  EXPECT_EQ(config.Encryption, Network::EncryptionSettings());
}
