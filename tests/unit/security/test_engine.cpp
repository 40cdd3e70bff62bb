/*
 * Tests the engine file check verifyORVMAVOFiles along its two paths, and the version parsing
 * behind it. When a signed hash file is staged, SignedHash cases alter the engine, the signature
 * or the key, run the check twice and expect the same result each time. They also expect the
 * embedded public key to be back in place and no per-version manifest or outfile.txt to be left.
 * When no signed hash is staged, ManifestPath cases write build-marker files whose names give
 * versions; these are tried in turn against embedded sha512 manifests, and the log messages are
 * checked in order. Further tests swap the held folder and call determineOrvmavoVersion directly.
 */
#include <QRegularExpression>

#include <functional>

#include "casename.h"
#include "securitytest.h"

using namespace sectest;
using orvtest::readBytes;
using orvtest::writeBytes;

namespace {
// Engine files relative to the staging folder. They are passed to sha512sum to plant a manifest
// that matches a tampered engine.
const QStringList ENGINE_FILES = {"gatherlogs.sh",          "x64/orvoncfg",          "x64/orvmavo_bin_x64",
                                  "x64/orvmavo_service_x64", "x64/orvmavo_drop_table_x64", "x64/liborvoncfg64.so",
                                  "x64/orvmavo_migration_x64"};

// The file of this name from the embedded trust material, used to check that the check put its own
// copy in place.
QByteArray embedded(const QString& name)
{
    return readBytes(TRUST + QLatin1Char('/') + name);
}

// Runs the signing script with sh and returns its exit code. The cases pass the staging folder as
// both the engine and the output, so the hash and signature are rewritten there.
int signEngine(const QString& key, const QString& engine, const QString& out)
{
    return run(QStringLiteral("sh"), {SIGN_ENGINE, key, engine, out});
}

// ---- signed hash file -----------------------------------------------------------------------

struct SignedCase {
    const char* name;
    std::function<void(const QString& dir)> change;
    int result;
    // An empty string skips the log check; this is used where the failure message is not pinned
    // down.
    const char* message;
};
// Test names come from the case name; print nothing else.
ORVTEST_PRINT_BY_NAME(SignedCase)

class SignedHash : public SecurityTest, public ::testing::WithParamInterface<SignedCase>
{
};

TEST_P(SignedHash, VerifiesTheSameTwice)
{
    const SignedCase& c = GetParam();
    const QString dir = folder(QStringLiteral("staging"));
    copyInto(MATERIAL + QStringLiteral("/engines/753"), dir);
    copyInto(MATERIAL + QStringLiteral("/signed-engine"), dir);
    // A build marker never counts while a hash file is there.
    writeBytes(dir + QStringLiteral("/orvmavo753_b1.txt"), "753\n");
    c.change(dir);

    // Run twice on the same folder: whatever the first run writes, such as the restored key, must
    // not change the second run's answer.
    EXPECT_EQ(security.verifyORVMAVOFiles(CSafeFolder(dir)), c.result);
    EXPECT_EQ(security.verifyORVMAVOFiles(CSafeFolder(dir)), c.result);
    if (*c.message) {
        EXPECT_TRUE(logged(QString::fromLatin1(c.message))) << log.text().toStdString();
    }
    // Even after SignedWithAnotherKeyPlanted copied another key here, the file is back to the
    // embedded key once the check has run.
    EXPECT_EQ(readBytes(dir + QStringLiteral("/ZIRM5.rsa")), embedded(QStringLiteral("ZIRM5.rsa")));
    // The marker for 753 is present, yet the signed path copies in no per-version manifest.
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/mavo753.sha512")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/outfile.txt")));
}

// HashWithTrailingBlanksResigned passes, so trailing blanks in the hash file are ignored.
// HashInUpperCaseResigned fails, because the computed digest is lower-case hex.
const SignedCase SIGNED_CASES[] = {
    {"Intact", [](const QString&) {}, 0, "Verification of mavo hash has succeeded"},
    {"EngineByteChanged", [](const QString& dir) { flipByte(dir + "/x64/orvoncfg", 3); }, 1,
     "hash strings did not match"},
    {"EngineFileMissing", [](const QString& dir) { QFile::remove(dir + "/x64/liborvoncfg64.so"); }, 1,
     "hash strings did not match"},
    {"SignatureByteFlipped", [](const QString& dir) { flipByte(dir + "/mavo_linux64.compsig", -1); }, 1, ""},
    {"SignedWithAnotherKeyPlanted",
     [](const QString& dir) {
         // Re-signed with another private key, with the matching public key planted under the
         // trusted key's name. The check still fails, and the embedded key is found in that place
         // afterwards.
         QFile::remove(dir + "/mavo_linux64.hash");
         ASSERT_EQ(signEngine(MATERIAL + "/other-key.pem", dir, dir), 0);
         QFile::copy(MATERIAL + "/other-public.rsa", dir + "/ZIRM5.rsa");
     },
     1, ""},
    {"HashWithTrailingBlanksResigned",
     [](const QString& dir) {
         writeBytes(dir + "/mavo_linux64.hash", readBytes(dir + "/mavo_linux64.hash") + "   \n  ");
         ASSERT_EQ(signEngine(MATERIAL + "/signing-key.pem", dir, dir), 0);
     },
     0, "Verification of mavo hash has succeeded"},
    {"HashInUpperCaseResigned",
     [](const QString& dir) {
         writeBytes(dir + "/mavo_linux64.hash", readBytes(dir + "/mavo_linux64.hash").toUpper());
         ASSERT_EQ(signEngine(MATERIAL + "/signing-key.pem", dir, dir), 0);
     },
     1, "hash strings did not match"},
};
INSTANTIATE_TEST_SUITE_P(Engine, SignedHash, ::testing::ValuesIn(SIGNED_CASES), orvtest::CaseName());

TEST_F(SecurityTest, SignedHashLeavesTheComputedDigestLine)
{
    const QString dir = folder(QStringLiteral("staging"));
    copyInto(MATERIAL + QStringLiteral("/engines/753"), dir);
    copyInto(MATERIAL + QStringLiteral("/signed-engine"), dir);
    ASSERT_EQ(security.verifyORVMAVOFiles(CSafeFolder(dir)), 0);
    // The computed digest, written in the form sha512sum uses for standard input: 128 lower-case
    // hex digits, two spaces, "-" and a newline. The intact staged hash file holds the same bytes.
    const QByteArray line = readBytes(dir + QStringLiteral("/zelt-mavo.hash"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{128}  -\\n$")).match(QString::fromLatin1(line)).hasMatch())
        << line.toStdString();
    EXPECT_EQ(line, readBytes(dir + QStringLiteral("/mavo_linux64.hash")));
}

// ---- per-version manifests ------------------------------------------------------------------

struct ManifestCase {
    const char* name;
    QStringList markers;
    bool tamperAndPlant;  // change an engine file and plant a manifest that lists the change
    int result;
    QStringList messages;  // in this order; "%1" is the staging folder
};
// Test names come from the case name; print nothing else.
ORVTEST_PRINT_BY_NAME(ManifestCase)

class ManifestPath : public SecurityTest, public ::testing::WithParamInterface<ManifestCase>
{
};

TEST_P(ManifestPath, TriesTheMarkersVersions)
{
    const ManifestCase& c = GetParam();
    const QString dir = folder(QStringLiteral("staging"));
    copyInto(MATERIAL + QStringLiteral("/engines/750"), dir);
    for (const QString& marker : c.markers)
        writeBytes(dir + QLatin1Char('/') + marker, "build\n");
    // Change the first byte of gatherlogs.sh, then write a manifest of the changed files' real
    // digests, so that only replacing it with the embedded mavo750.sha512 can catch the change.
    if (c.tamperAndPlant) {
        flipByte(dir + QStringLiteral("/gatherlogs.sh"), 0);
        QProcess sum;
        sum.setWorkingDirectory(dir);
        sum.start(QStringLiteral("sha512sum"), ENGINE_FILES);
        ASSERT_TRUE(sum.waitForFinished(orvtest::kCeilingMs));
        writeBytes(dir + QStringLiteral("/mavo750.sha512"), sum.readAllStandardOutput());
    }

    EXPECT_EQ(security.verifyORVMAVOFiles(CSafeFolder(dir)), c.result);
    // Starting at -1 makes the first message required to exist. Each later one must come from a
    // later log entry than the one before, which checks the order.
    int previous = -1;
    for (const QString& message : c.messages) {
        const int at = entryStarting(inFolder(message, dir));
        EXPECT_GT(at, previous) << message.toStdString() << "\n" << log.text().toStdString();
        previous = at;
    }
    EXPECT_EQ(security.verifyORVMAVOFiles(CSafeFolder(dir)), c.result);
    if (c.tamperAndPlant) {
        // The planted manifest is overwritten by the embedded one.
        EXPECT_EQ(readBytes(dir + QStringLiteral("/mavo750.sha512")), embedded(QStringLiteral("mavo750.sha512")));
    }
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/outfile.txt")));
}

const QString FAILED_740 = QStringLiteral("The SHA512 verification of version=[740] has failed. ORVMAVO not verified.");
const QString FAILED_750 = QStringLiteral("The SHA512 verification of version=[750] has failed. ORVMAVO not verified.");
const QString OUTPUT = QStringLiteral("The Output of the ORVMAVO verification command is [gatherlogs.sh: FAILED");
const QString PASSED_750 =
    QStringLiteral("The SHA512 verification of version=[750] has succeeded. Running verified ORVMAVO.");
const QString VERIFIED_750 = QStringLiteral("The verification of ORVMAVO Files for version=[750] has succeeded.");

// SecondVersionPasses tries 740, which fails, then 750, which passes. EmptyVersionThenNext logs
// the empty version and goes on to 750. VersionWithoutManifest fails because no embedded manifest
// for 760 exists to copy.
const ManifestCase MANIFEST_CASES[] = {
    {"SecondVersionPasses", {"orvmavo740_b12.txt", "orvmavo750_b3.txt"}, false, 0,
     {FAILED_740, OUTPUT, PASSED_750, VERIFIED_750}},
    {"EmptyVersionThenNext", {"orvmavo_b1.txt", "xorvmavo750_b1.txt"}, false, 0,
     {"The version string is empty. verification will fail.", PASSED_750}},
    {"UpperCaseMavoGivesNoVersion", {"ORVMAVO750_b1.txt"}, false, 1,
     {"The ORVMAVO version cannot be determined at stagingDirectory=[%1]. Staging will fail."}},
    {"NoMarker", {}, false, 1, {"The ORVMAVO version cannot be determined at stagingDirectory=[%1]. Staging will fail."}},
    {"VersionWithoutManifest", {"orvmavo760_b1.txt"}, false, 1,
     {"The SHA512 file=[mavo760.sha512] could not be copied",
      "The SHA512 file=[mavo760.sha512] could not be located in stagingDirectory=[%1]. verification will fail."}},
    {"PlantedManifestReplaced", {"orvmavo750_b1.txt"}, true, 1, {FAILED_750, OUTPUT}},
};
INSTANTIATE_TEST_SUITE_P(Engine, ManifestPath, ::testing::ValuesIn(MANIFEST_CASES), orvtest::CaseName());

// The check reads the folder it is handed open, never what its path names by the time it runs:
// a folder swapped in under the same name is not what is verified, either way round.
TEST_F(SecurityTest, TheOpenFolderIsVerifiedNotWhatItsPathNamesLater)
{
    struct Row {
        const char* name;
        bool heldTampered;  // the folder opened holds a changed engine file; the one swapped in does not
        int result;
    };
    const Row rows[] = {{"TamperedHeldGoodSwappedIn", true, 1}, {"GoodHeldTamperedSwappedIn", false, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString dir = folder(QString::fromLatin1(row.name));
        const QString other = dir + QStringLiteral(".other");
        // Both folders get the same engine and marker. The flip below then changes one file in
        // just one of them.
        for (const QString& engine : {dir, other}) {
            copyInto(MATERIAL + QStringLiteral("/engines/750"), engine);
            writeBytes(engine + QStringLiteral("/orvmavo750_b1.txt"), "build\n");
        }
        flipByte((row.heldTampered ? dir : other) + QStringLiteral("/x64/orvoncfg"), 0);
        // Opened before the renames. The result follows the content of this held folder whichever
        // way round the swap goes.
        const CSafeFolder held(dir);
        ASSERT_TRUE(QDir().rename(dir, dir + QStringLiteral(".moved")));
        ASSERT_TRUE(QDir().rename(other, dir));

        EXPECT_EQ(security.verifyORVMAVOFiles(held), row.result);
        // The manifest is copied into the held folder, now under .moved, and never into the folder
        // that took over its path.
        EXPECT_TRUE(QFile::exists(dir + QStringLiteral(".moved/mavo750.sha512")))
            << "the manifest went where it was read";
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/mavo750.sha512")));
    }
}

TEST_F(SecurityTest, VersionsFromBuildMarkerNames)
{
    struct Row {
        QStringList names;
        QStringList versions;
    };
    // Per the rows, the version is the text after the first "mavo" up to "_b".
    // "mavo751mavo2_b1.txt" gives 751, "xmavo_b_mavo9_b.txt" gives an empty version,
    // "ORVMAVO750_b1.txt" gives none because the match is case-sensitive, and "other.txt" adds
    // nothing.
    const Row rows[] = {
        {{"orvmavo750_b37.txt"}, {"750"}},
        {{"orvmavo_b1.txt"}, {""}},
        {{"ORVMAVO750_b1.txt"}, {}},
        {{"mavo751mavo2_b1.txt", "xmavo_b_mavo9_b.txt"}, {"751", ""}},
        {{"orvmavo742_b1_x.txt", "other.txt"}, {"742"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(security.determineOrvmavoVersion(row.names), row.versions) << row.names.join(' ').toStdString();
    // Across all the rows, exactly one log message says a name is not correctly formatted.
    EXPECT_TRUE(log.messages().filter("not correctly formatted").size() == 1) << log.text().toStdString();
}
}  // namespace
