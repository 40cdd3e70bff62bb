// Installing and removing the agent's service: the init script and its run-level links.

#include <sys/stat.h>

#include "casename.h"
#include "servicetest.h"

namespace {

// The script from the source tree; each test copies it into the root's install layout and compares
// the installed script with it byte for byte.
const QString SHIPPED_SCRIPT = QStringLiteral(ORVZELT_SOURCE_DIR "/scripts/orvzeltd");

// Each test starts with the shipped script in the root's scripts folder, where the manager looks
// for it, and with /etc/init.d already made by the base fixture.
class ServiceInstall : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // Runs after the base SetUp, whose assertions place every fixed path inside the root
        // before anything is written there.
        shipScript();
    }
    // As the install layout ships it: executable.
    void shipScript() const
    {
        QDir().mkpath(root.file(QStringLiteral("/opt/orv/orvzelt/scripts")));
        QFile::copy(SHIPPED_SCRIPT, root.file(QStringLiteral("/opt/orv/orvzelt/scripts/orvzeltd")));
    }
    static QByteArray shipped() { return orvtest::readBytes(SHIPPED_SCRIPT); }
    // The three links as "<path> -> <target>", in the folder layout given ("/etc/rc" or "/etc/rc.d/rc").
    QStringList links(const QString& layout) const
    {
        QStringList result;
        for (const QString& link : {QStringLiteral("3.d/S99orvzeltd"), QStringLiteral("5.d/S99orvzeltd"),
                                    QStringLiteral("6.d/K15orvzeltd")}) {
            // For example, layout "/etc/rc" and link "3.d/S99orvzeltd" give
            // <root>/etc/rc3.d/S99orvzeltd.
            const QString path = root.file(layout + link);
            // Only symlinks are listed: a missing link or a plain file of a link's name is left
            // out, so the result can hold fewer than three entries.
            if (QFileInfo(path).isSymLink())
                result << path + QStringLiteral(" -> ") + QFileInfo(path).symLinkTarget();
        }
        return result;
    }
    QStringList expectedLinks(const QString& layout) const
    {
        // Every link must point at the installed script's absolute path inside the root.
        const QString arrow = QStringLiteral(" -> ") + initScript();
        return QStringList() << root.file(layout + QStringLiteral("3.d/S99orvzeltd")) + arrow
                             << root.file(layout + QStringLiteral("5.d/S99orvzeltd")) + arrow
                             << root.file(layout + QStringLiteral("6.d/K15orvzeltd")) + arrow;
    }
    void makeRunLevelDirs(const QString& layout) const
    {
        // Without these folders no link can be made, the case that FailsWhenNoLinkCanBeMade
        // covers.
        for (const char* level : {"3.d", "5.d", "6.d"})
            QDir().mkpath(root.file(layout + QLatin1String(level)));
    }
};

struct Layout {
    const char* name;
    const char* folders;   // "" for none
};

ORVTEST_PRINT_BY_NAME(Layout)

class InstallLayout : public ServiceInstall, public ::testing::WithParamInterface<Layout>
{
};

TEST_P(InstallLayout, InstallsLinksAndRemoves)
{
    const QString layout = QString::fromLatin1(GetParam().folders);
    makeRunLevelDirs(layout);
    const auto manager = newManager();

    // The manager returns false on success; the path argument has no effect on what is installed,
    // as the second call with an empty string shows.
    ASSERT_FALSE(manager->installService(QStringLiteral("/ignored/orvzelt")));
    EXPECT_EQ(orvtest::readBytes(initScript()), shipped());
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(initScript()).constData(), &info), 0);
    // The file-type bits are masked off so that only the permission bits, 0755, are compared.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(links(layout), expectedLinks(layout));
    // For the "/etc/rc.d/rc" layout, nothing may appear under "/etc/rc": links go into one layout
    // only.
    EXPECT_EQ(links(QStringLiteral("/etc/rc")), layout == QLatin1String("/etc/rc") ? expectedLinks(layout) : QStringList());
    // An installed script with no running service reads as stopped, not as not installed.
    EXPECT_EQ(manager->getServiceStatus(), SERVICE_STOPPED);

    // Again: the script is copied over itself, the links stay as they are.
    struct stat linkBefore;
    // lstat looks at the link itself; an unchanged inode shows that the second install left the
    // link in place instead of making it again.
    ASSERT_EQ(::lstat(QFile::encodeName(root.file(layout + "3.d/S99orvzeltd")).constData(), &linkBefore), 0);
    EXPECT_FALSE(manager->installService(QString()));
    struct stat linkAfter;
    ASSERT_EQ(::lstat(QFile::encodeName(root.file(layout + "3.d/S99orvzeltd")).constData(), &linkAfter), 0);
    EXPECT_EQ(linkAfter.st_ino, linkBefore.st_ino);
    EXPECT_EQ(links(layout), expectedLinks(layout));

    EXPECT_FALSE(manager->unInstallService());
    EXPECT_FALSE(QFileInfo::exists(initScript()));
    EXPECT_EQ(links(layout), QStringList());
    EXPECT_EQ(manager->getServiceStatus(), SERVICE_NOT_INSTALLED);
    // An empty level means the deletion failure was never logged.
    EXPECT_TRUE(log.levelOf(QStringLiteral("ORVZELT Failed to delete orvzeltd\n")).isEmpty());
}

// The first layout yields /etc/rc3.d and similar folders, the second /etc/rc.d/rc3.d and similar
// folders.
const Layout LAYOUTS[] = {{"Debian", "/etc/rc"}, {"RcD", "/etc/rc.d/rc"}};
INSTANTIATE_TEST_SUITE_P(Layouts, InstallLayout, ::testing::ValuesIn(LAYOUTS), orvtest::CaseName());

// Without run-level folders the service would never start at boot: that is no successful install.
TEST_F(ServiceInstall, FailsWhenNoLinkCanBeMade)
{
    const auto manager = newManager();
    // True means failure: the script is still copied, but no link could be made.
    EXPECT_TRUE(manager->installService(QString()));
    EXPECT_EQ(orvtest::readBytes(initScript()), shipped());
    for (const char* link : {"/etc/rc3.d/S99orvzeltd", "/etc/rc5.d/S99orvzeltd", "/etc/rc6.d/K15orvzeltd"}) {
        // Each of the three links that could not be made is logged separately, with its full path
        // in the root.
        EXPECT_EQ(log.levelOf(QStringLiteral("ORVZELT Failed to create the run level link %1\n")
                                  .arg(root.file(QLatin1String(link)))),
                  QStringLiteral("[INFO]"));
    }
    EXPECT_EQ(manager->getServiceStatus(), SERVICE_STOPPED);
}

// An entry of a link's name is left alone, whatever it is.
TEST_F(ServiceInstall, LeavesAnEntryOfALinksName)
{
    makeRunLevelDirs(QStringLiteral("/etc/rc"));
    // A plain file where rc5's link would go; the install still succeeds and makes the other two
    // links.
    root.write(QStringLiteral("/etc/rc5.d/S99orvzeltd"), "local");
    const auto manager = newManager();
    EXPECT_FALSE(manager->installService(QString()));
    EXPECT_EQ(orvtest::readBytes(root.file(QStringLiteral("/etc/rc5.d/S99orvzeltd"))), QByteArray("local"));
    EXPECT_FALSE(QFileInfo(root.file(QStringLiteral("/etc/rc5.d/S99orvzeltd"))).isSymLink());
    EXPECT_EQ(links(QStringLiteral("/etc/rc")).size(), 2);
}

TEST_F(ServiceInstall, FailsWithoutTheShippedScript)
{
    // With the shipped script gone, nothing is copied and the status stays "not installed".
    QFile::remove(root.file(QStringLiteral("/opt/orv/orvzelt/scripts/orvzeltd")));
    makeRunLevelDirs(QStringLiteral("/etc/rc"));
    const auto manager = newManager();
    EXPECT_TRUE(manager->installService(QString()));
    EXPECT_EQ(log.levelOf(QStringLiteral("ORVZELT init script is not present in %1")
                              .arg(root.file(QStringLiteral("/opt/orv/orvzelt/scripts/")))),
              QStringLiteral("[INFO]"));
    EXPECT_FALSE(QFileInfo::exists(initScript()));
    EXPECT_EQ(manager->getServiceStatus(), SERVICE_NOT_INSTALLED);
}

// The copy replaces the installed script in one step: when it fails, an earlier script stays whole
// and still counts; without one the install fails and no link is made.
TEST_F(ServiceInstall, FailedCopyKeepsAnEarlierScript)
{
    makeRunLevelDirs(QStringLiteral("/etc/rc"));
    QFile::remove(root.file(QStringLiteral("/opt/orv/orvzelt/scripts/orvzeltd")));
    // A folder at the shipped script's path makes the copy fail.
    ASSERT_TRUE(QDir().mkpath(root.file(QStringLiteral("/opt/orv/orvzelt/scripts/orvzeltd"))));   // unreadable
    const auto manager = newManager();

    EXPECT_TRUE(manager->installService(QString()));
    EXPECT_TRUE(log.contains(QStringLiteral("ORVZELT init script name orvzeltd copy to /etc/init.d directory failed\n")));
    // With no installed script to point at, no link is made.
    EXPECT_EQ(links(QStringLiteral("/etc/rc")), QStringList());

    // Now an earlier script is in place: the failed copy leaves it untouched, the links point at
    // it and the install reports success.
    installInitScript();
    EXPECT_FALSE(manager->installService(QString()));
    EXPECT_EQ(orvtest::readBytes(initScript()), QByteArray("#!/bin/sh\n"));
    EXPECT_EQ(links(QStringLiteral("/etc/rc")), expectedLinks(QStringLiteral("/etc/rc")));
}

// A link at the installed script's path is replaced, never written through.
TEST_F(ServiceInstall, ReplacesALinkAtTheInstalledScriptsPath)
{
    makeRunLevelDirs(QStringLiteral("/etc/rc"));
    root.write(QStringLiteral("/etc/elsewhere"), "keep");
    // The installed script's path is a symlink to another file, which must keep its contents.
    ASSERT_TRUE(QFile::link(root.file(QStringLiteral("/etc/elsewhere")), initScript()));
    EXPECT_FALSE(newManager()->installService(QString()));
    EXPECT_FALSE(QFileInfo(initScript()).isSymLink());
    EXPECT_EQ(orvtest::readBytes(initScript()), shipped());
    EXPECT_EQ(orvtest::readBytes(root.file(QStringLiteral("/etc/elsewhere"))), QByteArray("keep"));
}

TEST_F(ServiceInstall, RemovalLeavesStrayLinksWithoutAScriptAndSkipsMissingLinks)
{
    makeRunLevelDirs(QStringLiteral("/etc/rc"));
    const auto manager = newManager();
    ASSERT_FALSE(manager->installService(QString()));
    // Removing one link first shows that uninstalling skips a missing link and still succeeds.
    ASSERT_TRUE(QFile::remove(root.file(QStringLiteral("/etc/rc5.d/S99orvzeltd"))));
    EXPECT_FALSE(manager->unInstallService());
    EXPECT_EQ(links(QStringLiteral("/etc/rc")), QStringList());
    EXPECT_FALSE(QFileInfo::exists(initScript()));

    // After the script is gone, a new link to it counts as stray: a second uninstall succeeds and
    // leaves the link in place.
    ASSERT_TRUE(QFile::link(initScript(), root.file(QStringLiteral("/etc/rc3.d/S99orvzeltd"))));
    EXPECT_FALSE(manager->unInstallService());
    EXPECT_TRUE(QFileInfo(root.file(QStringLiteral("/etc/rc3.d/S99orvzeltd"))).isSymLink());
}

}  // namespace
