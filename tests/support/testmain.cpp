#include <QCoreApplication>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "global.h"

namespace {

// The agent's folder (CGlobal::g_zeltBinDir) as each test finds it: "bin" in a folder of that test
// alone, outside every test root, so that the backups the agent keeps beside it ("../config") are
// never another test's. The agent of a test may read there but not write: a fixture whose agent
// keeps files gives it a folder inside its root (orvtest::ScopedBinDir), and a test that wrote
// into its own private folder instead fails, told what it wrote.
class AgentFolderOutsideTheRoot : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        m_folder =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orvtest-no-agent-folder-XXXXXX"));
        // Made, as an installed agent's is: its paths ("bin/../config") pass through it.
        QDir().mkpath(binFolder());
        CGlobal::g_zeltBinDir = QDir(binFolder());
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        QStringList written;
        QDirIterator it(m_folder->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (it.next() != binFolder())
                written << it.filePath();
        }
        if (!written.isEmpty())
            ADD_FAILURE() << "The agent wrote into its folder outside the test root: "
                          << written.join(QStringLiteral(", ")).toStdString()
                          << "; give the fixture's agent a folder inside its test root (orvtest::ScopedBinDir)";
        CGlobal::g_zeltBinDir = QDir(QString());
        m_folder.reset();
    }

private:
    QString binFolder() const { return m_folder->filePath(QStringLiteral("bin")); }

    std::unique_ptr<QTemporaryDir> m_folder;
};

}  // namespace

int main(int argc, char** argv)
{
    // Every test starts from the fixed system paths, the unscaled waits and the fixed search path:
    // it sets what it needs, never inheriting the caller's (a shell that ran the demo's set-up).
    for (const char* variable : {"ORVZELT_TEST_ROOT", "ORVZELT_TEST_TIME_SCALE", "ORVZELT_TEST_PATH"})
        qunsetenv(variable);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new AgentFolderOutsideTheRoot);
    return RUN_ALL_TESTS();
}
