/*
 * Checks certificate objects on identities made for each test: what they report, what they refuse,
 * and how names, extensions and times are read out of the encoded certificate. Most tests build an
 * identity, wrap it with ObjectOf and compare the getters' results with the options it was made
 * from. The last two run CheckCertificateAgainstHostname, which takes such an object and a
 * CertificateCheckInfo that carries the host name in and the status out.
 */
#include "fixtures.h"

#include <support/files.h>

#include <common/bytes.h>
#include <common/text.h>

namespace
{

using namespace Network;
using namespace Testing;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;
using namespace std::string_literals;

using Subject = decltype(CertificateOptions::Subject);

TEST(Certificate, TellsWhatItHolds)
{
  const Identity root = QuickIdentity({.Subject = {{"O", "Example"}, {"CN", "root"}}, .Authority = true});
  const Identity leaf = MakeIdentity({.DnsNames = {"a.example", "\xC3\xA9.example"}, .Issuer = &root});
  // All that follows is read from the clone, so it also shows that Clone takes the certificate and
  // the key along.
  const auto object = ObjectOf(leaf, &leaf)->Clone();

  EXPECT_EQ(object->GetIssuer(), u"/O=Example/CN=root");
  EXPECT_EQ(object->GetSubject(), u"/CN=agent");
  EXPECT_THAT(object->GetSubjectAltNames(), ElementsAre(u"a.example", u"é.example"));
  EXPECT_EQ(object->GetKeyBits(), 2048u);
  EXPECT_FALSE(object->IsSelfIssued());
  EXPECT_TRUE(ObjectOf(root)->IsSelfIssued());

  Common::Bytes bytes;
  EXPECT_EQ(object->GetThumbprint(bytes), 1);
  EXPECT_EQ(bytes, Hex(leaf.Thumbprint()));
  // Format 0 is the certificate in DER, and 1 is PEM with the key after the certificate. The next
  // test has 2 refused.
  object->GetCertificate(bytes, 0);
  EXPECT_EQ(bytes, leaf.CertificateDer());
  object->GetCertificate(bytes, 1);
  EXPECT_EQ(Common::AsText(bytes), leaf.CertificatePem() + leaf.KeyPem());

  const auto key = object->GetPrivateKey();
  EXPECT_EQ(key->GetType(), 1u);
  EXPECT_TRUE(key->GetDer(bytes));
  EXPECT_EQ(bytes, leaf.KeyDer());
  EXPECT_FALSE(KeyDataImpl().GetDer(bytes));
  EXPECT_EQ(KeyDataImpl().GetType(), 0u);
}

TEST(Certificate, RefusesWhatItCannotGive)
{
  const auto object = ObjectOf(QuickIdentity());
  // An object with neither certificate nor key, whereas the one above has a certificate but no key
  // and no path.
  const CertificateObjectImpl hollow(nullptr, nullptr, nullptr);
  Common::Bytes bytes;
  EXPECT_THAT(ThrownBy([&] { object->GetPrivateKey(); }), AllOf(FailsWith(0x303F0), RaisedAt("GetPrivateKey")));
  EXPECT_THAT(ThrownBy([&] { object->Path(); }), AllOf(FailsWith(0x30406), RaisedAt("Path")));
  EXPECT_THAT(ThrownBy([&] { object->GetCertificate(bytes, 2); }), FailsWith(0x303F5));
  EXPECT_THAT(ThrownBy([&] { hollow.GetCertificate(bytes, 0); }),
              AllOf(FailsWith(0x303F5), RaisedAt("GetCertificate")));
  EXPECT_THAT(ThrownBy([&] { hollow.Clone(); }), AllOf(FailsWith(0x303F6), RaisedAt("Clone")));
  for (const Common::Bytes& der : {Hex(""), Hex("3003 020101")})
    EXPECT_THAT(ThrownBy([&] { object->Deserialize(der); }), FailsWith(0x30411));
}

TEST(Certificate, ChainOfTrustOutlivesItsCertificate)
{
  auto object = ObjectOf(QuickIdentity());
  // Deserialize adds to the chain and leaves the object's own certificate out of it, so the names
  // below are just these two, in the order they were added.
  for (const char* name : {"middle", "root"})
    object->Deserialize(QuickIdentity({.Subject = {{"CN", name}}}).CertificateDer());
  const auto chain = object->GetChainOfTrust();
  // From here on the chain must hold its certificates by itself.
  object.reset();

  std::vector<String> names;
  for (; chain->IsValid(); chain->Next())
    names.push_back(chain->Get()->GetDisplayName());
  EXPECT_THAT(names, ElementsAre(u"middle", u"root"));
  EXPECT_EQ(chain->Get(), nullptr);
}

TEST(Certificate, DisplayNameIsTheMostSpecificOne)
{
  // The order is CN, OU, O, then emailAddress, an empty value is passed over, and L is not used.
  // In a char16_t literal \xC3\xA9 is two units, so the first name is expected as two characters
  // and not as one é.
  const std::pair<Subject, const char16_t*> cases[] = {
    {{{"O", "o"}, {"OU", "unit"}, {"CN", "\xC3\xA9"}}, u"\xC3\xA9"},
    {{{"O", "o"}, {"OU", "unit"}, {"CN", ""}}, u"unit"},
    {{{"emailAddress", "a@b"}, {"O", "o"}}, u"o"},
    {{{"emailAddress", "a@b"}}, u"a@b"},
    {{{"L", "town"}}, u""},
  };
  for (const auto& [subject, name] : cases)
    EXPECT_EQ(ObjectOf(QuickIdentity({.Subject = subject}))->GetDisplayName(), name);
}

TEST(Certificate, ExtensionValuesAreReadWithinTheirBounds)
{
  CertificateObject::Extensions extensions;
  EXPECT_FALSE(ObjectOf(QuickIdentity())->GetExtensions(extensions));
  // A value is a tag byte, a length byte and the text. The text ends at a NUL, so "x\0y" gives
  // "x", and a value too short to have a length gives an empty one.
  const Identity identity = QuickIdentity({.Extensions = {{NID_netscape_comment, "\x16\x02hi"},
                                                          {NID_netscape_base_url, "\x16\x03x\0y"s},
                                                          {NID_netscape_ca_policy_url, "\x16"},
                                                          {NID_netscape_renewal_url, ""}}});
  EXPECT_TRUE(ObjectOf(identity)->GetExtensions(extensions));
  EXPECT_THAT(extensions, ElementsAre(Pair("nsComment", "hi"), Pair("nsBaseUrl", "x"), Pair("nsCaPolicyUrl", ""),
                                      Pair("nsRenewalUrl", "")));
}

TEST(Certificate, ValidityIsUtcOnTheGregorianCalendar)
{
  // This zone is two hours ahead of UTC, so a time with a Z that was wrongly taken as local would
  // be off by 7200 seconds.
  setenv("TZ", "EAST-2", 1);
  tzset();
  const auto seconds = [](const char* time) {
    uint64_t notBefore = 0, notAfter = 0;
    EXPECT_EQ(ObjectOf(QuickIdentity({.NotBefore = time}))->GetValidity(notBefore, notAfter), 32'503'679'999'000u);
    // Times before 1970 come as negative milliseconds in an unsigned variable, so the cast has to
    // precede the division.
    return static_cast<int64_t>(notBefore) / 1000;
  };
  // Two-digit years up to 49 belong to 20xx and from 50 to 19xx. The first of March shows that
  // 2000 has a leap day and 2100 has none. Seconds may be left out, and a time without a Z is
  // local, hence the 7200 taken off the last one.
  const std::pair<const char*, int64_t> cases[] = {
    {"700101000000Z", 0},
    {"000301000000Z", 951'868'800},
    {"491231235959Z", 2'524'607'999},
    {"500101000000Z", -631'152'000},
    {"2301011200Z", 1'672'574'400},
    {"21000301000000Z", 4'107'542'400},
    {"20230101120030", 1'672'574'430 - 7200},
  };
  for (const auto& [time, expected] : cases)
    EXPECT_EQ(seconds(time), expected) << time;
  // An odd number of digits, months 13 and 00, and letters among the digits are all refused.
  for (const char* time : {"230101120", "2313011200Z", "2300011200Z", "23010112x0Z", "2x230101120000Z"})
    EXPECT_THAT(ThrownBy([&] { seconds(time); }), AllOf(FailsWith(0x30002), RaisedAt("ConvertTime"))) << time;
}

TEST(HostNameCheck, MatchesDnsNamesAndTheRealCommonName)
{
  // A wildcard stands for exactly one label that is not empty: "*.b.e" takes a.b.e, but not b.e,
  // .b.e or x.a.b.e. It does not match addresses, even in odd spellings such as 127.1 or
  // 0x7f.0.0.1, though host.0.0.1 passes. The common name counts beside DNS names too, but not
  // when its text stands inside another attribute. A NUL in one name spoils the certificate for
  // its other names as well. Case is ignored for ASCII letters only.
  const struct
  {
    Subject Names;
    std::vector<std::string> DnsNames;
    const char16_t* Host;
    bool Matches;
  } cases[] = {
    {{}, {"x.e", "A.B.E"}, u"a.b.e", true},
    {{{"CN", "agent"}}, {"x.e"}, u"AGENT", true},
    {{{"CN", "h"}}, {}, u"h", true},
    {{}, {"*.0.0.1"}, u"127.0.0.1", false},
    {{}, {"*.1"}, u"127.1", false},
    {{}, {"*.2.3.4"}, u"::ffff:1.2.3.4", false},
    {{}, {"*.0.0.1"}, u"host.0.0.1", true},
    {{}, {"*."}, u"localhost.", false},
    {{}, {"*..e"}, u"a..e", false},
    {{}, {"*.b.e."}, u"a.b.e.", false},
    {{}, {"*.5"}, u"fe80::1%eth0.5", false},
    {{}, {"*.0.0.1"}, u"0x7f.0.0.1", false},
    {{}, {"*"}, u"a", false},
    {{{"CN", "\xC3\xA9.e"}}, {}, u"é.e", true},
    {{{"CN", "\xC3\xA9.e"}}, {}, u"É.e", false},
    {{}, {"*.b.e"}, u"a.b.e", true},
    {{}, {"*.b.e"}, u"b.e", false},
    {{}, {"*.b.e"}, u".b.e", false},
    {{}, {"*.b.e"}, u"x.a.b.e", false},
    {{}, {"*.host"}, u"host", false},
    {{}, {"a.e", "b.e\0.evil"s}, u"a.e", false},
    {{{"CN", "b.e\0.evil"s}}, {}, u"b.e", false},
    {{{"CN", "alpha"}, {"O", "A,B"}}, {}, u"alpha", true},
    {{{"O", "CN=alpha"}, {"CN", "beta"}}, {}, u"alpha", false},
    {{{"O", "CN=alpha"}, {"CN", "beta"}}, {}, u"beta", true},
    {{{"O", "x/CN=alpha"}}, {}, u"alpha", false},
    {{{"CN", "alpha,evil"}}, {}, u"alpha", false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    const auto certificate = ObjectOf(QuickIdentity({.Subject = c.Names, .DnsNames = c.DnsNames}));
    CertificateCheckInfo info{.HostName = c.Host, .Status = 3};
    EXPECT_EQ(CheckCertificateAgainstHostname().Check(certificate.get(), info), c.Matches);
    // A match leaves the status as it was, and a mismatch sets it to 4.
    EXPECT_EQ(info.Status, c.Matches ? 3u : 4u);
  }
}

TEST(HostNameCheck, MissingArgumentsAssertAndMatchNothing)
{
  CertificateCheckInfo info;
  // The host name is still empty here, and these DNS names are ones that an empty name might be
  // taken to match.
  EXPECT_FALSE(CheckCertificateAgainstHostname().Check(ObjectOf(QuickIdentity({.DnsNames = {"*.", ""}})).get(), info));
  info.HostName = u"agent";
  EXPECT_FALSE(CheckCertificateAgainstHostname().Check(nullptr, info));
  EXPECT_THAT(TakeAssertions(), ElementsAre(HasSubstr("Empty host name"), HasSubstr("No certificate")));
}

} // namespace
