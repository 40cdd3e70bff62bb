// The passwords the mask holds: learned only from the addresses the agent uses, only the password
// (never a user name), looked for in every form a tool, a page or the log writes it in, and never
// as a bare word of the agent's own.

#include <gtest/gtest.h>

#include <QStringList>

#include "casename.h"
#include "deploystatus.h"
#include "logmask.h"

namespace {

// The address most rows hold: user "ops", password `Quoted pa55"w/rd#9` (percent-encoded there).
const char kQuoted[] = "http://ops:Quoted%20pa55%22w%2Frd%239@10.0.0.5/b.iso";
// User "updates", password "Seeded#pa55?w/rd", whose base64 holds a "/".
const char kSeeded[] = "http://updates:Seeded%23pa55%3Fw%2Frd@10.0.0.5/b.iso";

struct HeldCase {
    const char* name;
    std::initializer_list<const char*> held;  // addresses handed to rememberAddressCredentials
    const char* line;
    const char* shown;  // the line as maskUrlPasswords shows it
};

ORVTEST_PRINT_BY_NAME(HeldCase)

// clang-format off
const HeldCase kHeldCases[] = {
    // The password as it is, JSON-escaped, with "\u" escapes, inside a JSON member.
    {"AsItIs", {kQuoted}, "login Quoted pa55\"w/rd#9 refused", "login **** refused"},
    {"InAJsonMember", {kQuoted}, "{\"detail\": \"Quoted pa55\\\"w\\/rd#9\", \"user\": \"ops\"}",
     "{\"detail\": \"****\", \"user\": \"ops\"}"},
    {"JsonUnicodeEscapes", {kQuoted}, "\"Quoted\\u0020pa55\\u0022w\\u002Frd\\u00239\"", "\"****\""},
    // Percent-encoded: any of its characters, either case of hex digits, a blank as "+".
    {"PercentEncodedWhole", {kQuoted}, "pass=%51%75%6F%74%65%64%20%70%61%35%35%22%77%2F%72%64%23%39&x=1",
     "pass=****&x=1"},
    {"PercentEncodedInPart", {kQuoted}, "pass=Quoted%20pa55\"w/rd%239&x=1", "pass=****&x=1"},
    {"PercentEncodedLowerHexAndPlus", {kQuoted}, "pass=Qu%6fted+pa55%22w%2frd#9 done", "pass=**** done"},
    // HTML character references: decimal, hexadecimal (either "x", leading zeros), named.
    {"HtmlReferences", {kQuoted}, "<p>Quoted&#32;pa55&quot;w&#x2F;rd&num;9</p>", "<p>****</p>"},
    {"HtmlReferencesOtherwise", {kQuoted}, "<p>&#81;uoted pa55&#X22;w&sol;rd&#0035;9</p>", "<p>****</p>"},
    {"HtmlAndPercentMixed", {kQuoted}, "Quoted%20pa55&#34;w/rd&#x23;9", "****"},
    // The password's own letters keep their case; so does a reference's name.
    {"OtherLetterCaseIsAnotherText", {kQuoted}, "quoted pa55\"w/rd#9 and Quoted pa55&Quot;w/rd&NUM;9",
     "quoted pa55\"w/rd#9 and Quoted pa55&Quot;w/rd&NUM;9"},
    {"AnUnfinishedReferenceIsNoCharacter", {kQuoted}, "Quoted pa55&#34w/rd#9", "Quoted pa55&#34w/rd#9"},
    // The Basic authorization form: base64 of "user:password" and of the password alone, whole tokens.
    {"BasicOfUserAndPassword", {kQuoted}, "Authorization: Basic b3BzOlF1b3RlZCBwYTU1IncvcmQjOQ==",
     "Authorization: Basic ****"},
    {"BasicInAJsonMember", {kQuoted}, "{\"auth\": \"Basic b3BzOlF1b3RlZCBwYTU1IncvcmQjOQ==\", \"n\": 1}",
     "{\"auth\": \"Basic ****\", \"n\": 1}"},
    {"BasicWithoutPadding", {kQuoted}, "auth=b3BzOlF1b3RlZCBwYTU1IncvcmQjOQ&x", "auth=****&x"},
    {"BasicOfThePasswordAlone", {kQuoted}, "token UXVvdGVkIHBhNTUidy9yZCM5.", "token ****."},
    {"BasicWithAJsonSlash", {kSeeded}, "{\"a\":\"U2VlZGVkI3BhNTU\\/dy9yZA==\",\"b\":\"dXBkYXRlczpTZWVkZWQjcGE1NT93L3Jk\"}",
     "{\"a\":\"****\",\"b\":\"****\"}"},
    {"BasicPercentEncoded", {kSeeded}, "auth=U2VlZGVkI3BhNTU%2Fdy9yZA%3D%3D&x", "auth=****&x"},
    {"BasicInsideALongerTokenStays", {kQuoted}, "blob=QUJDb3BzOlF1b3RlZCBwYTU1IncvcmQjOQ== 9UXVvdGVkIHBhNTUidy9yZCM5",
     "blob=QUJDb3BzOlF1b3RlZCBwYTU1IncvcmQjOQ== 9UXVvdGVkIHBhNTUidy9yZCM5"},
    // Only the password is held: a user name alone is no secret.
    {"AUserNameAloneIsNoSecret", {"http://admin@10.0.0.5/x.iso"}, "Administrator admin ADMIN YWRtaW4=",
     "Administrator admin ADMIN YWRtaW4="},
    {"TheUserBesideAPasswordIsShown", {kQuoted}, "user ops, Ops, b3Bz", "user ops, Ops, b3Bz"},
    {"AMemberShapedLikeAnAddress", {"x://failed@host"}, "Deploy:StageFailed, failed, FAILED",
     "Deploy:StageFailed, failed, FAILED"},
    // A password that is one of the agent's own words stays shown as a bare word, in any case, and
    // is hidden inside an address or an authorization form.
    {"AStateWord", {"http://ops:Pending@10.0.0.5/x.iso"},
     "Deploy:Pending pending P%65nding http://ops:Pending@10.0.0.5/x.iso Basic b3BzOlBlbmRpbmc= UGVuZGluZw==",
     "Deploy:Pending pending P%65nding http://****@10.0.0.5/x.iso Basic **** ****"},
    {"AMessageId", {"http://ops:Success@10.0.0.5/x.iso"}, "MessageID Success, Basic b3BzOlN1Y2Nlc3M=",
     "MessageID Success, Basic ****"},
    // A short password: its Basic forms only (and the address rule).
    {"AShortPassword", {"ftp://ops:pw@host/b.iso"}, "pw: Basic b3BzOnB3 cHc= ftp://ops:pw@host/b.iso",
     "pw: Basic **** **** ftp://****@host/b.iso"},
    // A password typed raw is held as it is and decoded; one beyond the first plane in ASCII-only JSON.
    {"ARawPercentIsHeldAsItIs", {"ops:50%41off@host"}, "50%41off 50Aoff 50%2541off", "**** **** ****"},
    {"BeyondTheFirstPlane", {"http://ops:P%C3%A4ss%F0%9F%94%91@h/"}, "{\"p\":\"P\\u00e4ss\\uD83D\\udd11\"} P&auml;ss&#x1F511;",
     "{\"p\":\"****\"} ****"},
    // A character written in ways of different lengths: whichever way goes on, the longest is hidden.
    {"AShorterWayThatGoesOn", {"http://ops:%26amp%3Bxy@h/"}, "a &amp;xy b &amp;amp;xy c &#38;amp;xy",
     "a **** b **** c ****"},
    {"PercentSignsEncodedOrNot", {"http://ops:%25%25%25%25@h/"}, "a %25%25%25%25 b %%%% c %25%%25% d",
     "a **** b **** c **** d"},
};
// clang-format on

class HeldPasswords : public ::testing::TestWithParam<HeldCase>
{
};

TEST_P(HeldPasswords, EveryFormOfAHeldPasswordIsHiddenAndNothingElse)
{
    const HeldCase& row = GetParam();
    forgetKnownCredentials();
    for (const char* address : row.held)
        rememberAddressCredentials(QString::fromUtf8(address));
    EXPECT_EQ(maskUrlPasswords(QString::fromUtf8(row.line)).toStdString(), row.shown);
    forgetKnownCredentials();
    EXPECT_EQ(maskKnownCredentials(QString::fromUtf8(row.line)).toStdString(), row.line);
}

INSTANTIATE_TEST_SUITE_P(Table, HeldPasswords, ::testing::ValuesIn(kHeldCases), orvtest::CaseName());

// What is held comes from an address's bounds, a command line's words among them: its password,
// never its user name, nothing of a path or of an address without a password.
TEST(HeldPasswordSources, OnlyAPasswordOfAnAddressIsHeld)
{
    forgetKnownCredentials();
    rememberCommandWordCredentials(QStringLiteral("BASELINEURI=http://svcuser:Secret#1@10.0.0.5/img.iso"));
    rememberCommandWordCredentials(QStringLiteral("BASELINEURI=http://admin@10.0.0.5/img.iso"));
    rememberCommandWordCredentials(QStringLiteral("STAGINGDIRECTORY=/srv/stage:pass@2"));
    rememberAddressCredentials(QStringLiteral("http://user:@10.0.0.5/img.iso"));
    rememberAddressCredentials(QStringLiteral("None"));
    EXPECT_EQ(maskKnownCredentials(QStringLiteral("Secret#1 svcuser Administrator pass@2 user Secret%231")),
              QStringLiteral("**** svcuser Administrator pass@2 user ****"));
    forgetKnownCredentials();
}

// Every request state, as its table spells it, is a word of the agent's own: a password equal to
// one never hides it (the table hands its words over as the process starts).
TEST(HeldPasswordSources, APasswordThatIsAStateLeavesTheStateShown)
{
    for (const DeployStatus status :
         {DeployStatus::Idle, DeployStatus::InstalledPendingReboot, DeployStatus::ActivateFailed}) {
        const QString state = deployStatusText(status);
        forgetKnownCredentials();
        rememberAddressCredentials(QStringLiteral("http://ops:%1@10.0.0.5/x.iso").arg(state));
        EXPECT_EQ(maskUrlPasswords(QStringLiteral("Deploy:") + state), QStringLiteral("Deploy:") + state);
    }
    forgetKnownCredentials();
}

}  // namespace
