#include <gtest/gtest.h>

#include "../hintent/treedump.h"
#include "hintent.h"
#include "hxtasksettingsns.h"
#include "orvtoolsns.h"
#include "orvtoolssettingsns.h"
#include "tasksettingsns.h"
#include "testsupport.h"

#include <functional>

namespace {

QSharedPointer<CHIntent> readTemplate(const char* file)
{
    const QByteArray json = orvtest::readBytes(QStringLiteral(ORVZELT_SOURCE_DIR "/schemas/") + QLatin1String(file));
    const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromJson(QString::fromUtf8(json));
    EXPECT_TRUE(tree) << file;
    return tree;
}

// Replaces a member whatever type it had.
template <class T>
void put(CHIntent& node, const char* key, T value)
{
    node.removeMember(QLatin1String(key));
    ASSERT_TRUE(node.amm(QLatin1String(key), value)) << key;
}

void drop(CHIntent& node, const char* key)
{
    ASSERT_TRUE(node.removeMember(QLatin1String(key))) << key;
}

CHIntent& rebootOptions(CHIntent& settings)
{
    bool ok = false;
    return *settings.gh(QStringLiteral("RebootOptions"), ok);
}

struct Row {
    const char* name;
    std::function<void(CHIntent&)> change;
    bool valid;
    QStringList messages;  // the entries written, in order
};

// Runs each row on a fresh copy of the template, checking the result, the entries the call wrote
// and their level.
template <class View>
void checkRows(const orvtest::GlobalLog& log, const QSharedPointer<CHIntent>& page, const QList<Row>& rows,
               const char* level)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        View view;
        view = *page;
        row.change(view);
        const int before = log.messages().size();
        EXPECT_EQ(view.isValid(), row.valid);
        QStringList expected;
        for (const QString& message : row.messages)
            expected << orvtest::GlobalLog::asWritten(message);
        EXPECT_EQ(log.messages().mid(before), expected);
        for (const QString& message : row.messages)
            EXPECT_EQ(log.levelOf(message), QLatin1String(level)) << message.toStdString();
    }
}

}  // namespace

TEST(ViewValidity, ShippedPagesAndAnEmptyTaskListAreValid)
{
    orvtest::TestRoot root;
    orvtest::GlobalLog log;

    CORVToolsNS orvzelt;
    orvzelt = *readTemplate("ORVZELT.json");
    EXPECT_TRUE(orvzelt.isValid());
    CORVToolsSettingsNS settings;
    settings = *readTemplate("ORVZELTSettings.json");
    EXPECT_TRUE(settings.isValid());
    EXPECT_TRUE(CTaskSettingsNS().isValid());

    CHXTaskSettingsNS tasks;
    tasks = *CHIntent::toHIntentFromJson(QStringLiteral(R"({"TaskSettings": []})"));
    EXPECT_TRUE(tasks.isValid());
    EXPECT_EQ(log.messages(), QStringList());
}

TEST(ViewValidity, OrvzeltNamespaceRules)
{
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    const QList<Row> rows = {
        {"three faults, one entry each in order",
         [](CHIntent& n) {
             put(n, "PollingIntervalInMinutes", 4);
             put(n, "StagingDirectory", "");
             put(n, "Mode", "auto");
         },
         false,
         {"PollingIntervalInMinutes value 4 is invalid", "Staging directory value  is invalid",
          "Mode value auto is invalid"}},
        {"interval 5", [](CHIntent& n) { put(n, "PollingIntervalInMinutes", 5); }, true, {}},
        {"interval 1440", [](CHIntent& n) { put(n, "PollingIntervalInMinutes", 1440); }, true, {}},
        {"interval 1441", [](CHIntent& n) { put(n, "PollingIntervalInMinutes", 1441); }, false,
         {"PollingIntervalInMinutes value 1441 is invalid"}},
        {"interval as text", [](CHIntent& n) { put(n, "PollingIntervalInMinutes", "30"); }, true, {}},
        {"interval a word reads as 0", [](CHIntent& n) { put(n, "PollingIntervalInMinutes", "often"); }, false,
         {"PollingIntervalInMinutes value 0 is invalid"}},
        {"mode in mixed case", [](CHIntent& n) { put(n, "Mode", "AutoStage"); }, true, {}},
        {"requestor in other case", [](CHIntent& n) { put(n, "OperationRequestor", "orvhalvex"); }, true, {}},
        {"unknown requestor, silently", [](CHIntent& n) { put(n, "OperationRequestor", "admin"); }, false, {}},
        {"missing requestor, silently", [](CHIntent& n) { drop(n, "OperationRequestor"); }, false, {}},
        {"everything missing",
         [](CHIntent& n) {
             drop(n, "PollingIntervalInMinutes");
             drop(n, "StagingDirectory");
             drop(n, "Mode");
             drop(n, "OperationRequestor");
         },
         false,
         {"Unable to find polling interval in orvzelt settings namespace",
          "Unable to find Staging directory in orvzelt settings namespace", "Unable to find mode in orvzelt namespace"}},
        {"interval held as a child",
         [](CHIntent& n) {
             const CHIntent child;
             put(n, "PollingIntervalInMinutes", &child);
         },
         false,
         {"Unable to find polling interval in orvzelt settings namespace"}},
    };
    checkRows<CORVToolsNS>(log, readTemplate("ORVZELT.json"), rows, "[INFO]");
}

TEST(ViewValidity, SettingsNamespaceRules)
{
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    const QString longMessage(256, QLatin1Char('m'));
    const QList<Row> rows = {
        {"baseline none in lower case", [](CHIntent& n) { put(n, "UriBaseline", "none"); }, true, {}},
        {"baseline http image in capitals", [](CHIntent& n) { put(n, "UriBaseline", "http://host/b/SPP.ISO"); }, true,
         {}},
        {"baseline https image", [](CHIntent& n) { put(n, "AdditionalBaseline", "HTTPS://host/spp.iso"); }, true, {}},
        {"baseline over ftp", [](CHIntent& n) { put(n, "UriBaseline", "ftp://host/spp.iso"); }, false,
         {"Baseline uri value ftp://host/spp.iso is invalid"}},
        {"baseline not an image", [](CHIntent& n) { put(n, "UriBaseline", "http://host/spp.zip"); }, false,
         {"Baseline uri value http://host/spp.zip is invalid"}},
        {"baseline missing", [](CHIntent& n) { drop(n, "UriBaseline"); }, false,
         {"Unable to find Baseline uri in orvzelt settings namespace"}},
        {"additional baseline missing", [](CHIntent& n) { drop(n, "AdditionalBaseline"); }, false,
         {"Unable to find Additional Baseline uri in orvzelt settings namespace"}},
        {"additional baseline bad", [](CHIntent& n) { put(n, "AdditionalBaseline", "spp.iso"); }, false,
         {"Additional Baseline uri value spp.iso is invalid"}},
        {"baseline with a password in its URL",
         [](CHIntent& n) {
             put(n, "UriBaseline", "http://ops:s3cr%40t@host/spp.zip");
             put(n, "AdditionalBaseline", "ftp://ops:pw@host/add.iso");
         },
         false,
         {"Baseline uri value http://****@host/spp.zip is invalid",
          "Additional Baseline uri value ftp://****@host/add.iso is invalid"}},
        {"request status in lower case",
         [](CHIntent& n) { put(n, "RequestStatus", "installedpendingreboot"); }, true, {}},
        {"request status unknown", [](CHIntent& n) { put(n, "RequestStatus", "Done"); }, false,
         {"Request Status value Done is invalid"}},
        {"request status missing", [](CHIntent& n) { drop(n, "RequestStatus"); }, false,
         {"Unable to find request status in orvzelt settings namespace"}},
        {"operation mode in lower case", [](CHIntent& n) { put(n, "OperationMode", "offline"); }, true, {}},
        {"operation mode unknown", [](CHIntent& n) { put(n, "OperationMode", "Manual"); }, false,
         {"Operation Mode value Manual is invalid"}},
        {"operation mode missing", [](CHIntent& n) { drop(n, "OperationMode"); }, false,
         {"Unable to find Operation Mode in orvzelt settings namespace"}},
        {"reboot options missing: one entry, after the earlier faults",
         [](CHIntent& n) {
             put(n, "RequestStatus", "Done");
             drop(n, "RebootOptions");
         },
         false,
         {"Request Status value Done is invalid", "Unable to find reboot options in orvzelt settings namespace"}},
        {"reboot options not a child", [](CHIntent& n) { put(n, "RebootOptions", "No"); }, false,
         {"Unable to find reboot options in orvzelt settings namespace"}},
        {"reboot options empty",
         [](CHIntent& n) {
             CHIntent& options = rebootOptions(n);
             drop(options, "DelaySeconds");
             drop(options, "RebootMessage");
             drop(options, "Action");
         },
         false,
         {"Unable to find reboot delay in orvzelt settings namespace",
          "Unable to find reboot message in orvzelt settings namespace",
          "Unable to find reboot action in orvzelt settings namespace"}},
        {"delay 60", [](CHIntent& n) { put(rebootOptions(n), "DelaySeconds", 60); }, true, {}},
        {"delay 3600", [](CHIntent& n) { put(rebootOptions(n), "DelaySeconds", 3600); }, true, {}},
        {"delay 59", [](CHIntent& n) { put(rebootOptions(n), "DelaySeconds", 59); }, false,
         {"Reboot delay value 59 is invalid"}},
        {"delay 3601", [](CHIntent& n) { put(rebootOptions(n), "DelaySeconds", 3601); }, false,
         {"Reboot delay value 3601 is invalid"}},
        {"message of 256 characters", [=](CHIntent& n) { put(rebootOptions(n), "RebootMessage", longMessage); }, true,
         {}},
        {"message of 257 characters",
         [=](CHIntent& n) { put(rebootOptions(n), "RebootMessage", longMessage + QLatin1Char('m')); }, false,
         {"Reboot message value " + longMessage + "m is invalid"}},
        {"action in lower case", [](CHIntent& n) { put(rebootOptions(n), "Action", "if-needed"); }, true, {}},
        {"action unknown", [](CHIntent& n) { put(rebootOptions(n), "Action", "Maybe"); }, false,
         {"Reboot action value Maybe is invalid"}},
    };
    checkRows<CORVToolsSettingsNS>(log, readTemplate("ORVZELTSettings.json"), rows, "[INFO]");
}

TEST(ViewValidity, ApplianceTaskListRules)
{
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    const QString goodTask = QStringLiteral(
        R"({"Properties": {"BaselineSettings": {"Type": "BIOS", "Order": 1, "ProgramName": "bios/setup"},
                           "TaskResults": {"TaskState": "Pending", "MessageID": ""}}})");
    const auto task = [](const char* baselineSettings, const char* taskState) {
        return QStringLiteral(R"({"Properties": {"BaselineSettings": {%1}, "TaskResults": {"TaskState": "%2"}}})")
            .arg(QLatin1String(baselineSettings), QLatin1String(taskState));
    };
    const QString prefix = QStringLiteral("{\"TaskSettings\": [");
    struct HxRow {
        const char* name;
        QString json;
        bool valid;
        QStringList messages;
    };
    const HxRow rows[] = {
        {"one good task", prefix + goodTask + "]}", true, {}},
        {"list missing", QStringLiteral(R"({"Other": 1})"), false,
         {"Unable to read TaskSettings from orvserversettings/tasksettings namespace"}},
        {"a single task instead of a list", QStringLiteral(R"({"TaskSettings": )") + goodTask + "}", false,
         {"Unable to read TaskSettings from orvserversettings/tasksettings namespace"}},
        {"a list of texts", QStringLiteral(R"({"TaskSettings": ["a"]})"), false,
         {"Unable to read TaskSettings from orvserversettings/tasksettings namespace"}},
        {"task states keep their case", prefix + task(R"("Type": "firmware")", "pending") + "]}", false,
         {"TaskSate value pending read from orvserversettings/tasksettings namespace is invalid"}},
        {"a bad task before a good one", prefix + task(R"("Type": "firmware")", "Done") + "," + goodTask + "]}", false,
         {"TaskSate value Done read from orvserversettings/tasksettings namespace is invalid"}},
        {"every task is checked",
         prefix + task(R"("Type": "firmware")", "Done") + "," + task(R"("Type": "firmware")", "idle") + "]}", false,
         {"TaskSate value Done read from orvserversettings/tasksettings namespace is invalid",
          "TaskSate value idle read from orvserversettings/tasksettings namespace is invalid"}},
        {"empty program name: its entry only, task results not read",
         prefix + task(R"("Type": "BIOS", "Order": 2, "ProgramName": "")", "bad") + "]}", false,
         {"Error in ProgramName value  read from orvserversettings/tasksettings namespace is invalid"}},
        {"storage task without program and order", prefix + task(R"("Type": "Storage")", "Idle") + "]}", false,
         {"Error in ProgramName value  read from orvserversettings/tasksettings namespace is invalid",
          "Error in Order value -3276890 read from orvserversettings/tasksettings namespace is invalid"}},
        {"order as a word reads as 0",
         prefix + task(R"("Type": "bios", "Order": "first", "ProgramName": "p")", "Running") + "]}", true, {}},
        {"order as an object",
         prefix + task(R"("Type": "bios", "Order": {"n": 1}, "ProgramName": "p")", "Running") + "]}", false,
         {"Error in Order value -3276890 read from orvserversettings/tasksettings namespace is invalid"}},
        {"firmware task needs no program", prefix + task(R"("Type": "firmware")", "Activated") + "]}", true, {}},
        {"task without type, silently", prefix + task(R"("Order": 1)", "Idle") + "]}", false, {}},
        {"task without properties", QStringLiteral(R"({"TaskSettings": [{"Name": "t"}]})"), false,
         {"Unable to read Properties from orvserversettings/tasksettings namespace"}},
        {"task without baseline settings",
         QStringLiteral(R"({"TaskSettings": [{"Properties": {"TaskResults": {"TaskState": "Idle"}}}]})"), false,
         {"Unable to read BaselineSettings from orvserversettings/tasksettings namespace"}},
        {"task without results",
         QStringLiteral(R"({"TaskSettings": [{"Properties": {"BaselineSettings": {"Type": "firmware"}}}]})"), false,
         {"Unable to read TaskResults from orvserversettings/tasksettings namespace"}},
        {"task without state",
         QStringLiteral(
             R"({"TaskSettings": [{"Properties": {"BaselineSettings": {"Type": "x"}, "TaskResults": {"M": ""}}}]})"),
         false, {"Unable to read TaskSate from orvserversettings/tasksettings namespace"}},
    };
    for (const HxRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromJson(row.json);
        ASSERT_TRUE(tree) << row.json.toStdString();
        CHXTaskSettingsNS view;
        view = *tree;
        const int before = log.messages().size();
        EXPECT_EQ(view.isValid(), row.valid);
        QStringList expected;
        for (const QString& message : row.messages)
            expected << orvtest::GlobalLog::asWritten(message);
        EXPECT_EQ(log.messages().mid(before), expected);
        for (const QString& message : row.messages)
            EXPECT_EQ(log.levelOf(message), QLatin1String("[ERROR]")) << message.toStdString();
    }
}
