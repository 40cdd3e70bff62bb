// IMPORTKEYS against the fake controller (for the request state) and the real rpm, whose database
// lies in the test root; HOME points into the root as well, so that no run ever reaches the
// machine's own database.

#include <QDir>
#include <QProcess>

#include "importkeyscommandexecutor.h"
#include "importstest.h"
#include "securityutilitylinux.h"

namespace {

const QString kNotStructured = "The Import of public keys has failed. The command was not structured correctly.";
const QString kInstalling = "The Import of public keys has failed since the status is Installing.";
const QString kFailed = "The Import of public keys has failed. Check Logs for more details.";
const QString kImported = "The Import of the public keys has been successfully done.";
const QString kForeignKeys = QStringLiteral(ORVZELT_TEST_TRUST_DIR "/test/gpg/foreign");

class ImportKeys : public ImportTest
{
protected:
    ImportKeys()
    {
        QDir().mkpath(root.file("/home"));
        orvtest::writeBytes(root.file("/home/.rpmmacros"), "%_dbpath " + QFile::encodeName(root.file("/home/rpmdb")) + "\n");
    }

    // A folder of the root holding the test key, or nothing.
    QString keyFolder(const QString& name, bool withKey) const
    {
        const QString folder = root.file("/keys/" + name);
        QDir().mkpath(folder);
        if (withKey) {
            for (const QString& key : QDir(kForeignKeys).entryList({"*.pub"}, QDir::Files))
                QFile::copy(kForeignKeys + "/" + key, folder + "/" + key);
        }
        return folder;
    }
    static QSharedPointer<CHIntent> dirWord(const QString& folder)
    {
        const QSharedPointer<CHIntent> parameter = QSharedPointer<CHIntent>::create();
        parameter->amm(PARAMETER_NAME_TAG, QStringLiteral("IMPORTKEYS"));
        parameter->amm(PARAMETER_VALUE_TAG, folder);
        return parameter;
    }
    RetCode importKeys(const QList<QSharedPointer<CHIntent> >& parameters)
    {
        CImportKeysCommandExecutor executor(false, false, *cache,
                                            QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()), parameters);
        return runAndCapture(executor);
    }
    // The key packages in the test root's database.
    int installedKeys() const
    {
        QProcess rpm;
        rpm.start("rpm", {"--dbpath", root.file("/var/lib/rpm"), "-qa", "gpg-pubkey*"});
        rpm.waitForFinished(orvtest::kCeilingMs);
        return QString::fromUtf8(rpm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size();
    }

    orvtest::ScopedEnv home{"HOME", QFile::encodeName(root.file("/home"))};
};

TEST_F(ImportKeys, GateAndOutcomes)
{
    const struct {
        const char* label;
        const char* state;
        bool withKey;
        RetCode result;
        QString printed;  // "%1": the folder's path up to its suffix
        const char* folderSuffix = "";
        const char* level = "[INFO]";
    } rows[] = {
        {"keys imported", "Idle", true, OK, kImported},
        {"keys imported while staging", "Staging", true, OK, kImported},
        {"no key in the folder", "Idle", false, GENERAL_FAILURE, kFailed},
        {"installing", "installing", true, GENERAL_FAILURE, kInstalling + "\n" + kNotStructured},
        // The folder's path comes from the command line: one with a control character is not read.
        {"a line break in the folder's path", "Idle", true, GENERAL_FAILURE,
         "The Import of public keys has failed. The folder %1\\nx holds a control character (U+000A): name a folder "
         "whose path holds no control character.",
         "\nx", "[ERROR]"},
    };
    for (const auto& row : rows) {
        restart();
        setMember(kSettings, "RequestStatus", row.state);
        QDir(root.file("/var/lib/rpm")).removeRecursively();
        const QString name = QString("f%1").arg(&row - rows);
        const QString folder = keyFolder(name + row.folderSuffix, row.withKey);
        const QString expected = QString(row.printed).replace("%1", root.file("/keys/" + name));
        EXPECT_EQ(importKeys({dirWord(folder)}), row.result) << row.label;
        EXPECT_EQ(printed, expected + "\n") << row.label;
        for (const QString& line : expected.split('\n'))
            EXPECT_EQ(log.levelOf(line), row.level) << row.label;
        EXPECT_EQ(installedKeys(), row.result == OK ? 1 : 0) << row.label;
        if (row.withKey) {
            // The import leaves the last tool's output in the folder; a refusal never reaches it.
            EXPECT_EQ(QFile::exists(folder + "/outfile.txt"), row.result == OK) << row.label;
        }
    }
}

TEST_F(ImportKeys, TheLastFolderNamedIsImported)
{
    const QString first = keyFolder("first", false);
    const QString last = keyFolder("last", true);
    EXPECT_EQ(importKeys({dirWord(first), dirWord(QString()), dirWord(last)}), OK);
    EXPECT_EQ(printed, kImported + "\n");
    EXPECT_FALSE(QFile::exists(first + "/outfile.txt"));
    EXPECT_TRUE(QFile::exists(last + "/outfile.txt"));
    EXPECT_EQ(installedKeys(), 1);
}

TEST_F(ImportKeys, WithoutAFolderOnlyTheStructureTextIsPrinted)
{
    EXPECT_EQ(importKeys({dirWord(QString())}), GENERAL_FAILURE);
    EXPECT_EQ(printed, kNotStructured + "\n");
}

}  // namespace
