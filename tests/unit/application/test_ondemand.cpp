// The on-demand run through the built agent: HELP and VERSION without the controller, the
// controller check before every other command, and ISSELFUPDATE after it.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>

#include "agentrunner.h"
#include "casename.h"
#include "testsupport.h"

namespace {

const QString kBanner = "ORV ZELT (C) Copyright the ORV Velta Tools developers. All rights reserved.";
const QString kVersionLine = "ORV Velta Tools version 1.6.5.0 \"4\"";
const QString kShortVersion = "1.6.5.0 \"4\"";
const QString kNoHelpFile = "Failed to read the ../doc/OnDemandHelp.txt content";
// Leading blanks, blank lines, a line of blanks, and a final line end (the output then ends with
// an empty line).
const QByteArray kHelpFixture = "  indented first line\n\nafter a blank line\n   \n    last line\n";
// Read once at static initialisation from the source tree, so the ShippedHelp row compares against
// the help text as checked in.
const QByteArray kShippedHelp = orvtest::readBytes(ORVZELT_SOURCE_DIR "/doc/OnDemandHelp.txt");

// Fixture replaces the agent's help file with kHelpFixture, Missing removes it, and Shipped leaves
// it alone.
enum class Help { Fixture, Shipped, Missing };

// One row: the command line, which help file the run sees, the exact standard output bytes and the
// exit code.
struct ReportCase {
    const char* name;
    QStringList arguments;
    Help help;
    QByteArray output;
    int exitCode;
};

ORVTEST_PRINT_BY_NAME(ReportCase)

class HelpAndVersion : public ::testing::TestWithParam<ReportCase>
{
protected:
    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    // No REST call may reach this fake, since help and version never touch the controller.
    orvtest::FakeRest& fake = agent.installFakeRest();
};

TEST_P(HelpAndVersion, PrintWithoutTheController)
{
    const ReportCase& row = GetParam();
    if (row.help == Help::Fixture)
        agent.setHelpFile(kHelpFixture);
    if (row.help == Help::Missing)
        agent.removeHelpFile();

    const orvtest::AgentRun run = agent.run(row.arguments);
    ASSERT_TRUE(run.finished) << run.err.constData();
    // Compared as raw bytes rather than through output(), so leading blanks, blank lines and the
    // final line end all count.
    EXPECT_EQ(run.out, row.output);
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_TRUE(fake.calls().isEmpty()) << "the REST tool ran";

    // Every line of its own is logged at INFO; no line of the help text is.
    const orvtest::LogFile log = agent.log();
    // A fixed line is looked up in the log only when the output holds it as a whole line; for
    // example, the banner is absent from the short-version rows and is not checked there.
    const QStringList printed = QString::fromUtf8(row.output).split('\n');
    for (const QString& line : {kBanner, kVersionLine, kShortVersion, kNoHelpFile}) {
        if (printed.contains(line)) {
            EXPECT_EQ(log.levelOf(line), "[INFO]") << line.toStdString();
        }
    }
    // The help text is only printed; neither the fixture's first line nor a "Usage: orvzelt" line
    // may appear in the log.
    EXPECT_FALSE(log.text().contains("indented first line"));
    EXPECT_FALSE(log.text().contains("Usage: orvzelt"));
}

// Help prints the banner, the help bytes and one more line end, so the fixture's trailing "\n"
// leaves an empty last line. A missing file gives the banner, kNoHelpFile and exit code 1. Short
// version prints the version alone.
const ReportCase kReports[] = {
    {"Help", {"/help"}, Help::Fixture, kBanner.toUtf8() + "\n" + kHelpFixture + "\n", 0},
    {"DashQuestionMark", {"-?"}, Help::Fixture, kBanner.toUtf8() + "\n" + kHelpFixture + "\n", 0},
    {"SlashQuestionMark", {"/?"}, Help::Fixture, kBanner.toUtf8() + "\n" + kHelpFixture + "\n", 0},
    {"HelpInCapitalsSilent", {"/HELP", "--silent"}, Help::Fixture, kBanner.toUtf8() + "\n" + kHelpFixture + "\n", 0},
    {"ShippedHelp", {"/help"}, Help::Shipped, kBanner.toUtf8() + "\n" + kShippedHelp + "\n", 0},
    {"HelpWithoutItsFile", {"/help"}, Help::Missing, (kBanner + "\n" + kNoHelpFile + "\n").toUtf8(), 1},
    {"QuestionMarkWithoutTheFile", {"-?"}, Help::Missing, (kBanner + "\n" + kNoHelpFile + "\n").toUtf8(), 1},
    {"Version", {"/version"}, Help::Shipped, (kBanner + "\n" + kVersionLine + "\n").toUtf8(), 0},
    {"VersionShort", {"-version", "short"}, Help::Shipped, (kShortVersion + "\n").toUtf8(), 0},
    {"VersionInCapitalsShort", {"/VERSION", "Short"}, Help::Shipped, (kShortVersion + "\n").toUtf8(), 0},
};
INSTANTIATE_TEST_SUITE_P(Agent, HelpAndVersion, ::testing::ValuesIn(kReports), orvtest::CaseName());

// The controller check before a command, failing.
enum class Controller { OldFirmware, QuorvelLock, Unreadable };

struct CheckCase {
    const char* name;
    QStringList arguments;
    Controller controller;
    bool driver;     // the channel driver among the loaded modules
    bool offline;    // CINDRA=1
    QString output;
    int exitCode;
};

ORVTEST_PRINT_BY_NAME(CheckCase)

class ControllerCheck : public ::testing::TestWithParam<CheckCase>
{
protected:
    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    orvtest::FakeRest& fake = agent.installFakeRest();
};

TEST_P(ControllerCheck, AFailedCheckEndsTheRunWithItsCode)
{
    const CheckCase& row = GetParam();
    // A VersionString naming v2.29, one step below the v2.30 that kTooOld asks for.
    if (row.controller == Controller::OldFirmware) {
        QJsonObject manager = fake.resource("/rest/v1/Managers/1").toObject();
        manager["Firmware"] = QJsonObject{{"Current", QJsonObject{{"VersionString", "Zirm 4 v2.29 Jan 01 2020"}}}};
        fake.setResource("/rest/v1/Managers/1", manager);
    }
    if (row.controller == Controller::QuorvelLock)
        fake.setSwitch("qvl_lock", true);
    if (row.controller == Controller::Unreadable)
        fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", "/rest/v1/Managers"}, {"status", 404}});
    if (row.driver)
        agent.setEnv("FAKE_LSMOD", "orvzirm 16384 0");
    if (row.offline)
        agent.setEnv("CINDRA", "1");
    // Seeds the link cache so that its removal can be checked below; only the too-old case deletes
    // it.
    orvtest::writeBytes(agent.linkCacheFile(), R"({"orvzeltNSRef":"/rest/v1/Providers/2/orvzelt"})");

    const orvtest::AgentRun run = agent.run(row.arguments);
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.output(), row.output);
    EXPECT_EQ(run.exitCode, row.exitCode);
    // The error is the last non-empty line, so a status notice printed before it does not count.
    EXPECT_EQ(agent.log().levelOf(row.output.split('\n', Qt::SkipEmptyParts).last()), "[ERROR]");
    // lsmod runs only when the version is unreadable; there, the driver's presence picks
    // kUnreadable or kNoDriver.
    EXPECT_EQ(agent.hostToolCalls().contains("lsmod"), row.controller == Controller::Unreadable);
    // Too old: the link cache goes, so the next check reads the version from the controller.
    EXPECT_EQ(QFile::exists(agent.linkCacheFile()), row.controller != Controller::OldFirmware);
}

const QString kTooOld = "Current Zirm version is less than v2.30. Upgrade Zirm firmware to v2.30 or higher";
const QString kLocked = "Quorvel lock is on. ORV ZELT cannot function when Quorvel lock is on";
const QString kUnreadable = "Unable to read Zirm version details. Ensure that Zirm version is v2.30 or higher and ORV "
                            "RESTful Interface Tool version 1.3 or higher is installed";
const QString kNoDriver =
    "Zirm Channel Interface Driver is not installed; ORV ZELT cannot function with out Zirm Channel Interface Driver";
const QString kWhile = "This operation may take a while\n";

// Exit codes are 24 for too old, 25 for locked and 1 for unreadable. /status prints kWhile before
// the check, but not with CINDRA=1 and the serversettings argument.
const CheckCase kChecks[] = {
    {"FirmwareTooOld", {"/stage"}, Controller::OldFirmware, false, false, kTooOld + "\n", 24},
    {"QuorvelLock", {"/verify"}, Controller::QuorvelLock, false, false, kLocked + "\n", 25},
    {"UnreadableWithTheDriver", {"/isselfupdate"}, Controller::Unreadable, true, false, kUnreadable + "\n", 1},
    {"UnreadableWithoutTheDriver", {"/deployfinish"}, Controller::Unreadable, false, false, kNoDriver + "\n", 1},
    {"StatusNoticeComesFirst", {"/status"}, Controller::QuorvelLock, false, false, kWhile + kLocked + "\n", 25},
    {"NoNoticeOffline", {"/status", "serversettings"}, Controller::QuorvelLock, false, true, kLocked + "\n", 25},
};
INSTANTIATE_TEST_SUITE_P(Agent, ControllerCheck, ::testing::ValuesIn(kChecks), orvtest::CaseName());

// ISSELFUPDATE after a passed check: the word, always exit code 1.
struct SelfUpdateCase {
    const char* name;
    QJsonValue value;
    QString output;
};

ORVTEST_PRINT_BY_NAME(SelfUpdateCase)

class IsSelfUpdate : public ::testing::TestWithParam<SelfUpdateCase>
{
protected:
    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    orvtest::FakeRest& fake = agent.installFakeRest();
};

TEST_P(IsSelfUpdate, AnswersByTheWordAfterOneControllerCheck)
{
    const SelfUpdateCase& row = GetParam();
    const QString agentPage = "/rest/v1/Providers/2/orvzelt";
    // The row's value replaces IsSelfUpdate on the agent's provider page, so a non-boolean can be
    // served.
    QJsonObject page = fake.resource(agentPage).toObject();
    page["IsSelfUpdate"] = row.value;
    fake.setResource(agentPage, page);

    const orvtest::AgentRun run = agent.run({"-isselfupdate"});
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.output(), row.output);
    // Exit code 1 for every answer, "yes" included.
    EXPECT_EQ(run.exitCode, 1);
    int managerReads = 0;
    for (const QJsonObject& call : fake.calls("rawget"))
        managerReads += call.value("path").toString() == "/rest/v1/Managers";
    // The controller check reads the managers collection exactly once, and the answer adds no
    // second read.
    EXPECT_EQ(managerReads, 1);
}

// A string where a boolean belongs ends in the type mismatch message, not in "yes".
const SelfUpdateCase kSelfUpdates[] = {
    {"InProgress", true, "yes\n"},
    {"NotInProgress", false, "no\n"},
    {"TextInsteadOfABoolean", "yes", "Application error: Type mismatch when reading field IsSelfUpdate from Zirm\n"},
};
INSTANTIATE_TEST_SUITE_P(Agent, IsSelfUpdate, ::testing::ValuesIn(kSelfUpdates), orvtest::CaseName());

}  // namespace
