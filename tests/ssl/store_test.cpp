/*
 * Exercises a certificate store kept as PEM files in folders: listing and opening certificates by
 * file address, installing them with or without a key, and removing them. The tests work on real
 * files below a temporary folder, then compare display names, error codes or the files that are
 * left. Where an outcome depends on what another user does at a given moment, helper processes or
 * supervised system calls bring that moment about. Resource limits and OpenSSL's default
 * properties are process-wide, so the tests that change them put them back.
 */
#include "fixtures.h"

#include <support/files.h>
#include <support/process.h>
#include <support/sandbox.h>
#include <support/system_calls.h>

#include <network/ssl/certificate_store.h>

#include <common/text.h>
#include <file/errors.h>
#include <file/native_name.h>

#include <openssl/err.h>

#include <csignal>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace Network;
using namespace Testing;
using testing::AllOf;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
namespace fs = std::filesystem;

std::unique_ptr<Uri> At(const std::string& text)
{
  return CreateUri(FileNameFromNative(text).c_str());
}

/// The display names, with a '+' for those that have a key.
std::vector<std::string> Names(CertIterator<CertificateObject>&& certificates)
{
  std::vector<std::string> names;
  // The iterator already stands on its first item, so validity is checked before the first Get and
  // an empty store gives an empty list. The loop leaves the iterator used up.
  for (; certificates.IsValid(); certificates.Next())
  {
    const CertificateObject& certificate = *certificates.Get();
    names.push_back(Common::ToUtf8(certificate.GetDisplayName()) + (certificate.HasPrivateKey() ? "+" : ""));
  }
  return names;
}

std::vector<std::string> Found(const std::string& uri)
{
  // The address and the iterator are temporaries that live until the end of this expression, by
  // which time Names has copied what it needs. Errors pass through to the caller, where ThrownBy
  // catches them.
  return Names(std::move(*EnumCertificatesForFileScheme(At(uri).get())));
}

// GoogleTest builds the fixture anew for each test, so no test sees the files of another.
class Store : public testing::Test
{
protected:
  // The common name comes back as the display name, which is how the expectations tell the
  // certificates apart.
  static Identity Named(const char* name) { return QuickIdentity({.Subject = {{"CN", name}}}); }

  // Lists paths relative to Root, without folders, so an empty folder left behind does not show.
  // The order is unspecified, so callers compare a single name or just the number.
  std::vector<std::string> Files() const
  {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(Root.Path()))
    {
      if (!entry.is_directory())
        names.push_back(entry.path().lexically_relative(Root.Path()));
    }
    return names;
  }

  const TempDir Root;
  const Identity A = Named("a"), B = Named("b"), C = Named("c");
  // Must stay below A: members are initialised in the order of declaration, and this one reads A's
  // key.
  const KeyDataImpl KeyOfA{A.KeyDer().data(), A.KeyDer().size(), KEY_TYPE_EC};
};

TEST_F(Store, FragmentSelectsWithinAFile)
{
  // The key of a stands before its certificate and that of b after it, yet both must be matched; c
  // has none.
  WriteFile(Root / "all",
            "text\n" + A.KeyPem() + A.CertificatePem() + B.CertificatePem() + B.KeyPem() + C.CertificatePem());
  const std::string file = "file:///" + Root / "all";
  std::string lower = B.Thumbprint();
  std::transform(lower.begin(), lower.end(), lower.begin(), tolower);

  EXPECT_THAT(Found(file), ElementsAre("a+", "b+", "c"));
  EXPECT_THAT(Found(file + '#' + B.Thumbprint()), ElementsAre("b+"));
  // Only the 40 digits of the thumbprint count: text after them is ignored, but 39 digits are no
  // match, nor are lower-case ones.
  EXPECT_THAT(Found(file + '#' + B.Thumbprint() + "more"), ElementsAre("b+"));
  EXPECT_THAT(Found(file + '#' + B.Thumbprint().substr(0, 39)), IsEmpty());
  EXPECT_THAT(Found(file + '#' + lower), IsEmpty());
  // A fragment on a folder selects nothing, so all three certificates are found.
  EXPECT_THAT(Found("file:///" + Root.Path() + '#' + B.Thumbprint()), ElementsAre("a+", "b+", "c"));
  // Opening a folder yields its first certificate, whose own address names the file and the
  // thumbprint even though the folder's did not.
  EXPECT_EQ(OpenCertificate(At(Root.Path()).get())->Path(), Common::ToUtf16(file + '#' + A.Thumbprint()));
}

TEST_F(Store, CertificateWithoutADigestIsSelectedByNoFragment)
{
  WriteFile(Root / "both", A.CertificatePem() + B.CertificatePem());
  const std::string file = "file:///" + Root / "both";
  // Without a provider that claims to be FIPS, this leaves OpenSSL without SHA-1 for the certificates that it reads.
  ASSERT_EQ(EVP_set_default_properties(nullptr, "fips=yes"), 1);
  const Common::ScopeExit restore([] { EVP_set_default_properties(nullptr, ""); });
  // A fragment can only be compared with a thumbprint, so the missing digest must surface as an
  // error and not as an empty result.
  EXPECT_THAT(ThrownBy([&] { Found(file + '#' + B.Thumbprint()); }),
              AllOf(FailsWith(0x303F5), RaisedAt("ThumbprintDigits")));
  EXPECT_THAT(ThrownBy([&] { OpenCertificate(At(file).get())->Path(); }), FailsWith(0x303F5));
  Common::Bytes thumbprint;
  // Opening without a fragment needs no digest and succeeds. Asked for directly, the thumbprint is
  // reported as missing by a zero result and no bytes, not by an exception.
  EXPECT_EQ(OpenCertificate(At(file).get())->GetThumbprint(thumbprint), 0);
  EXPECT_THAT(thumbprint, IsEmpty());
  // Digits that were never filled in must not stand for a certificate.
  EXPECT_THAT(ThrownBy([&] { CertificateFileStore(*At(Root / ""), false).RemoveCertificate(Common::Bytes(20, 0)); }),
              AllOf(FailsWith(0x303F5), RaisedAt("RemoveCertificate")));
  EXPECT_TRUE(fs::exists(Root / "both"));
  // OpenSSL's error queue outlives the test, and WalkReadsEveryRegularFileAndNothingElse expects
  // to find it empty.
  ERR_clear_error();
}

TEST_F(Store, AddressOfACertificateLeadsBackToIt)
{
  int folders = 0;
  // These names hold characters that have a meaning in an address. For instance, p%3Fq is the
  // literal file name and would become p?q if it were decoded once too often.
  for (const char* name : {"q?x.pem", "h#x", "p%3Fq", "%", "a%25"})
  {
    SCOPED_TRACE(name);
    const std::string folder = Root / std::to_string(++folders) + '/';
    WriteFile(folder + name, A.CertificatePem() + B.CertificatePem());
    const auto walked = EnumCertificatesForFileScheme(At(folder).get());
    // Moves on to b, because reopening the file without a working fragment would give the first
    // certificate, a, and go unnoticed.
    walked->Next();
    const String address = walked->Get()->Path();
    const auto reopened = OpenCertificate(CreateUri(address.c_str()).get());
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->GetDisplayName(), u"b");
    EXPECT_EQ(reopened->Path(), address);
  }
}

TEST_F(Store, WalkReadsEveryRegularFileAndNothingElse)
{
  WriteFile(Root / "store/a#?.txt", A.CertificatePem());
  WriteFile(Root / "store/sub/deeper/b", B.CertificatePem());
  // Cut off after 200 characters, so it has no complete certificate. A walk must pass over it
  // without an error.
  WriteFile(Root / "store/damaged", C.CertificatePem().substr(0, 200));
  WriteFile(Root / "outside", C.CertificatePem());
  // The only whole copy of c lies outside the store, so finding c shows that a link to a regular
  // file is followed. The link to the folder itself must not be, or the walk would meet the same
  // files again.
  fs::create_symlink(Root / "outside", Root / "store/link");
  fs::create_symlink(".", Root / "store/loop");
  // Opening either of these would block for ever.
  ASSERT_EQ(mkfifo((Root / "store/fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", Root / "store/link-to-fifo");

  EXPECT_THAT(Found(Root / "store/"), UnorderedElementsAre("a", "b", "c"));
  EXPECT_THAT(Found(Root / "store/fifo"), IsEmpty());
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(Store, DeepTreeTakesFewDescriptorsAndRunningOutFails)
{
  std::string folder = Root / "";
  // Puts a at level 10 and b at level 1000. The path grows by two characters a level, to some
  // 2000, which is still below Linux's limit of 4096.
  for (int level = 1; level <= 1000; ++level)
  {
    folder += "d/";
    if (level == 10)
      WriteFile(folder + "a", A.CertificatePem());
  }
  WriteFile(folder + "b", B.CertificatePem());
  WriteFile(Root / "c", C.CertificatePem());

  rlimit original{};
  getrlimit(RLIMIT_NOFILE, &original);
  // 512 is less than the 1000 levels, so a walk that held a descriptor open for each level would
  // fail. The hard limit is kept, since an unprivileged process could not raise it again.
  const rlimit lowered{512, original.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const Common::ScopeExit restore([&] { setrlimit(RLIMIT_NOFILE, &original); });
  EXPECT_THAT(Found(Root / ""), UnorderedElementsAre("a", "b", "c"));

  // Room for a listing, but not for a file as well.
  std::vector<Common::Descriptor> taken;
  for (int descriptor = dup(0); descriptor >= 0; descriptor = dup(0))
    taken.emplace_back(descriptor);
  // The loop has used up every descriptor, and this frees exactly one. The listing takes it, and
  // the open of a file then fails with EMFILE, which must be reported and not be taken for an
  // empty store.
  taken.pop_back();
  const Common::Error error = ThrownBy([&] { Found(Root / ""); });
  taken.clear();
  EXPECT_THAT(error, AllOf(FailsWith(FILE_OPEN_FAILED), Because(EMFILE)));
}

// The owner of a store keeps swapping two of its folders: a link is judged in the folder that is read, whatever has
// that folder's name at the moment.
TEST_F(Store, ALinkIsJudgedInTheFolderThatIsReadWhileItsOwnerSwapsFolders)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can play another user";
  const std::string store = Root / "store", pipes = store + "/pipes", files = store + "/files";
  // Both folders have the same names in them, but the target is a pipe in one and a regular file
  // in the other. If a link were checked in one and opened by path after a swap, the open would
  // wait for a writer to the pipe.
  for (const std::string& folder : {pipes, files})
  {
    fs::create_directories(folder);
    fs::create_symlink("target", folder + "/link");
  }
  ASSERT_EQ(mkfifo((pipes + "/target").c_str(), 0644), 0);
  WriteFile(files + "/target", A.CertificatePem());
  ASSERT_EQ(chmod(Root.Path().c_str(), 0755), 0);
  // Plain chown would follow the links and leave the links themselves with root. The walk does not
  // visit the store folder itself, so that is changed separately.
  for (const auto& entry : fs::recursive_directory_iterator(store))
    ASSERT_EQ(lchown(entry.path().c_str(), OtherUser, OtherUser), 0);
  ASSERT_EQ(chown(store.c_str(), OtherUser, OtherUser), 0);

  const pid_t swapper = StartAs(OtherUser, [&] {
    // RENAME_EXCHANGE swaps the two names in one step, so neither is ever missing for the reader.
    // The loop runs until the process is killed or a swap fails.
    while (syscall(SYS_renameat2, AT_FDCWD, pipes.c_str(), AT_FDCWD, files.c_str(), RENAME_EXCHANGE) == 0)
    {}
    return false;
  });
  ASSERT_GT(swapper, 0);
  const pid_t reader = StartAs(0, [&] {
    // Many rounds give the swap a chance to fall between check and open; a single blocked open
    // keeps the reader from ending.
    for (int round = 0; round < 2000; ++round)
      Found(store + '/');
    return true;
  });
  ASSERT_GT(reader, 0);
  // The result is kept until the swapper has been stopped and reaped, so that it no longer works
  // in Root when the folder is cleaned up.
  const bool ended = EndsInTime(reader);
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_TRUE(ended) << "a read waited for ever on a pipe";
}

TEST_F(Store, BadAddressesThrowOrFindNothing)
{
  WriteFile(Root / "text", "no PEM");
  // A file that is named directly must hold a certificate, unlike one that a walk comes across.
  EXPECT_THAT(ThrownBy([&] { Found(Root / "text"); }), AllOf(FailsWith(0x303E9), RaisedAt("LoadCertificatesFromFile")));
  EXPECT_THAT(ThrownBy([] { OpenCertificate(nullptr); }), FailsWith(0x303E9));
  // The scheme is compared with regard to case, so File is refused.
  EXPECT_THAT(ThrownBy([&] { Found("File:///" + Root.Path()); }),
              AllOf(FailsWith(0x30406), RaisedAt("EnumCertificatesForFileScheme")));
  // The empty name opens Root itself, where the walk finds only the text file. Like the missing
  // paths, this gives null and no exception.
  for (const char* name : {"", "missing", "missing/", "missing/a"})
    EXPECT_EQ(OpenCertificate(At(Root / name).get()), nullptr);
}

TEST_F(Store, OpensAnEmptyFolderAndCreatesAMissingOne)
{
  EXPECT_THAT(Names(CertificateFileStore(*At(Root / ""), false)), IsEmpty());
  EXPECT_THAT(ThrownBy([&] { CertificateFileStore(*At(Root / "x/y/"), false); }),
              AllOf(FailsWith(0x303F9), RaisedAt("CertificateFileStore")));
  EXPECT_THAT(Names(CertificateFileStore(*At(Root / "x/y/"), true)), IsEmpty());
  EXPECT_TRUE(fs::is_directory(Root / "x/y"));

  WriteFile(Root / "file", "");
  // A regular file stands where a folder is needed, so creation fails, with a different code from
  // that of a folder that is merely missing.
  for (const char* name : {"file/", "file/below/"})
    EXPECT_THAT(ThrownBy([&] { CertificateFileStore(*At(Root / name), true); }), FailsWith(0x303FA)) << name;
}

TEST_F(Store, EachSubFolderIsAStore)
{
  WriteFile(Root / "a", A.CertificatePem());
  WriteFile(Root / "b#1/b", B.CertificatePem());
  WriteFile(Root / "c:2/deeper/c", C.CertificatePem());
  std::vector<std::vector<std::string>> found;
  for (const auto folders = CertificateFileStore(*At(Root / ""), false).EnumFolders(); folders->IsValid();
       folders->Next())
    found.push_back(Names(std::move(*folders->Get()->Clone()->EnumCertificates())));
  // The certificate at the top belongs to no sub-folder and is left out. The folder named deeper
  // is not a store of its own, but its file is found through c:2.
  EXPECT_THAT(found, UnorderedElementsAre(ElementsAre("b"), ElementsAre("c")));
}

TEST_F(Store, InstallsWhereTheReadersLookAndKeepsKeysPrivate)
{
  // Fixes the mode that a new file gets, so that the 0644 expected below does not depend on the
  // caller's environment.
  umask(022);
  const std::string folder = Root / "\xD0\xB6:/";
  CertificateFileStore store(*At("file:///" + folder), true);
  const std::string file = folder + A.Thumbprint() + ".pem";
  // Takes the name that an install without a name uses. Writing into this existing file would keep
  // its mode, so the key is private only if the file ends up with mode 0600.
  WriteFile(file, "readable by all");

  const auto installed = store.InstallCertificate(A.CertificateDer(), &KeyOfA, nullptr);
  EXPECT_EQ(installed->Path(), FileNameFromNative("file:///" + file + '#' + A.Thumbprint()));
  EXPECT_TRUE(installed->HasPrivateKey());
  EXPECT_EQ(ReadFile(file), A.KeyPem() + A.CertificatePem());
  EXPECT_EQ(fs::status(file).permissions(), fs::perms{0600});

  // Two leading dots alone do not make a name a path, so this one is accepted. Without a key there
  // is nothing to hide and the usual mode applies.
  store.InstallCertificate(B.CertificateDer(), nullptr, u"..b");
  EXPECT_EQ(ReadFile(folder + "..b"), B.CertificatePem());
  EXPECT_EQ(fs::status(folder + "..b").permissions(), fs::perms{0644});
  EXPECT_THAT(Names(std::move(*store.EnumCertificates())), UnorderedElementsAre("a+", "b"));
}

TEST_F(Store, ADraftIsNeverWhatOthersPutUnderItsNameNorLeftToAChild)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can play another user";
  // Anyone may make names in the store's folder, as in /tmp.
  ASSERT_EQ(chmod(Root.Path().c_str(), 0755), 0);
  const std::string folder = Root / "store/", secret = Root / "secret";
  fs::create_directory(folder);
  // The sticky bit lets anyone add names here but not remove or rename those of others.
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
  WriteFile(secret, "root's own");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  CertificateFileStore store(*At(folder), false);

  // The other user takes the names of the first two drafts just before they are made, and a child is run as soon as
  // the one that is made can be reached.
  std::vector<std::string> planted;
  bool drafted = false;
  std::string inherited;
  const auto attack = [&](const Calls& calls) {
    const Call& call = calls.back();
    if (call.Number == SYS_openat)
    {
      const std::string name = TextAt(call.Arguments[1]);
      drafted = name.find(".install") != std::string::npos;
      // A relative name is completed with the folder that the call refers to, so the other user
      // takes the very path that is about to be opened.
      const std::string path = name.starts_with('/') ? name : call.Target + '/' + name;
      if (drafted && planted.size() < 2)
      {
        // The first draft name becomes a link to root's file, which must not be written through;
        // the second becomes a file of the other user, which must not be reused.
        const bool link = planted.empty();
        EXPECT_TRUE(RunAs(OtherUser, [&] {
          const int made = link ? symlink(secret.c_str(), path.c_str()) : open(path.c_str(), O_WRONLY | O_CREAT, 0644);
          return made >= 0 && (link || write(made, "planted", 7) == 7);
        }));
        planted.push_back(path);
      }
    }
    else if (std::exchange(drafted, false) && inherited.empty())
      inherited = Testing::Run({"ls", "-l", "/proc/self/fd"}).Output;
    return 0;
  };
  Common::Error error;
  const auto calls = Supervise(
    {SYS_openat, SYS_fcntl, SYS_fchmod, SYS_write},
    [&] { error = ThrownBy([&] { store.InstallCertificate(A.CertificateDer(), &KeyOfA, u"a.pem"); }); }, attack);
  if (!calls)
    GTEST_SKIP() << NoSupervision;

  EXPECT_THAT(error, Succeeds());
  // Shows that the listing produced something, as the next check would also hold for no output at
  // all.
  EXPECT_THAT(inherited, testing::HasSubstr("/proc/"));
  EXPECT_THAT(inherited, testing::Not(testing::HasSubstr(Root.Path() + '/')));
  EXPECT_EQ(ReadFile(secret), "root's own");
  // Both names must have been tried and given up, so the install succeeded under a further draft
  // name.
  ASSERT_EQ(planted.size(), 2u);
  EXPECT_EQ(fs::read_symlink(planted[0]), secret);
  EXPECT_EQ(ReadFile(planted[1]), "planted");
  EXPECT_EQ(ReadFile(folder + "a.pem"), A.KeyPem() + A.CertificatePem());
  EXPECT_EQ(fs::status(folder + "a.pem").permissions(), fs::perms{0600});
}

TEST_F(Store, AnInstallStaysInTheFolderThatItOpenedWhenItsOwnerSwapsItForALink)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can play another user";
  // The other user needs to add a link in Root. The sticky bit still lets him rename the store
  // folder, because he owns it.
  ASSERT_EQ(chmod(Root.Path().c_str(), 01777), 0);
  const std::string folder = Root / "store", moved = Root / "moved", secret = Root / "secret";
  fs::create_directory(folder);
  ASSERT_EQ(chown(folder.c_str(), OtherUser, OtherUser), 0);
  fs::create_directory(secret);
  ASSERT_EQ(chmod(secret.c_str(), 0700), 0);
  CertificateFileStore store(*At(folder + '/'), false);

  // Once the draft is about to be made, the folder's owner puts a link to root's folder in its place.
  bool swapped = false;
  const auto swap = [&](const Calls& calls) {
    if (!swapped && TextAt(calls.back().Arguments[1]).find(".install") != std::string::npos)
      swapped = RunAs(OtherUser, [&] {
        return rename(folder.c_str(), moved.c_str()) == 0 && symlink(secret.c_str(), folder.c_str()) == 0;
      });
    return 0;
  };
  Common::Error error;
  const auto calls = Supervise(
    {SYS_openat}, [&] { error = ThrownBy([&] { store.InstallCertificate(A.CertificateDer(), &KeyOfA, u"a.pem"); }); },
    swap);
  if (!calls)
    GTEST_SKIP() << NoSupervision;

  // Without the swap, the checks below would prove nothing about it.
  EXPECT_TRUE(swapped);
  EXPECT_THAT(error, Succeeds());
  EXPECT_TRUE(fs::is_empty(secret));
  EXPECT_EQ(ReadFile(moved + "/a.pem"), A.KeyPem() + A.CertificatePem());
  // Just a.pem is left, so no draft remains beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(moved), {}), 1);
}

TEST_F(Store, RelativePathsStayWithTheFirstCurrentDirectory)
{
  // The sandbox is a fresh process, whose current directory the file layer has not seen yet.
  RUN_IN_SANDBOX();
  fs::create_directory(Root / "certs");
  fs::current_path(Root.Path());
  CertificateFileStore store(*At("file:///certs"), false);
  // Neither the open store nor a new address may follow this change: both must still mean the
  // folder below Root.
  fs::current_path("/var/run");
  store.InstallCertificate(A.CertificateDer(), nullptr, u"a");
  EXPECT_THAT(Files(), ElementsAre("certs/a"));
  EXPECT_THAT(Found("file:///certs/"), ElementsAre("a"));
}

TEST_F(Store, FailedInstallChangesNothing)
{
  WriteFile(Root / "store/old", "precious");
  fs::create_directory(Root / "store/folder");
  CertificateFileStore store(*At(Root / "store/"), false);
  const KeyDataImpl unknownType("", 0, 9), garbled("x", 1, KEY_TYPE_EC), empty;
  const Common::Bytes good = A.CertificateDer();
  // The cases with a bad certificate, a bad key or too little room all aim at the existing file,
  // so that damage to it would show. The others have a good certificate and a name that must be
  // refused.
  const struct
  {
    Common::Bytes Der;
    const KeyData* Key;
    const char16_t* Name;
    ErrorMatcher Error;
    // Largest file size allowed during the install. With 10 bytes the key cannot be written; with
    // the key's size plus 10 the key fits and the certificate is cut off, which gives a different
    // error.
    rlim_t Room = RLIM_INFINITY;
  } cases[] = {
    {Hex("3000"), nullptr, u"old", FailsWith(0x303EC)},
    {good, &unknownType, u"old", FailsWith(0x303FC)},
    {good, &empty, u"old", FailsWith(0x303FC)},
    {good, &garbled, u"old", FailsWith(CERT_INSTALL_KEY_FAILED)},
    {good, &KeyOfA, u"old", AllOf(FailsWith(CERT_INSTALL_KEY_FAILED), RaisedAt("InstallCertificate")), 10},
    {good, &KeyOfA, u"old", FailsWith(CERT_INSTALL_CERTIFICATE_FAILED), A.KeyPem().size() + 10},
    {good, nullptr, u"../escaped", FailsWith(0x30406)},
    {good, nullptr, u"folder/inside", FailsWith(0x30406)},
    {good, nullptr, u"folder", FailsWith(0x30406)},
    {good, nullptr, u"..", FailsWith(0x30406)},
    {good, nullptr, u".", FailsWith(0x30406)},
    {good, nullptr, u"", FailsWith(0x30406)},
  };
  rlimit original{};
  getrlimit(RLIMIT_FSIZE, &original);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    // RLIM_INFINITY is the largest value, so cases without a Room of their own keep the original
    // limit.
    const rlimit lowered{std::min(c.Room, original.rlim_cur), original.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lowered);
    const auto error = ThrownBy([&] { store.InstallCertificate(c.Der, c.Key, c.Name); });
    // Lifted before the checks, because the limit would also apply to test output that goes to a
    // file.
    setrlimit(RLIMIT_FSIZE, &original);
    EXPECT_THAT(error, c.Error);
    // Files starts at Root, above the store, so it would show an escaped file as well as a
    // leftover draft.
    EXPECT_THAT(Files(), ElementsAre("store/old"));
    EXPECT_EQ(ReadFile(Root / "store/old"), "precious");
  }
}

TEST_F(Store, RemovesEveryFileThatHoldsTheCertificateAndNoOther)
{
  WriteFile(Root / "c", C.CertificatePem());
  // Put into an address without escaping, this name would mean the file c with the fragment 2, and
  // the wrong file would be removed.
  WriteFile(Root / "c#2", A.CertificatePem());
  // Holds a twice and b as well. The whole file goes, and the second match must not fail because
  // the file is already gone.
  WriteFile(Root / "sub/mixed", A.CertificatePem() + B.CertificatePem() + A.CertificatePem());
  CertificateFileStore store(*At(Root / ""), false);

  store.RemoveCertificate({});
  // 38 digits make 19 bytes, one short of a SHA-1 digest. A hash of the wrong length must remove
  // nothing, not match as a prefix.
  store.RemoveCertificate(Hex(A.Thumbprint().substr(0, 38)));
  EXPECT_THAT(TakeAssertions(), Contains(testing::HasSubstr("certHash.size() == hashSize")));
  EXPECT_EQ(Files().size(), 3u);

  store.RemoveCertificate(Hex(A.Thumbprint()));
  EXPECT_THAT(Files(), ElementsAre("c"));
}

TEST_F(Store, ReadOnlyFolderFailsEveryChange)
{
  RUN_IN_SANDBOX();
  const std::string folder = "/var/run/store/";
  fs::create_directory(folder);
  ASSERT_EQ(mount("none", folder.c_str(), "tmpfs", 0, nullptr), 0);
  WriteFile(folder + "a", A.CertificatePem());
  // Permission bits would not stop root, but a read-only mount does. The certificate has to be
  // written before this.
  ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

  CertificateFileStore store(*At(folder), false);
  EXPECT_THAT(ThrownBy([&] { store.RemoveCertificate(Hex(A.Thumbprint())); }), Because(EROFS));
  // The system's error lies one level deeper here than for a removal, hence the nested Because.
  EXPECT_THAT(ThrownBy([&] { store.InstallCertificate(B.CertificateDer(), nullptr, nullptr); }),
              AllOf(FailsWith(0x30406), Because(Because(EROFS))));
  EXPECT_THAT(ThrownBy([&] { CertificateFileStore(*At(folder + "new/"), true); }),
              AllOf(FailsWith(0x303FA), Because(Because(EROFS))));
}

} // namespace
