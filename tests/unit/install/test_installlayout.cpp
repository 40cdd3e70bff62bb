// The installed layout: `cmake --install` of this build puts the agent and its data as one folder
// under the default prefix, and orvrest_tunl with its header beside them in lib/ and include/; the
// binary runner's test roots hold the same files with the same modes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "agentrunner.h"
#include "testsupport.h"

namespace {

const QString kPrefix = QStringLiteral("/opt/orv/orvzelt");

struct Entry {
    QString path;    // below the prefix; a folder's ends with "/"
    mode_t mode;     // permission bits; 0: a symbolic link
    QString source;  // what a file holds: a file of the source or build tree, or empty
};

// Everything an installation holds, in the order of a sorted walk.
QList<Entry> expectedInstallation()
{
    QList<Entry> entries{
        {"bin/", 0755, ""},
        {"bin/orvzelt", 0755, ORVZELT_BINARY_DIR "/src/orvzelt"},
        {"config/", 0755, ""},
        {"doc/", 0755, ""},
        {"doc/OnDemandHelp.txt", 0644, ORVZELT_SOURCE_DIR "/doc/OnDemandHelp.txt"},
        {"include/", 0755, ""},
        {"include/orvrest_tunl.h", 0644, ORVZELT_SOURCE_DIR "/restpkt/orvrest_tunl.h"},
        {"lib/", 0755, ""},
        {"lib/liborvrest_tunl.so", 0, "liborvrest_tunl.so.1"},
        {"lib/liborvrest_tunl.so.1", 0, "liborvrest_tunl.so.1.6.5"},
        {"lib/liborvrest_tunl.so.1.6.5", 0644, ""},
        {"schemas/", 0755, ""},
    };
    const QDir schemas(ORVZELT_SOURCE_DIR "/schemas");
    for (const QString& name : schemas.entryList({"*.json"}, QDir::Files, QDir::Name))
        entries.append({"schemas/" + name, 0644, schemas.filePath(name)});
    entries.append({"scripts/", 0755, ""});
    entries.append({"scripts/orvzeltd", 0755, ORVZELT_SOURCE_DIR "/scripts/orvzeltd"});
    return entries;
}

// What `folder` holds, walked in name order, as entries whose source is the link's target.
QList<Entry> walk(const QString& folder, const QString& below = QString())
{
    QList<Entry> entries;
    const QDir dir(below.isEmpty() ? folder : folder + "/" + below);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        const QString path = below.isEmpty() ? info.fileName() : below + "/" + info.fileName();
        struct stat status {
        };
        if (::lstat(QFile::encodeName(info.filePath()).constData(), &status) != 0) {
            ADD_FAILURE() << "cannot look at " << info.filePath().toStdString();
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            entries.append({path, 0, QFile::symLinkTarget(info.filePath()).section('/', -1)});
            continue;
        }
        const bool isFolder = S_ISDIR(status.st_mode);
        entries.append({isFolder ? path + "/" : path, static_cast<mode_t>(status.st_mode & 07777), ""});
        if (isFolder)
            entries += walk(folder, path);
    }
    return entries;
}

std::string describe(const QList<Entry>& entries)
{
    std::string text;
    for (const Entry& entry : entries) {
        text += entry.path.toStdString() + " "
                + (entry.mode ? QString::number(entry.mode, 8) : "-> " + entry.source).toStdString() + "\n";
    }
    return text;
}

// Entries without their file sources, for comparing with a walk.
QList<Entry> shape(QList<Entry> entries)
{
    for (Entry& entry : entries) {
        if (entry.mode)
            entry.source.clear();
    }
    return entries;
}

TEST(AgentInstallation, CmakeInstallPutsTheAgentUnderTheDefaultPrefix)
{
    QTemporaryDir destination;
    ASSERT_TRUE(destination.isValid());
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DESTDIR", destination.path());
    install.setProcessEnvironment(environment);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(ORVZELT_CMAKE_COMMAND, {"--install", ORVZELT_BINARY_DIR});
    ASSERT_TRUE(install.waitForFinished(orvtest::kCeilingMs));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QString prefix = destination.path() + kPrefix;
    ASSERT_TRUE(QFileInfo(prefix).isDir()) << "the install prefix is " << kPrefix.toStdString();
    const QList<Entry> expected = expectedInstallation();
    EXPECT_EQ(describe(walk(prefix)), describe(shape(expected)));
    for (const Entry& entry : expected) {
        if (entry.mode && !entry.source.isEmpty()) {
            EXPECT_EQ(orvtest::readBytes(prefix + "/" + entry.path), orvtest::readBytes(entry.source))
                << entry.path.toStdString();
        }
    }
}

TEST(AgentInstallation, TestRootsHoldTheInstalledAgent)
{
    orvtest::TestRoot root;
    const orvtest::AgentRunner runner(root);
    ASSERT_TRUE(runner.installed());
    // The agent's files (the folders are the runner's own, made with the process's umask).
    const auto files = [](const QList<Entry>& entries) {
        QList<Entry> kept;
        for (const Entry& entry : entries) {
            if (!entry.path.endsWith('/') && !entry.path.startsWith("lib/") && !entry.path.startsWith("include/"))
                kept.append(entry);
        }
        return kept;
    };
    EXPECT_EQ(describe(files(walk(runner.workDir()))), describe(files(shape(expectedInstallation()))));
    EXPECT_TRUE(QDir(runner.configDir()).isEmpty());
    EXPECT_EQ(runner.run({"/version", "short"}).exitCode, 0);
}

}  // namespace
