/*
 * Checks which changes of a directory make a ComputerBrowser call back, and how long the thread
 * behind the calls lives. The tests arm a callback with EnableNotification, stage a change through
 * a reply or an announcement, and wait with Reaches until the count of calls gets there. Callbacks
 * run beside the test's own thread, so the end of a thread is polled for with Eventually.
 */
#include "browsing.h"

namespace
{

TEST(BrowserNotification, ComesOnceForEachArming)
{
  Callback replaced;
  Callback once([](i_dir& directory) { EXPECT_THAT(Names(directory), Not(IsEmpty())); });
  Callback always([](i_dir& directory) {
    // The null callback does not stop `always`: its calls go on to the fifth.
    directory.EnableNotification(nullptr);
    directory.RearmNotification();
  });
  Staged staged;
  ComputerBrowser copy(*staged.Browser);
  staged.Browser->EnableNotification(&replaced);
  staged.Browser->EnableNotification(&once);
  copy.EnableNotification(&always);

  // They are told in the order of their arming, so `always` comes last at first, and then first.
  for (int change = 1; change <= 3; ++change)
  {
    staged.Sender.Send(Testing::BrowseReply(u"a", 1, 1), 2);
    ASSERT_TRUE(always.Reaches(change));
    EXPECT_EQ(once.Calls, 1);
  }
  // Arming twice still buys one call: `b` takes `once` to 2 and `c` leaves it there, while
  // `always` goes from 3 to 5.
  staged.Browser->RearmNotification();
  staged.Browser->RearmNotification();
  staged.Announce(u"b", 3);
  ASSERT_TRUE(once.Reaches(2));
  staged.Announce(u"c", 4);
  ASSERT_TRUE(always.Reaches(5));
  EXPECT_EQ(once.Calls, 2);
  EXPECT_EQ(replaced.Calls, 0);
}

TEST(BrowserNotification, ThreadEndsWithTheLastCallbackAndStartsAgain)
{
  Callback callback;
  Staged staged;
  const size_t threads = CountThreads();
  for (uint8_t round = 1; round <= 3; ++round)
  {
    staged.Browser->EnableNotification(&callback);
    staged.Announce(u"a", round);
    ASSERT_TRUE(callback.Reaches(round));
    staged.Browser->EnableNotification(nullptr);
    EXPECT_TRUE(Eventually([&] { return CountThreads() <= threads; }));
  }
}

TEST(BrowserNotification, ReachesABrowserThatEnablesItWhileTheThreadIsEnding)
{
  Common::Event withdrawn(true, false);
  Common::Event changed(true, false);
  Callback next;
  Staged staged;
  Callback leaving([&](i_dir&) {
    staged.Browser->EnableNotification(nullptr);
    withdrawn.Set();
    // Holds the notifying thread until `b` is announced, so that `next` is armed and its change
    // made before this call returns.
    EXPECT_TRUE(changed.Wait(PatienceMs));
    EXPECT_EQ(next.Calls, 0);
  });
  staged.Browser->EnableNotification(&leaving);
  staged.Sender.Send(Testing::BrowseReply(u"a", 1, 1), 2);
  ASSERT_TRUE(withdrawn.Wait(PatienceMs));

  staged.Browser->EnableNotification(&next);
  staged.Announce(u"b", 3);
  changed.Set();
  EXPECT_TRUE(next.Reaches(1));
}

TEST(BrowserNotification, CallbackMayDestroyTheLastBrowser)
{
  // A sanitizer starts a thread of its own along with the first other one.
  std::thread([] {}).join();
  const size_t threads = CountThreads();
  const size_t descriptors = CountOpenDescriptors();
  {
    Staged staged;
    Callback callback([&](i_dir& directory) {
      staged.Browser.reset();
      // The directory handed in must still answer after its browser is gone.
      directory.RearmNotification();
      EXPECT_THAT(Names(directory), ElementsAre("a"));
    });
    staged.Browser->EnableNotification(&callback);
    staged.Sender.Send(Testing::BrowseReply(u"a", 1, 1), 2);
    ASSERT_TRUE(callback.Reaches(1));
  }
  EXPECT_TRUE(Eventually([&] { return CountThreads() <= threads && CountOpenDescriptors() <= descriptors; }));
}

} // namespace
