#ifndef ORVZELT_CONFIGURETEST_H
#define ORVZELT_CONFIGURETEST_H

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <memory>
#include <utility>
#include <vector>

#include "../factory/factorytest.h"
#include "configurecommandexecutor.h"

// CONFIGURE as the factory builds it, over the adapter and cache on the fake controller
// ("registered": the appliance's task list holds one pending BIOS task), with the fake host tools
// first on PATH ("mount" prints FAKE_MOUNT_TABLE, "python" records and runs python3), the waits
// scaled, and an empty GNUPGHOME for everything the agent runs: only the medium's keys may ever
// verify a program.
//
// Programs are ZIP archives whose __main__.py appends {"argv", "cwd"} to FAKE_PROGRAM_MARKER and
// exits with FAKE_PROGRAM_EXIT. They are signed in GNUPGHOMEs of their own with the generated
// test keys: the "foreign" signer, whose public key a medium carries, or one of the archived
// package-signing keys, which no medium carries.
// The block device `name` in the root's sysfs, on a USB bus as the kernel shows one.
inline void addUsbDevice(const orvtest::TestRoot& root, const QString& name)
{
    const QString device =
        "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/" + name;
    QDir().mkpath(root.file(device));
    QDir().mkpath(root.file("/sys/class/block"));
    QFile::link("../.." + device.mid(QStringLiteral("/sys").size()), root.file("/sys/class/block/" + name));
}

class ConfigureTest : public FactoryTest
{
protected:
    enum Signer { MEDIUM_SIGNER, OTHER_SIGNER };

    ConfigureTest()
    {
        QDir().mkpath(root.file("/agent-gnupg"));
        QFile::setPermissions(root.file("/agent-gnupg"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                             QFileDevice::ExeOwner);
    }
    ~ConfigureTest() override
    {
        while (!envs.empty())   // the test's own PATH goes first: gpgconf comes from the usual one
            envs.pop_back();
        for (const QString& home : m_signingHomes)
            withHome(home, "gpgconf", {"--kill", "gpg-agent"});
    }

    // ---- running the command --------------------------------------------------------------
    // CommandParameter nodes as the grammar makes them: {name, value} pairs.
    static QList<QSharedPointer<CHIntent> > parameters(std::initializer_list<std::pair<const char*, const char*> > pairs)
    {
        QList<QSharedPointer<CHIntent> > list;
        for (const auto& pair : pairs) {
            const QSharedPointer<CHIntent> node = QSharedPointer<CHIntent>::create();
            node->amm(PARAMETER_NAME_TAG, QString::fromLatin1(pair.first));
            node->amm(PARAMETER_VALUE_TAG, QString::fromLatin1(pair.second));
            list << node;
        }
        return list;
    }
    // Builds CONFIGURE through the factory and runs it; what it printed lands in `printed`. Tasks
    // run from the agent's task list as the synchronisation before the command copied it from the
    // appliance's (the shell runs none with SERVERSETTINGS); the copy's calls are forgotten.
    RetCode configure(const QList<QSharedPointer<CHIntent> >& list, bool offline = true)
    {
        QStringList names;
        for (const QSharedPointer<CHIntent>& parameter : list) {
            bool ok = false;
            names << parameter->gs(PARAMETER_NAME_TAG, ok);
        }
        if (names.contains(QStringLiteral("OPTIONS")) && !names.contains(QStringLiteral("SERVERSETTINGS"))) {
            {
                CPagesHold hold(*cache);
                (void)cache->syncTaskSettingsFromHX(hold);
            }
            fake.clearCalls();
        }
        QSharedPointer<CCommandExecutor> executor;
        EXPECT_TRUE(create(CMD_CONFIGURE, list, executor, false, offline, false));
        EXPECT_TRUE(executor.dynamicCast<CConfigureCommandExecutor>());
        RetCode result = GENERAL_FAILURE;
        printed = QString::fromUtf8(orvtest::captureStdout([&] { result = executor->execute(); }));
        return result;
    }
    void setEnv(const char* name, const QByteArray& value) { envs.push_back(std::make_unique<orvtest::ScopedEnv>(name, value)); }

    // ---- places ---------------------------------------------------------------------------
    QString signatureFolder() const { return root.file("/opt/orv/orvzelt/signature_files/"); }
    QString configureFolder() const { return root.file("/opt/orv/orvzelt/stagingdirectory/configure/"); }
    QString keyring() const { return root.file("/opt/orv/orvzelt/keyring"); }
    static QString trust(const QString& path) { return QStringLiteral(ORVZELT_TEST_TRUST_DIR "/test/gpg/") + path; }
    // The medium signer's public key file, "<KEYID>.pub".
    static QString mediumKey()
    {
        const QDir folder(trust("foreign"));
        return folder.absoluteFilePath(folder.entryList({"*.pub"}, QDir::Files).value(0));
    }

    // ---- mount table ----------------------------------------------------------------------
    // A medium folder with the files given (name -> content), and its mount-table line.
    QString medium(const QString& name, const QMap<QString, QByteArray>& files) const
    {
        const QString folder = "/media/" + name;
        QDir().mkpath(root.file(folder));
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            root.write(folder + "/" + file.key(), file.value());
        return root.file(folder);
    }
    // The mount-table line of a USB medium mounted read-only at `folder` from the block device
    // `device`, which sysfs shows on a USB bus, named by its link in /dev/disk/by-id.
    QByteArray usbLine(const QString& folder, const QString& device = QStringLiteral("sdb")) const
    {
        addUsbDevice(root, device);
        const QString byId = "/dev/disk/by-id/usb-Virtual_Floppy-" + device + "-0:0";
        root.write("/dev/" + device, "");
        QDir().mkpath(root.file("/dev/disk/by-id"));
        QFile::link("../../" + device, root.file(byId));
        return byId.toLatin1() + " on " + QFile::encodeName(folder) + " type vfat (ro,relatime)\n";
    }
    // The table that `mount` prints: a line without "usb" first, then the lines given.
    void setMountTable(const QByteArray& lines) const
    {
        root.write("/fixtures/mounttable", "/dev/sda1 on / type ext4 (rw,relatime)\n" + lines);
    }

    // ---- programs, chunks and signatures --------------------------------------------------
    // The test program as a ZIP archive, made once per test.
    QByteArray program()
    {
        if (!m_program.isEmpty())
            return m_program;
        root.write("/fixtures/program/__main__.py",
                   "import json, os, sys\n"
                   "with open(os.environ['FAKE_PROGRAM_MARKER'], 'a') as f:\n"
                   "    f.write(json.dumps({'argv': sys.argv, 'cwd': os.getcwd()}) + '\\n')\n"
                   "sys.exit(int(os.environ.get('FAKE_PROGRAM_EXIT', '0')))\n");
        QProcess zip;
        zip.setWorkingDirectory(root.file("/fixtures/program"));
        zip.start(orvtest::kPython, {"-IS", "-m", "zipfile", "-c", "program.zip", "__main__.py"});
        EXPECT_TRUE(zip.waitForFinished(orvtest::kCeilingMs) && zip.exitCode() == 0)
            << zip.readAllStandardError().constData();
        m_program = orvtest::readBytes(root.file("/fixtures/program/program.zip"));
        EXPECT_GT(m_program.size(), 100);
        return m_program;
    }
    // The program cut into `count` chunks "<prefix>1" ... "<prefix><count>" of the blob namespace.
    void seedChunks(const QString& ns, const QString& prefix, int count)
    {
        const QByteArray bytes = program();
        const int size = (bytes.size() + count - 1) / count;
        for (int n = 0; n < count; ++n)
            fake.setBlob(ns, prefix + QString::number(n + 1), bytes.mid(n * size, size));
    }
    // A detached signature of the program made by the signer.
    QByteArray signature(Signer signer)
    {
        const QString home = root.file(signer == MEDIUM_SIGNER ? "/signer-medium" : "/signer-other");
        if (!m_signingHomes.contains(home)) {
            QDir().mkpath(home);
            QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            m_signingHomes << home;
            const QString secret = trust(signer == MEDIUM_SIGNER ? "foreign-secret-key.asc" : "secret-keys.asc");
            withHome(home, "gpg", {"--batch", "--quiet", "--import", secret});
        }
        root.write("/fixtures/program.bin", program());
        const QString out = root.file("/fixtures/program.sig");
        QFile::remove(out);
        withHome(home, "gpg", {"--batch", "--yes", "--quiet", "--pinentry-mode", "loopback", "--passphrase", "", "--detach-sign",
                   "-o", out, root.file("/fixtures/program.bin")});
        return orvtest::readBytes(out);
    }
    // What the stage step leaves: the program signatures by the signer and, unless left out,
    // the medium signer's key.
    void stageSignatures(Signer signer, bool withKey = true)
    {
        const QByteArray sig = signature(signer);
        root.write("/opt/orv/orvzelt/signature_files/" + BIOS_ACTUATOR_ZIP_SIG, sig);
        root.write("/opt/orv/orvzelt/signature_files/" + LOCALSTORAGE_ACTUATOR_ZIP_SIG, sig);
        if (withKey)
            root.write("/opt/orv/orvzelt/signature_files/" + QFileInfo(mediumKey()).fileName(),
                       orvtest::readBytes(mediumKey()));
    }

    // ---- task lists -----------------------------------------------------------------------
    static QJsonObject task(const char* type, int order, const QString& programName, const char* state = "Pending")
    {
        return QJsonObject{
            {"Properties",
             QJsonObject{{"BaselineSettings", QJsonObject{{"Type", type}, {"Order", order}, {"ProgramName", programName}}},
                         {"TaskResults", QJsonObject{{"TaskState", state}, {"MessageID", ""}}}}}};
    }
    void setApplianceTasks(const QJsonArray& tasks) { fake.setResource(kHxTasks, QJsonObject{{"TaskSettings", tasks}}); }
    QJsonArray tasksOf(const QString& path) const { return page(path)["TaskSettings"].toArray(); }
    static QJsonObject resultsOf(const QJsonArray& tasks, int index)
    {
        return tasks.at(index)["Properties"].toObject()["TaskResults"].toObject();
    }
    static QJsonObject results(const char* state, const char* messageId)
    {
        return QJsonObject{{"TaskState", state}, {"MessageID", messageId}};
    }
    // The bodies of the task-list patches sent to `path`, in order.
    QList<QJsonArray> taskWrites(const QString& path) const
    {
        QList<QJsonArray> bodies;
        for (const QJsonObject& call : fake.calls("rawpatch")) {
            if (call["path"].toString() == path)
                bodies << json(call["payload_text"].toString().toUtf8())["body"].toObject()["TaskSettings"].toArray();
        }
        return bodies;
    }

    // ---- what ran -------------------------------------------------------------------------
    // "op namespace key" of each blob run.
    QStringList blobRuns() const
    {
        QStringList runs;
        for (const QJsonObject& call : fake.calls("orvgooey")) {
            const QStringList argv = orvtest::argvOf(call);
            const QString op = argv.contains("--list") ? "list" : argv.contains("--read") ? "read" : "write";
            runs << (op + " " + call["namespace"].toString() + " " + call["key"].toString()).trimmed();
        }
        return runs;
    }
    // The fake host tools' calls, "<tool> [<arg>]...".
    QStringList hostToolCalls(const QString& tool = QString()) const
    {
        QStringList calls;
        for (const QString& line : QString::fromUtf8(orvtest::readBytes(root.file("/hosttools.log"))).split('\n', Qt::SkipEmptyParts)) {
            if (tool.isEmpty() || line.startsWith(tool + " "))
                calls << line;
        }
        return calls;
    }
    // The program runs as the program itself saw them.
    QList<QJsonObject> programRuns() const
    {
        QList<QJsonObject> runs;
        for (const QByteArray& line : orvtest::readBytes(root.file("/program-runs.jsonl")).split('\n')) {
            if (!line.isEmpty())
                runs << json(line);
        }
        return runs;
    }

    QString printed;
    std::vector<std::unique_ptr<orvtest::ScopedEnv> > envs;
    orvtest::ScopedToolPath path{orvtest::hostToolsPath()};
    orvtest::ScopedEnv callLog{"FAKE_HOSTTOOLS_LOG", QFile::encodeName(root.file("/hosttools.log"))};
    orvtest::ScopedEnv mountTable{"FAKE_MOUNT_TABLE", QFile::encodeName(root.file("/fixtures/mounttable"))};
    orvtest::ScopedEnv marker{"FAKE_PROGRAM_MARKER", QFile::encodeName(root.file("/program-runs.jsonl"))};
    orvtest::ScopedEnv agentKeys{"GNUPGHOME", QFile::encodeName(root.file("/agent-gnupg"))};
    orvtest::ScopedEnv scale{"ORVZELT_TEST_TIME_SCALE", "0.01"};

private:
    // Runs gpg or gpgconf with GNUPGHOME = home, never the agent's or the user's own.
    static void withHome(const QString& home, const QString& tool, const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("GNUPGHOME", home);
        process.setProcessEnvironment(environment);
        process.start(tool, arguments);
        EXPECT_TRUE(process.waitForFinished(orvtest::kCeilingMs) && process.exitCode() == 0)
            << tool.toStdString() << ": " << process.readAllStandardError().constData();
    }

    QByteArray m_program;
    QStringList m_signingHomes;
};

#endif
