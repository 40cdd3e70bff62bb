#ifndef ORVZELT_TEST_SECURITYTEST_H
#define ORVZELT_TEST_SECURITYTEST_H

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include "securityutilitylinux.h"
#include "testsupport.h"

namespace sectest {
const QString TRUST = QStringLiteral(ORVZELT_TEST_TRUST_DIR);
const QString MATERIAL = TRUST + QStringLiteral("/test");
const QString RPMS = MATERIAL + QStringLiteral("/rpms");
const QString SIGN_ENGINE = QStringLiteral(ORVZELT_TEST_DOUBLES_DIR "/trust/sign-engine.sh");
// Names from outside that a shell would take apart.
const QString AWKWARD = QStringLiteral("a b'c\";$(touch pwned)");

// Runs a program to its end; its exit code, or -1 when it did not finish.
inline int run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(orvtest::kCeilingMs) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitCode();
}

// A message of a table row, with "%1" standing for the folder under test.
inline QString inFolder(const QString& message, const QString& dir)
{
    return message.contains(QStringLiteral("%1")) ? message.arg(dir) : message;
}

// Copies the content of folder from into folder to (made when missing).
inline void copyInto(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    ASSERT_EQ(run(QStringLiteral("cp"), {QStringLiteral("-R"), from + QStringLiteral("/."), to}), 0) << from.toStdString();
}

inline void flipByte(const QString& path, int at)
{
    QByteArray bytes = orvtest::readBytes(path);
    ASSERT_FALSE(bytes.isEmpty()) << path.toStdString();
    const int index = at < 0 ? bytes.size() + at : at;
    bytes[index] = static_cast<char>(bytes.at(index) ^ 0x01);
    orvtest::writeBytes(path, bytes);
}

// A check with a private RPM database and a private HOME inside a test root. The agent's rpm runs
// use "<root>/var/lib/rpm" (the test root hook); HOME's own macros point anywhere else, so a run
// that escaped the hook would still never reach the machine's database, and its keys would be
// missing from the test root's. Every check must leave the working directory as it found it and
// no "pwned" file anywhere.
class SecurityTest : public ::testing::Test
{
protected:
    SecurityTest()
    {
        QDir().mkpath(root.file(QStringLiteral("/home")));
        orvtest::writeBytes(root.file(QStringLiteral("/home/.rpmmacros")),
                            "%_dbpath " + QFile::encodeName(root.file(QStringLiteral("/home/rpmdb"))) + "\n");
    }
    void TearDown() override
    {
        EXPECT_EQ(QDir::currentPath(), m_startDir);
        for (const QString& top : {root.path(), m_startDir}) {
            QDirIterator it(top, QStringList{QStringLiteral("pwned")}, QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
            EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
        }
    }

    // A fresh folder in the test root.
    QString folder(const QString& name)
    {
        const QString path = root.file(QStringLiteral("/work/") + name);
        QDir().mkpath(path);
        return path;
    }
    QStringList rpm(const QStringList& arguments)
    {
        QByteArray out;
        EXPECT_EQ(run(QStringLiteral("rpm"), QStringList{QStringLiteral("--dbpath"), database()} + arguments, &out), 0);
        return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The key packages in the test root's database.
    QStringList installedKeys() { return rpm({QStringLiteral("-qa"), QStringLiteral("gpg-pubkey*")}); }
    void importKey(const QString& pubFile) { rpm({QStringLiteral("--import"), pubFile}); }
    QString database() const { return root.file(QStringLiteral("/var/lib/rpm")); }

    bool logged(const QString& message) const { return log.contains(message); }
    // Index of the first entry that begins with the text, or -1.
    int entryStarting(const QString& text) const
    {
        const QString written = orvtest::GlobalLog::asWritten(text);
        const QStringList messages = log.messages();
        for (int i = 0; i < messages.size(); ++i) {
            if (messages.at(i).startsWith(written))
                return i;
        }
        return -1;
    }

    orvtest::TestRoot root;
    orvtest::ScopedEnv home{"HOME", QFile::encodeName(root.file(QStringLiteral("/home")))};
    orvtest::GlobalLog log;
    CSecurityUtilityLinux security;

private:
    QString m_startDir = QDir::currentPath();
};
}  // namespace sectest

#endif
