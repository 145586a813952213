// This program plays the host's resource library and text bundle itself.
#include <support/errors.h>

#include <host/resource.h>
#include <host/text_bundle.h>

#include <csignal>
#include <thread>

namespace
{

using namespace Common;

/// Keys 2 and 3 share its one text.
struct Table
{
  MessageTable Header;
  // Each slot holds the distance in bytes from itself to Text: 8 from the first, 4 from the
  // second.
  uint32_t Slots[2];
  char16_t Text[8];
};

constexpr Table English{{sizeof(Table), 11982}, {8, 4}, u"yes"};
constexpr Table German{{sizeof(Table), 11982}, {8, 4}, u"ja"};
// Differs from the accepted tables in the header's second number, 11981 against 11982.
constexpr Table Foreign{{sizeof(Table), 11981}, {8, 4}, u"?"};

ResourceApi::LanguageCallback Subscriber = nullptr;
const Table* Language = nullptr;

void SwitchTo(const Table* language)
{
  // Stored before the call, since the callback gets no argument and has to fetch the table through
  // vex_text_bundle_get_text.
  Language = language;
  Subscriber();
}

TEST(Messages, FollowTheLanguageOnceThereIsOne)
{
  errno = EXDEV;
  EXPECT_EQ(GetMessageText(MessageKey{2}), nullptr);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(Error(CodedMessage(1, 2), {}).Head()->Text(), u"");

  SwitchTo(&English);
  EXPECT_EQ(GetMessageText(MessageKey{2}), English.Text);
  EXPECT_EQ(GetMessageText(MessageKey{3}), English.Text);
  const Error earlier(CodedMessage(1, 2), {});

  std::thread resourceThread(SwitchTo, &German);
  // The switch runs on another thread, so new errors are built until one carries the German text.
  while (Error(CodedMessage(1, 2), {}).Head()->Text() != u"ja")
    std::this_thread::yield();
  resourceThread.join();
  EXPECT_EQ(earlier.Head()->Text(), u"yes");
}

TEST(MessagesDeathTest, AMissingOrForeignTableStopsTheProcess)
{
  // The lookup comes first because SwitchTo calls through Subscriber, which is null until
  // something subscribes.
  GetMessageText(MessageKey{2});
  EXPECT_EXIT(SwitchTo(&Foreign), testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(SwitchTo(nullptr), testing::KilledBySignal(SIGABRT), "");
}

} // namespace

void ResourceApi::SubscribeLanguageEvents(LanguageCallback callback)
{
  errno = EINVAL;
  Subscriber = callback;
}

const MessageTable* vex_text_bundle_get_text()
{
  // Null until the first SwitchTo, and again after SwitchTo(nullptr).
  return Language ? &Language->Header : nullptr;
}
