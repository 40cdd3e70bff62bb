// The adapter object, the bundle checks of an image folder and the staged engine's version.

#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

#include "casename.h"
#include "engineadaptertest.h"
#include "fakeengine.h"

namespace {

const QString kNoBundle = QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid BRIX");

class AdapterChecks : public EngineAdapterTest
{
};

// A fresh adapter holds no engine version, no intents to install or failed dependencies, and both
// flags are false; it also reports the engine as not running, with an INFO line.
TEST_F(AdapterChecks, NewAdapterHoldsNothingAndNamesTheEngineFolders)
{
    auto adapter = makeAdapter();
    EXPECT_TRUE(CORVMAVOAdapterTestPeer::engineVersion(*adapter).isEmpty());
    EXPECT_TRUE(CORVMAVOAdapterTestPeer::needsInstall(*adapter).isEmpty());
    EXPECT_TRUE(CORVMAVOAdapterTestPeer::failedDependencies(*adapter).isEmpty());
    EXPECT_FALSE(CORVMAVOAdapterTestPeer::hasFailedDependencies(*adapter));
    EXPECT_FALSE(CORVMAVOAdapterTestPeer::hasOmittedComponents(*adapter));

    // Both values of the flag give the same folder, "/tmp/ORVMAVO/" under the test root.
    for (bool flag : {false, true}) {
        QString dir;
        EXPECT_TRUE(adapter->getOrvmavoDirPath(flag, dir));
        EXPECT_EQ(dir, root.file(QStringLiteral("/tmp/ORVMAVO/")));
    }
    EXPECT_EQ(CORVMAVOAdapter::getDefaultDirectoryFilePath(), root.file(QStringLiteral("/var/orv/log/localhost")));

    EXPECT_FALSE(adapter->isORVMAVORunning());
    EXPECT_EQ(log.levelOf(QStringLiteral("In CORVMAVOAdapter::isORVMAVORunning():\n")), QStringLiteral("[INFO]"));
}

TEST_F(AdapterChecks, BundleDescriptionIsFoundIgnoringCase)
{
    const QString image = root.file(QStringLiteral("/media/image"));
    QDir().mkpath(image);
    // The test expects "BP0001.XML" out of these four names: the name matches in any case, and
    // neither the hidden ".bp0000.xml" nor "bundle.xml" is taken.
    for (const char* name : {"bp0002.xml", "BP0001.XML", ".bp0000.xml", "bundle.xml"})
        orvtest::writeBytes(image + QLatin1Char('/') + QLatin1String(name), "<bundle/>");
    auto adapter = makeAdapter();

    // The "unchanged" value shows that a failed lookup leaves the out argument as it was.
    QString path = QStringLiteral("unchanged");
    ASSERT_TRUE(adapter->getBPXMLFile(image, path));
    EXPECT_EQ(path, image + QStringLiteral("/BP0001.XML"));
    // isBRIXValid reads the other way round: false when a bundle description is found, and true,
    // with the kNoBundle line at ERROR, when none is.
    EXPECT_FALSE(adapter->isBRIXValid(image)) << "a bundle is not 'invalid'";
    EXPECT_FALSE(log.contains(kNoBundle));

    path = QStringLiteral("unchanged");
    EXPECT_FALSE(adapter->getBPXMLFile(root.file(QStringLiteral("/media/missing")), path));
    EXPECT_EQ(path, QStringLiteral("unchanged"));
    // The staging folder holds no bundle description, so it counts as not a bundle.
    EXPECT_TRUE(adapter->isBRIXValid(staging())) << "true means: not a bundle";
    EXPECT_EQ(log.levelOf(kNoBundle), QStringLiteral("[ERROR]"));
}

TEST_F(AdapterChecks, BundleVersionComesFromTheVersionElement)
{
    struct Row {
        const char* name;
        const char* description;   // null: no bundle description at all
        int result;
        const char* version;       // the out argument afterwards
        const char* logLine;       // "@FILE" stands for the description's path
        const char* level;
    };
    // A found version joins value and revision with a space, as in "2015.10.0 B". A missing or
    // empty revision gives the value alone. No version element, or two, return 1 with an INFO
    // line. Unreadable XML returns 1 at ERROR. A missing file logs kNoBundle at ERROR. Every
    // failing row leaves the out argument as it was.
    const Row rows[] = {
        {"revision", R"(<bundle><version value="2015.10.0" revision="B"/></bundle>)", 0, "2015.10.0 B", "", ""},
        {"no revision", R"(<bundle><version value="2015.10.0"/></bundle>)", 0, "2015.10.0", "", ""},
        {"empty revision", R"(<bundle><version value="2015.10.0" revision=""/></bundle>)", 0, "2015.10.0", "", ""},
        {"no version element", R"(<bundle><name value="x"/></bundle>)", 1, "kept",
         "version field is empty in xml file @FILE", "[INFO]"},
        {"two version elements", R"(<bundle><version value="1"/><version value="2"/></bundle>)", 1, "kept",
         "version field is empty in xml file @FILE", "[INFO]"},
        {"not XML", "<bundle><version value=", 1, "kept", "Failed to read the contents of file @FILE", "[ERROR]"},
        {"no description", nullptr, 1, "kept", "", "[ERROR]"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own source folder, so a description written for an earlier row is
        // never found.
        const QString source = root.file(QStringLiteral("/media/source%1").arg(++n));
        QDir().mkpath(source);
        const QString file = source + QStringLiteral("/bp0001.xml");
        if (row.description)
            orvtest::writeBytes(file, row.description);
        // The source argument points the adapter at that folder for the description instead of the
        // staging directory.
        auto adapter = makeAdapter(false, source);
        QString version = QStringLiteral("kept");
        EXPECT_EQ(adapter->readBRIXVersion(version), row.result);
        EXPECT_EQ(version, QString::fromUtf8(row.version));
        const QString line = row.description ? QString::fromUtf8(row.logLine).replace(QStringLiteral("@FILE"), file)
                                             : kNoBundle;
        // Rows with an empty level check no log line at all.
        if (*row.level) {
            EXPECT_EQ(log.levelOf(line), QString::fromUtf8(row.level)) << line.toStdString();
        }
    }
}

// ---- engine version through the fake engine's "-v" answer -------------------------------------

struct VersionCase {
    const char* name;
    QString answer;
    int exitCode;
    RetCode result;
    const char* engineVersion;
};

ORVTEST_PRINT_BY_NAME(VersionCase)

class EngineVersion : public EngineAdapterTest, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(EngineVersion, IsReadFromTheEnginesAnswer)
{
    const VersionCase& c = GetParam();
    // The fake engine is staged before verifiedAdapter runs, so the verification covers its files.
    orvtest::FakeEngine engine(root, staging());
    engine.set("version", "output", c.answer);
    engine.set("version", "exit", c.exitCode);
    auto adapter = verifiedAdapter();

    EXPECT_EQ(adapter->checkORVMAVOVersion(), c.result);
    EXPECT_EQ(CORVMAVOAdapterTestPeer::engineVersion(*adapter), QString::fromUtf8(c.engineVersion));

    const QList<QJsonObject> calls = engine.calls();
    ASSERT_EQ(calls.size(), 1);
    // Exactly one run is expected, with "-v" as its only argument, started in the engine's own
    // folder.
    EXPECT_EQ(calls[0]["argv"].toArray(), QJsonArray{"-v"});
    EXPECT_EQ(calls[0]["cwd"].toString(), engine.engineFolder());
    EXPECT_TRUE(engine.unexpectedCalls().isEmpty());
}

// An answer with a NUL in it ends at that character, so the "8.0 more" after it is never read.
const QChar kNul(0);

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineVersion,
    ::testing::Values(
        VersionCase{"Release", "ORV Velta Manager 7.4.0.44", 0, OK, "7.4"},
        VersionCase{"LowerCaseName", "orv velta manager 7.5.1", 0, OK, "7.5"},
        VersionCase{"TooOld", "ORV Velta Manager 7.3.2", 0, ORVMAVOVersionMismatch, "7.3"},
        VersionCase{"BareMajorAbove", "ORV Velta Manager 8", 0, OK, ""},
        VersionCase{"TwoDigitMinor", "ORV Velta Manager 7.10", 0, OK, "7.10"},
        VersionCase{"BareMajorSeven", "ORV Velta Manager 7", 0, ORVMAVOVersionMismatch, ""},
        VersionCase{"BuildWordAfterMinor", "ORV Velta Manager 7.4 build 12", 0, ORVMAVOVersionMismatch, "7.4 build 12"},
        VersionCase{"NulEndsTheAnswer", QStringLiteral("ORV Velta Manager 7.5.1") + kNul + QStringLiteral("8.0 more"), 0,
                    OK, "7.5"},
        VersionCase{"BannerBeforeName", "Engine starting\nORV Velta Manager 7.6.2", 0, OK, "7.6"},
        VersionCase{"ExitCodeNotLookedAt", "ORV Velta Manager 7.4.0.44", 3, OK, "7.4"}),
    orvtest::CaseName());

TEST_F(AdapterChecks, EngineThatCannotRunGives41)
{
    // No engine is staged yet, so the run fails and no version is stored.
    auto missing = verifiedAdapter();
    EXPECT_EQ(missing->checkORVMAVOVersion(), ORVMAVOExecutionError);
    EXPECT_TRUE(CORVMAVOAdapterTestPeer::engineVersion(*missing).isEmpty());

    orvtest::FakeEngine engine(root, staging());
    // Leaving only owner read and write removes the execute bit, so the program cannot run, and
    // the fake records no call.
    QFile::setPermissions(engine.programPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    auto notExecutable = verifiedAdapter();
    EXPECT_EQ(notExecutable->checkORVMAVOVersion(), ORVMAVOExecutionError);
    EXPECT_TRUE(CORVMAVOAdapterTestPeer::engineVersion(*notExecutable).isEmpty());
    EXPECT_TRUE(engine.calls().isEmpty());
}

// An engine that is there and would answer, but that no verification passed: nothing runs.
TEST_F(AdapterChecks, AnEngineNotVerifiedIsNotRun)
{
    orvtest::FakeEngine engine(root, staging());
    // makeAdapter takes no verification, so an engine that is present is still refused and an
    // ERROR line names the folder.
    auto adapter = makeAdapter();
    EXPECT_EQ(adapter->checkORVMAVOVersion(), ORVMAVOExecutionError);
    EXPECT_TRUE(engine.calls().isEmpty());
    EXPECT_EQ(
        log.levelOf(
            QStringLiteral("The engine of the staging directory %1 is not run: it was not verified\n").arg(staging())),
        QStringLiteral("[ERROR]"));
}

TEST_F(AdapterChecks, VersionIsLoggedAndAppendedOnEveryCall)
{
    orvtest::FakeEngine engine(root, staging());
    auto adapter = verifiedAdapter();
    ASSERT_EQ(adapter->checkORVMAVOVersion(), OK);
    EXPECT_EQ(log.levelOf(QStringLiteral("ORV MAVO version : 7.4.0.44")), QStringLiteral("[INFO]"));
    // The second call appends its "7.4" to the version held from the first, giving "7.47.4": the
    // field is not cleared between calls.
    adapter->checkORVMAVOVersion();
    EXPECT_EQ(CORVMAVOAdapterTestPeer::engineVersion(*adapter), QStringLiteral("7.47.4")) << "once per adapter";
}

}  // namespace
