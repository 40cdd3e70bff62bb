/*
 * Tests component verification driven by a table of cases. Each ComponentCase names files from the
 * test material to copy into a fresh folder, some renamed or with bytes appended. verifyComponents
 * then runs on that folder, held open as a CSafeFolder, and the test compares the result, the log
 * entries, the number of installed keys and what is left in the folder. Three further tests swap
 * the folder after it is opened, block the unsigned manifest's place with a directory, and plant a
 * manifest that vouches for a tampered file.
 */
#include "casename.h"
#include "securitytest.h"

using namespace sectest;
using orvtest::readBytes;
using orvtest::writeBytes;

namespace {
// Paths below MATERIAL. stage() names each copy by the last part of its path unless the case gives
// another name, so these sub-folders never appear in the staged folder.
const QString COMPANY = QStringLiteral("rpms/orvpkg-company-1.0-1.noarch.rpm");
const QString ENTERPRISE = QStringLiteral("rpms/orvpkg-enterprise-1.0-1.noarch.rpm");
const QString FOREIGN = QStringLiteral("rpms/orvpkg-foreign-1.0-1.noarch.rpm");
const QString UNSIGNED = QStringLiteral("rpms/orvpkg-unsigned-1.0-1.noarch.rpm");
const QString POSING = QStringLiteral("rpms/orvpkg-posing-1.0-1.noarch.rpm");
const QString BIOS = QStringLiteral("components/orvfw-bios-2.10.zvexe");
// Its name is the tail of BIOS's name. TamperedTailNameBesideGoodOne stages both files and expects
// only this tampered one to be reported as not verified.
const QString BIOS_TAIL = QStringLiteral("components/bios-2.10.zvexe");
const QString NIC_ALTERNATE = QStringLiteral("components/alternate/orvfw-nic-1.0.0.zvexe");
const QString CTL = QStringLiteral("components/orvfw-ctl-3.1.zvexe");
const QString NET = QStringLiteral("components/orvdrv-net-1.2.3-1.el8.x86_64.rpm");
const QString DOC = QStringLiteral("components/orvutil-doc-1.0-1.noarch.rpm");

// One file to copy into the folder under test. Built from a path alone, it keeps the source's name
// and content.
struct Staged {
    Staged(QString source, QString name = QString(), bool changed = false)
        : from(source), as(name), tampered(changed)
    {
    }
    QString from;   // below the test material
    QString as;     // staged name; empty: the same name
    bool tampered;  // a byte added
};

struct ComponentCase {
    const char* name;
    QList<Staged> files;
    bool foreignKeyInstalled;  // the foreign signer's key imported before the check
    int result;
    // Each message is a prefix: Verify passes when some log entry starts with it, so a message may
    // stop before the varying tail of the logged line, as FOREIGN_SUMMARY does.
    QStringList messages;      // "%1" is the component folder
    // Verify adds one when foreignKeyInstalled is set, so ForeignSignerWithItsKeyInstalled, with 2
    // here, expects 3 keys.
    int keysAfter;             // key packages in the database after the check
    QString folderName = QStringLiteral("swpackages");
};
// Test names come from the case name; print nothing else.
ORVTEST_PRINT_BY_NAME(ComponentCase)

class Components : public SecurityTest, public ::testing::WithParamInterface<ComponentCase>
{
protected:
    // ASSERT_FALSE inside this void helper returns only from stage(). A missing or empty source is
    // recorded as a failure, but Verify still goes on to run the check.
    void stage(const QString& dir, const Staged& file)
    {
        const QString name = file.as.isEmpty() ? QFileInfo(file.from).fileName() : file.as;
        QByteArray content = readBytes(MATERIAL + QLatin1Char('/') + file.from);
        ASSERT_FALSE(content.isEmpty()) << file.from.toStdString();
        // Appending bytes changes the file's digest, and for a package also its signed content,
        // while its name stays as listed.
        if (file.tampered)
            content += "tampered";
        writeBytes(dir + QLatin1Char('/') + name, content);
    }
    // Path of the first .pub file in the foreign signer's folder. With none there, value(0) gives
    // an empty name and the folder's own path is returned.
    QString foreignKey() const
    {
        const QDir keys(MATERIAL + QStringLiteral("/gpg/foreign"));
        return keys.absoluteFilePath(keys.entryList({QStringLiteral("*.pub")}).value(0));
    }
};

TEST_P(Components, Verify)
{
    const ComponentCase& c = GetParam();
    const QString dir = folder(c.folderName);
    for (const Staged& file : c.files)
        stage(dir, file);
    // The key is imported after staging and before the check, so the final count holds it as one
    // extra.
    if (c.foreignKeyInstalled)
        importKey(foreignKey());

    EXPECT_EQ(security.verifyComponents(CSafeFolder(dir)), c.result);
    for (const QString& message : c.messages)
        EXPECT_GE(entryStarting(inFolder(message, dir)), 0) << inFolder(message, dir).toStdString() << "\n" << log.text().toStdString();
    EXPECT_EQ(installedKeys().size(), c.keysAfter + (c.foreignKeyInstalled ? 1 : 0));
    // In every case, passing or failing, the folder ends up holding the unsigned-components
    // manifest byte for byte as embedded in TRUST.
    EXPECT_EQ(readBytes(dir + QStringLiteral("/brixUnsignedComponents.sha512")),
              readBytes(TRUST + QStringLiteral("/brixUnsignedComponents.sha512")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/outfile.txt")));
}

const QString ALL_LISTED = QStringLiteral("The verification of the entire component list has succeeded.");
const QString ZVEXES_FAILED = QStringLiteral("SHA512SUM verification of ZVEXEs has failed.");
const QString RPMS_FAILED = QStringLiteral("Checksig verification of RPMs has failed.");
const QString RPMS_PASSED = QStringLiteral("Checksig verification of RPMs has succeeded.");
const QString PASSED_COMPANY =
    QStringLiteral("Passed signer verification for component [%1/orvpkg-company-1.0-1.noarch.rpm].");
const QString FOREIGN_SUMMARY = QStringLiteral("Signer Information incorrect for component=[%1/orvpkg-foreign-1.0-1.noarch.rpm]. "
                                               "The Summary is [Summary     : Orvzelt Foreign Test Signer");
const QString UNSIGNED_FAILED = QStringLiteral("The component [%1/orvpkg-unsigned-1.0-1.noarch.rpm] carries no signature "
                                               "and is not on the list of components known to ship unsigned.");

// A result of 0 means success and 1 means failure. keysAfter is 2 wherever the RPMs are reached
// and 0 in the two cases that fail on a ZVEXE first.
const ComponentCase COMPONENT_CASES[] = {
    {"EmptyFolder", {}, false, 0, {ALL_LISTED, RPMS_PASSED}, 2},
    {"AcceptedZvexes",
     {{BIOS}, {NIC_ALTERNATE}, {CTL}},
     false,
     0,
     {"The verification of the component=[orvfw-nic-1.0.0.zvexe] succeeded. It has been removed from componentList.",
      RPMS_PASSED},
     2},
    {"UnlistedZvexeStopsBeforeRpms",
     {{BIOS, "orvfw-extra-9.zvexe"}, {COMPANY}},
     false,
     1,
     {"The component [orvfw-extra-9.zvexe] was not found in the RPM checksig command output.", ZVEXES_FAILED},
     0},
    {"TamperedTailNameBesideGoodOne",
     {{BIOS}, {BIOS_TAIL, "", true}},
     false,
     1,
     {"The verification failed. The components not verified are=[bios-2.10.zvexe].", ZVEXES_FAILED},
     0},
    {"KnownUnsignedRpmByManifest",
     {{NET}, {BIOS_TAIL}},
     false,
     0,
     {"The verification of the component=[orvdrv-net-1.2.3-1.el8.x86_64.rpm] succeeded. It has been removed from "
      "componentList.",
      RPMS_PASSED},
     2},
    {"TamperedKnownUnsignedNamedTwice",
     {{DOC, "", true}},
     false,
     1,
     {"The verification failed. The components not verified are=[orvutil-doc-1.0-1.noarch.rpm##"
      "orvutil-doc-1.0-1.noarch.rpm].",
      RPMS_FAILED},
     2},
    {"CompanySigner", {{COMPANY}}, false, 0, {PASSED_COMPANY, RPMS_PASSED}, 2},
    {"EnterpriseSigner",
     {{ENTERPRISE}},
     false,
     0,
     {"Passed signer verification for component [%1/orvpkg-enterprise-1.0-1.noarch.rpm].", RPMS_PASSED},
     2},
    {"WholeBundle", {{BIOS}, {CTL}, {NET}, {DOC}, {COMPANY}, {ENTERPRISE}}, false, 0, {ALL_LISTED, RPMS_PASSED}, 2},
    {"ForeignSignerWithItsKeyInstalled", {{FOREIGN}}, true, 1, {FOREIGN_SUMMARY, RPMS_FAILED}, 2},
    {"ForeignSignerWithoutKey",
     {{FOREIGN}},
     false,
     1,
     {"Verification of all signed RPMs has failed.",
      // rpm names each package as it was given: by its name in the folder it runs in.
      "Output of the RPM Checksig verification command : [./orvpkg-foreign-1.0-1.noarch.rpm: digests SIGNATURES NOT "
      "OK].",
      RPMS_FAILED},
     2},
    {"AcceptedThenForeignWithItsKey",
     {{COMPANY}, {FOREIGN}},
     true,
     1,
     {PASSED_COMPANY, FOREIGN_SUMMARY, RPMS_FAILED},
     2},
    {"UnsignedUnlisted", {{UNSIGNED}}, false, 1, {UNSIGNED_FAILED, RPMS_FAILED}, 2},
    {"UnsignedUnlistedBesideAccepted", {{COMPANY}, {UNSIGNED}}, false, 1, {PASSED_COMPANY, UNSIGNED_FAILED}, 2},
    // Its description holds an accepted signer's signature line: only the package's own field counts.
    {"UnsignedDescriptionPosingAsSigned",
     {{POSING}},
     false,
     1,
     {"The component [%1/orvpkg-posing-1.0-1.noarch.rpm] carries no signature and is not on the list of "
      "components known to ship unsigned."},
     2},
    {"SignedPackageNamedAsAShellWouldSplit",
     {{COMPANY, AWKWARD + ".rpm"}, {CTL}},
     false,
     0,
     {"Passed signer verification for component [%1/" + AWKWARD + ".rpm].", RPMS_PASSED},
     2,
     AWKWARD},
    // A name that no argument may hold reaches no tool, and the check fails.
    {"PackageNamedWithATerminalSequence",
     {{COMPANY}, {COMPANY, "orvpkg\x1b]0;x\x07.rpm"}},
     false,
     1,
     {"The component [%1/orvpkg\\x1b]0;x\\x07.rpm] is not verified: its name holds a control character (U+001B), "
      "which no argument of a tool may hold",
      RPMS_FAILED},
     2},
};
// CaseName names each instance after its case, so a failure reads as, for example,
// Packages/Components.Verify/EmptyFolder.
INSTANTIATE_TEST_SUITE_P(Packages, Components, ::testing::ValuesIn(COMPONENT_CASES), orvtest::CaseName());

// The packages verified are those of the folder handed over open: a folder swapped in under its
// name afterwards, holding a tampered package, is neither read nor given the manifest.
TEST_F(SecurityTest, ComponentsOfTheOpenFolderAreVerified)
{
    const QString dir = folder(QStringLiteral("swpackages"));
    const QString other = folder(QStringLiteral("other"));
    // The folder that will be held open gets the good BIOS image. The other folder gets a tampered
    // file under the same name.
    writeBytes(dir + QStringLiteral("/orvfw-bios-2.10.zvexe"), readBytes(MATERIAL + QLatin1Char('/') + BIOS));
    writeBytes(other + QStringLiteral("/orvfw-bios-2.10.zvexe"), "tampered\n");
    // Opened before the renames, so it refers to the folder then called swpackages.moved, while
    // the path swpackages names the tampered one.
    const CSafeFolder held(dir);
    ASSERT_TRUE(QDir().rename(dir, dir + QStringLiteral(".moved")));
    ASSERT_TRUE(QDir().rename(other, dir));

    // Success shows that the held folder's good file was checked. The manifest lands beside that
    // file in .moved, and none appears in the swapped-in folder.
    EXPECT_EQ(security.verifyComponents(held), 0);
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral(".moved/brixUnsignedComponents.sha512")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/brixUnsignedComponents.sha512")));
}

// The manifest of unsigned components cannot be put in place: nothing reads what stands there.
TEST_F(SecurityTest, UnsignedManifestThatCannotBeReplacedIsNeverRead)
{
    const QString dir = folder(QStringLiteral("swpackages"));
    writeBytes(dir + QStringLiteral("/orvfw-ctl-3.1.zvexe"), readBytes(MATERIAL + QStringLiteral("/components/orvfw-ctl-3.1.zvexe")));
    // A folder in the manifest's place cannot be removed by the copy.
    QDir().mkpath(dir + QStringLiteral("/brixUnsignedComponents.sha512"));

    // With the manifest's place blocked, the lone ZVEXE has nothing to be matched against, so the
    // check fails and logs both the failed copy and the unmatched component.
    EXPECT_EQ(security.verifyComponents(CSafeFolder(dir)), 1);
    EXPECT_TRUE(logged(QStringLiteral("The SHA512 file=[brixUnsignedComponents.sha512] could not be copied to the "
                                      "stagingDirectory=[%1]. Verification will fail.")
                           .arg(dir)));
    EXPECT_TRUE(logged(QStringLiteral("The component [orvfw-ctl-3.1.zvexe] was not found in the RPM checksig command output.")));

    // Without a ".zvexe" and anything set aside, there is nothing the manifest must vouch for.
    QFile::remove(dir + QStringLiteral("/orvfw-ctl-3.1.zvexe"));
    EXPECT_EQ(security.verifyComponents(CSafeFolder(dir)), 0);
}

// A planted manifest that vouches for a tampered package is replaced by the embedded one.
TEST_F(SecurityTest, PlantedUnsignedManifestIsReplaced)
{
    // A tampered ZVEXE is paired with a manifest that holds its real digest, in the form sha512sum
    // writes for a relative name.
    const QString dir = folder(QStringLiteral("swpackages"));
    writeBytes(dir + QStringLiteral("/orvfw-ctl-3.1.zvexe"), "tampered\n");
    QProcess sum;
    sum.setWorkingDirectory(dir);
    sum.start(QStringLiteral("sha512sum"), {QStringLiteral("orvfw-ctl-3.1.zvexe")});
    ASSERT_TRUE(sum.waitForFinished(orvtest::kCeilingMs));
    writeBytes(dir + QStringLiteral("/brixUnsignedComponents.sha512"), sum.readAllStandardOutput());

    // Both runs fail: the planted manifest is replaced with the embedded one, which does not vouch
    // for this digest. The second run starts from the replaced file and gives the same answer.
    EXPECT_EQ(security.verifyComponents(CSafeFolder(dir)), 1);
    EXPECT_EQ(security.verifyComponents(CSafeFolder(dir)), 1);
}
}  // namespace
