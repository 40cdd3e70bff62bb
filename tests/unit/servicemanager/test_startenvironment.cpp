// What the service starts with, whoever starts it and from wherever: the fixed search path, umask
// 022 and "/" as its working folder, and nothing else of the starter's environment.

#include <QProcess>

#include <sys/stat.h>

#include "casename.h"
#include "safefiles.h"
#include "servicetest.h"

namespace {

enum class StartedBy { StartCommand, InitScript };

struct Starter {
    const char* name;
    StartedBy by;
};

ORVTEST_PRINT_BY_NAME(Starter)

class StartEnvironment : public ServiceTest, public ::testing::WithParamInterface<Starter>
{
protected:
    // A starter whose PATH begins with a folder of its own, with an `env` that leaves a mark when
    // run, whose umask is 0, in a folder of its own, with a variable of its own.
    void start(StartedBy by)
    {
        const QString tools = root.file(QStringLiteral("/starters-tools"));
        root.write(QStringLiteral("/starters-tools/env"), "#!/bin/sh\ntouch \"$0.ran\"\nexec /usr/bin/env \"$@\"\n");
        QFile::setPermissions(tools + "/env", QFile::permissions(tools + "/env") | QFileDevice::ExeOwner);
        const QString folder = root.file(QStringLiteral("/starters-folder"));
        QDir().mkpath(folder);
        orvtest::ScopedEnv path("PATH", QFile::encodeName(tools) + ':' + qgetenv("PATH"));
        orvtest::ScopedEnv own("STARTERS_OWN", "1");
        m_toolRan = tools + "/env.ran";

        if (by == StartedBy::StartCommand) {
            // START, through the service manager, in the agent run on demand.
            CWorkingDirectoryGuard back;
            ASSERT_TRUE(QDir::setCurrent(folder));
            const mode_t startersUmask = ::umask(0);
            const bool failed = newManager()->startService();
            ::umask(startersUmask);
            EXPECT_FALSE(failed);
            return;
        }
        // The init script, run from an administrator's shell.
        copyInitScript();
        passTestEnvironmentToScript();
        QProcess shell;
        shell.setWorkingDirectory(folder);
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("umask 000; exec dash \"$0\" start"), script()});
        ASSERT_TRUE(shell.waitForFinished(orvtest::kCeilingMs));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardOutput().constData();
    }

    QString m_toolRan;
};

TEST_P(StartEnvironment, IsFixedWhateverTheStarterHad)
{
    service.install();
    const QString envLog = root.file(QStringLiteral("/service-environment"));
    orvtest::ScopedEnv recorded("FAKE_SERVICE_ENV_LOG", QFile::encodeName(envLog));
    ASSERT_NO_FATAL_FAILURE(start(GetParam().by));
    ASSERT_TRUE(orvtest::waitUntil([&] { return QFileInfo::exists(envLog); })) << "the service did not start";
    ASSERT_TRUE(service.waitForPidFile());

    const QStringList lines = QString::fromUtf8(orvtest::readBytes(envLog)).split('\n', Qt::SkipEmptyParts);
    const std::string shown = lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin"))) << shown;
    EXPECT_TRUE(lines.contains(QStringLiteral("umask=0022"))) << shown;
    EXPECT_TRUE(lines.contains(QStringLiteral("cwd=/"))) << shown;
    EXPECT_FALSE(lines.contains(QStringLiteral("STARTERS_OWN=1"))) << "nothing else of the starter's: " << shown;
    EXPECT_FALSE(QFileInfo::exists(m_toolRan)) << "no tool of the starter's PATH ran";
}

INSTANTIATE_TEST_SUITE_P(Service, StartEnvironment,
                         ::testing::Values(Starter{"StartCommand", StartedBy::StartCommand},
                                           Starter{"InitScript", StartedBy::InitScript}),
                         orvtest::CaseName());

}  // namespace
