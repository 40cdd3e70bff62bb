// EXPORTCONFIG through the built agent against the fake controller.

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>

#include "agentrunner.h"
#include "casename.h"
#include "testsupport.h"

namespace {

enum class Target { Named, Default, Folder };

struct ExportCase {
    const char* name;
    Target target;
    int exitCode;
};

ORVTEST_PRINT_BY_NAME(ExportCase)

class ExportThroughTheAgent : public ::testing::TestWithParam<ExportCase>
{
protected:
    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    orvtest::FakeRest& fake = agent.installFakeRest();
};

TEST_P(ExportThroughTheAgent, WritesAndListsTheSettings)
{
    const ExportCase& row = GetParam();
    QDir().mkpath(root.file("/out dir"));
    const QString named = row.target == Target::Folder ? root.file("/out dir") : root.file("/out dir/Backup.dat");
    const QDate day = QDate::currentDate();
    const orvtest::AgentRun run =
        agent.run(row.target == Target::Default ? QStringList{"/exportconfig"} : QStringList{"/exportconfig", named});
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output().toStdString();

    QString path = named;
    if (row.target == Target::Default) {
        const QStringList written = QDir(agent.binDir()).entryList({"ORVVeltaToolsConfiguration_*"});
        ASSERT_EQ(written.size(), 1);
        const QRegularExpression form("^ORVVeltaToolsConfiguration_(\\d\\d-\\d\\d-\\d{4})_\\d\\d-\\d\\d-\\d\\d\\.dat$");
        const QRegularExpressionMatch match = form.match(written.first());
        ASSERT_TRUE(match.hasMatch()) << written.first().toStdString();
        const QDate stamped = QDate::fromString(match.captured(1), "dd-MM-yyyy");
        EXPECT_TRUE(stamped == day || stamped == day.addDays(1)) << written.first().toStdString();
        path = agent.binDir() + "/" + written.first();
    }
    if (row.exitCode != 0) {
        EXPECT_EQ(run.output(), "Failed to export: Unable to create " + path + " file\n");
        return;
    }
    const QString listing = run.output();
    EXPECT_TRUE(listing.startsWith("Exporting configuration setting to " + path + "\n" +
                                   QString("Baseline URI").leftJustified(50, '.') + ":  " +
                                   QString("None").leftJustified(50) + "\n"))
        << listing.toStdString();
    EXPECT_TRUE(listing.endsWith("\n\nExported to " + path + " successfully\n")) << listing.toStdString();
    const QByteArray file = orvtest::readBytes(path);
    EXPECT_TRUE(file.startsWith("[<BASELINEURI>]\nNone\n[<FORCE>]\n\n[<REBOOTALLOWED>]\nIf-Needed\n")) << file.constData();
    EXPECT_TRUE(file.endsWith("[<MODE>]\nondemand\n[<STAGERETRYCOUNT>]\n3\n")) << file.constData();
    // An export writes no setting: the only writes are the synchronisation's before every command
    // (the appliance's task list copied, the time of the operation).
    for (const QJsonObject& call : fake.calls("rawput") + fake.calls("rawpatch")) {
        const QJsonObject body = QJsonDocument::fromJson(call["payload_text"].toString().toUtf8())["body"].toObject();
        const bool synchronised = call["path"].toString().endsWith("/orvzelt/tasksettings") ||
                                  body.keys() == QStringList{"LastOperationTime"};
        EXPECT_TRUE(synchronised) << call["payload_text"].toString().toStdString();
    }
}

const ExportCase kExports[] = {
    {"ToANamedFileInAFolderWithABlank", Target::Named, 0},
    {"ToTheDefaultFileBesideTheExecutable", Target::Default, 0},
    {"ToAFolder", Target::Folder, 1},
};
INSTANTIATE_TEST_SUITE_P(Agent, ExportThroughTheAgent, ::testing::ValuesIn(kExports), orvtest::CaseName());

}  // namespace
