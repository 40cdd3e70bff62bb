#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "global.h"
#include "testsupport.h"

namespace {

// The guard in a test build sees the test root as "/": each row names a path below the root
// (or, with a leading '!', a path taken as it is).
class FolderGuard : public ::testing::Test
{
protected:
    orvtest::TestRoot root;
    orvtest::GlobalLog log;

    QString under(const QString& fixed) const { return root.path() + fixed; }
};

TEST_F(FolderGuard, RefusesSystemAndAgentFoldersAndAcceptsStagingFolders)
{
    QDir().mkpath(under("/etc"));
    QDir().mkpath(under("/opt/orv/orvzelt"));
    QDir().mkpath(under("/var/lib/orvzelt/staging"));
    QDir().mkpath(under("/opt/staging"));
    QFile::link(root.path(), under("/opt/toroot"));
    QFile::link(under("/etc"), under("/opt/toetc"));

    struct Case
    {
        QString path;
        bool clearable;
    };
    const Case cases[] = {
        {QString(), false},
        {QStringLiteral("staging"), false},
        {QStringLiteral("./opt/staging"), false},
        {under(""), false},
        {under("/"), false},
        {under("/etc"), false},
        {under("/etc/"), false},
        {under("/./etc/"), false},
        {under("/usr/../etc"), false},
        {under("/etc/cron.hourly"), false},
        {under("/usr/lib"), false},
        {under("/boot/efi"), false},
        {under("/opt"), false},
        {under("/tmp"), false},
        {under("/home"), false},
        {under("/var"), false},
        {under("/var/lib"), false},
        {under("/var/log"), false},
        {under("/opt/orv"), false},
        {under("/opt/orv/orvzelt"), false},
        {under("/opt/orv/orvzelt/"), false},
        {under("/opt/toroot"), false},
        {under("/opt/toetc"), false},
        {QStringLiteral("/"), false},
        {QStringLiteral("/srv/staging"), false},     // outside the test root
        {under("/opt/staging"), true},
        {under("/opt/orv/orvzelt/staging"), true},
        {under("/var/lib/orvzelt/staging"), true},
        {under("/home/admin/staging"), true},
        {under("/tmp/staging"), true},
        {under("/srv/baseline"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(CGlobal::isClearableFolder(c.path), c.clearable);
    }
}

TEST_F(FolderGuard, RefusalIsLoggedAtErrorWithThePath)
{
    EXPECT_FALSE(CGlobal::isClearableFolder(under("/etc")));
    const QStringList messages = log.messages();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.last().contains(under("/etc")));
    EXPECT_EQ(log.levelOf(messages.last()), QStringLiteral("[ERROR]"));
}

} // namespace
