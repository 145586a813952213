/*
 * Checks the browser as a directory whose entries are the computers found: their order, how they
 * are opened and compared, and which error each refusal leaves. Made-up replies from Staged fill
 * the list without an agent, and Announce returns only once a reply has been taken, so the list
 * can be read right after it. A refused call answers with null and keeps its error on the object
 * that was asked, where the test picks it up.
 */
#include "browsing.h"

namespace
{

/// Takes the failure out of an object that answered with null.
template <typename Result>
Common::Error Refusal(file_object& object, const Result& result)
{
  // The call under test has already run as an argument, so its error is waiting here. Taking it
  // rather than reading it keeps it out of the next check.
  EXPECT_FALSE(result);
  return object.TakeError();
}

// Pins the function that raised the error and, where given, the place in it. Moving code in the
// browser therefore means adjusting these numbers.
ErrorMatcher Is(Common::CodedMessage message, const char* function, uint32_t line = 0)
{
  return AllOf(FailsWith(message), RaisedAt(function, line));
}

TEST(BrowserDirectory, ListsByNameThenIdWhileComputersArrive)
{
  Staged staged;
  ComputerBrowser& root = *staged.Browser;
  staged.Announce(u"b", 2, 2);
  staged.Announce(u"\xFF21", 3);
  staged.Announce(u"bbb", 4);
  // This b arrives last but has the lower id, 1 against 2, so it comes before the other b and is
  // where the iterator below starts.
  staged.Announce(u"b", 5, 1);

  const auto entry = root.GetIterator();
  const auto first = entry->GetIdentifier();
  EXPECT_EQ(entry->GetType(), 141);
  // The iterator already stands on b, so a falls behind it and is not visited, while c still lies
  // ahead.
  staged.Announce(u"a", 6);
  staged.Announce(u"c", 7);
  std::vector<int> order;
  while (entry->Next())
    order.push_back(root.CompareIdentifiers(entry->GetIdentifier().get(), first.get()));
  // The steps go to the second b, bbb, c and the full-width A, which sorts after the plain
  // letters. The results are positive as each comes after the first b; the 2 matches the two
  // characters that bbb has more.
  EXPECT_THAT(order, ElementsAre(1, 2, 1, 1));
  EXPECT_THAT(Names(root), ElementsAre("a", "b", "b", "bbb", "c", "Ａ"));
  EXPECT_EQ(root.CompareIdentifiers(first->Clone().get(), root.GetIterator(u"127.0.0.5")->GetIdentifier().get()), 0);
  EXPECT_EQ(root.CompareIdentifiers(nullptr, first.get()), -1);

  // The loop has moved the iterator past the end, where each use is refused. The root reports the
  // failed open itself, not the iterator.
  EXPECT_THAT(Refusal(*entry, entry->GetName()), Is(FILE_UNEXPECTED_END, "FindAvailable", 423));
  EXPECT_THAT(Refusal(*entry, entry->GetIdentifier()), Is(FILE_UNEXPECTED_END, "GetIdentifier", 363));
  EXPECT_THAT(Refusal(*entry, entry->Next()), Is(FILE_UNEXPECTED_END, "Next", 404));
  EXPECT_THAT(Refusal(root, root.OpenDir(entry.get())), Is(FILE_OPEN_FAILED, "OpenDir", 167));
}

TEST(BrowserDirectory, OpensEachComputerAsAnEmptyDirectory)
{
  Staged staged;
  ComputerBrowser& root = *staged.Browser;
  staged.Announce(u"a", 2);
  staged.Announce(u"b", 3);
  const auto a = root.OpenDir(root.GetIterator().get());
  const auto b = root.OpenDir(root.GetIterator(u"127.0.0.3")->GetIdentifier().get());
  EXPECT_EQ(String(b->GetPath()), u"b");
  EXPECT_EQ(String(root.GetIterator(a->GetSelfIterator()->GetIdentifier().get())->GetName()), u"a");
  EXPECT_THAT(a->GetIterator()->GetError(), Is(FILE_UNEXPECTED_END, "NullIterator", 27));
  EXPECT_EQ(root.GetSelfIterator()->GetType(), 139);

  const char16_t* path = u"x/y";
  Staged other;
  // Comparing has a direction: the root finds a computer inside itself, but seen from the computer
  // the root is unrelated. Two browsers are unrelated as well.
  EXPECT_EQ(root.Compare(root.OpenDir(u".").get()), DIR_SAME);
  EXPECT_EQ(root.Compare(a->OpenDir(u"..").get()), DIR_SAME);
  EXPECT_EQ(root.Compare(a.get()), DIR_INSIDE);
  EXPECT_EQ(root.Compare(other.Browser.get()), DIR_UNRELATED);
  EXPECT_EQ(a->Compare(a->OpenDir(u".").get()), DIR_SAME);
  EXPECT_EQ(a->Compare(a->OpenParentDir(path).get()), DIR_SAME);
  EXPECT_EQ(a->Compare(b.get()), DIR_UNRELATED);
  EXPECT_EQ(a->Compare(&root), DIR_UNRELATED);

  EXPECT_THAT(Refusal(*a, a->OpenDir(u"x")), Is(FILE_NOT_SUPPORTED, "OpenDir", 485));
  AppendModeRequest unknown;
  a->IOCTL(&unknown);
  EXPECT_THAT(a->GetError(), Is(FILE_NOT_SUPPORTED, "IOCTL", 194));
  // This request succeeds right after a refused one, so the earlier failure must not linger in the
  // directory.
  SetPassword(*a, nullptr, nullptr);

  // The opened computer alone keeps the list alive: its parent can still be opened and shows both
  // names after the browser is gone.
  staged.Browser.reset();
  EXPECT_THAT(Names(*a->OpenDir(u"..")), ElementsAre("a", "b"));
}

TEST(BrowserDirectory, RefusesWhatItDoesNotKnow)
{
  RUN_IN_SANDBOX();
  ComputerBrowser root((ComputerBrowserConfig()));
  // Gives an identifier that outlives its browser, as the staged one is destroyed when the lambda
  // returns.
  const auto orphan = [] {
    Staged staged;
    staged.Announce(u"a", 2);
    return staged.Browser->GetIterator()->GetIdentifier();
  }();
  const the_identifier foreign(u"a", nullptr, 0);
  // A typed null picks the overload for identifiers; a bare nullptr would fit several.
  const file_identifier* const none = nullptr;
  const auto self = root.GetSelfIterator();

  EXPECT_THAT(Refusal(root, root.OpenI(u"a", false)), Is(FILE_NOT_SUPPORTED, "OpenI", 61));
  EXPECT_THAT(Refusal(root, root.OpenDir(u"..")), Is(FILE_NOT_SUPPORTED, "OpenDir", 153));
  // This browser never browsed, so its iterator is at the end from the start.
  EXPECT_THAT(Refusal(root, root.OpenDir(root.GetIterator().get())), Is(FILE_OPEN_FAILED, "OpenDir", 161));
  EXPECT_THAT(Refusal(root, root.OpenDir(self.get())), Is(FILE_OPEN_FAILED, "OpenDir"));
  EXPECT_THAT(Refusal(root, root.OpenDir(none)), Is(FILE_OPEN_FAILED, "OpenDir", 184));
  EXPECT_THAT(Refusal(root, root.OpenDir(&foreign)), Is(FILE_OPEN_FAILED, "OpenDir"));
  EXPECT_THAT(Refusal(root, root.OpenDir(orphan.get())), Is(FILE_OPEN_FAILED, "OpenDir"));
  // Three unknown names are refused at three different places in GetIterator, so none of them
  // stands in for another.
  EXPECT_THAT(Refusal(root, root.GetIterator(u"zoë")), Is(FILE_NOT_FOUND, "GetIterator", 232));
  EXPECT_THAT(Refusal(root, root.GetIterator(u"nowhere")), Is(FILE_NOT_FOUND, "GetIterator", 240));
  EXPECT_THAT(Refusal(root, root.GetIterator(u"localhost")), Is(FILE_NOT_FOUND, "GetIterator", 246));
  EXPECT_THAT(Refusal(root, root.GetIterator(none)), Is(FILE_NOT_FOUND, "GetIterator", 260));
  EXPECT_THAT(Refusal(root, root.GetIterator(&foreign)), Is(FILE_OPEN_FAILED, "GetIterator"));
  EXPECT_THAT(Refusal(*self, self->GetIdentifier()), Is(FILE_NOT_SUPPORTED, "GetIdentifier", 40));
  EXPECT_THAT(Refusal(*self, self->Next()), Is(FILE_NOT_SUPPORTED, "Next", 38));

  EXPECT_EQ(root.CompareIdentifiers(orphan.get(), &foreign), 1);
  // A copy made directly starts out with an open failure, whereas the directory that opening "."
  // returns reports success.
  EXPECT_THAT(ComputerBrowser(root).GetError(), FailsWith(FILE_OPEN_FAILED));
  EXPECT_THAT(root.OpenDir(u".")->GetError(), Succeeds());
  EXPECT_THAT(root.GetError(), Succeeds());
}

} // namespace
