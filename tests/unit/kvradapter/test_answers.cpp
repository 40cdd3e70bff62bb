// Controller answers holding values that the settings tree may not hold (arrays of numbers, arrays
// of arrays): the operations that report results report them, and never let the JSON reader's
// exception out.

#include <QJsonArray>

#include <functional>
#include <stdexcept>

#include "controllertest.h"
#include "hintent.h"
#include "orvtoolsconstants.h"
#include "orvtoolsns.h"

namespace {

// Whether the JSON reader gives a tree for a text with such arrays (it reads them into number
// lists, or passes over what the tree cannot hold), or throws.
bool readerHoldsNumberArrays()
{
    try {
        return !CHIntent::toHIntentFromJson(QStringLiteral(R"({"n": 1, "a": [1, 2], "b": [[1], [2.5]]})")).isNull();
    } catch (const std::exception&) {
        return false;
    }
}

struct Row {
    const char* name;
    QString resource;        // the controller resource that gets the member
    QString key;
    QJsonValue value;
    // The operation; what it returned or threw, as text.
    std::function<QString(CKVRAdapter&)> run;
    QString whenHeld;        // the outcome when the reader holds the value
    QString whenRefused;     // the outcome when it cannot
};

QString outcome(const std::function<QString()>& action)
{
    try {
        return action();
    } catch (const std::exception& e) {
        return QStringLiteral("threw: ") + QString::fromUtf8(e.what());
    }
}

class Answers : public ControllerTest
{
protected:
    Answers() : ControllerTest(QStringLiteral("empty")) {}
};

TEST_F(Answers, NumberArraysNeverThrowOutOfOperationsThatReportResults)
{
    const QJsonArray versions{1, 2};
    const QJsonArray nested{QJsonArray{1, 2}, QJsonArray{3}};
    const QJsonArray samples{230, 231};
    const auto code = [](RetCode result) { return QString::number(result); };
    const auto registration = [](CKVRAdapter& a) {
        a.initializeORVZELTNS();
        return QStringLiteral("registered ") + CKVRAdapterTestPeer::agentLink(a);
    };
    const QString registered = QStringLiteral("registered /rest/v1/Providers/2/orvzelt");
    const QString interactFailed = QStringLiteral("threw: Failed to interact with ZIRM");
    const QList<Row> rows = {
        {"another provider's entry, registration", "/rest/v1/Providers/1", "SupportedVersions", versions, registration,
         registered, interactFailed},
        {"another provider's entry, nested, registration", "/rest/v1/Providers/1", "Matrix", nested, registration,
         registered, interactFailed},
        {"another provider's entry, whether the agent is registered", "/rest/v1/Providers/1", "SupportedVersions",
         versions, [](CKVRAdapter& a) { return QString::number(a.doesORVZELTNameSpaceExists()); }, "0", "0"},
        {"another provider's entry, the server settings", "/rest/v1/Providers/1", "SupportedVersions", versions,
         [](CKVRAdapter& a) { return QString::number(a.checkOSSettingsExists()); }, "1", interactFailed},
        {"the first system, TPM check", "/rest/v1/Systems/1", "PowerSamples", samples,
         [=](CKVRAdapter& a) { return code(a.tpmCheck()); }, "0", "1"},
        {"the first manager, firmware check", "/rest/v1/Managers/1", "FanSpeeds", samples,
         [=](CKVRAdapter& a) { return code(a.ZirmversionAndQVLcheck()); }, "0", "1"},
        {"a virtual-media resource, its search", "/rest/v1/Managers/1/VirtualMedia/2", "Slots", nested,
         [=](CKVRAdapter& a) {
             QString path;
             return code(a.getVirtualMediaPath(path)) + " " + path;
         },
         "0 /rest/v1/Managers/1/VirtualMedia/2", "1 "},
        {"the appliance's task list, its read", kS + QStringLiteral("/tasksettings"), "Retries", samples,
         [=](CKVRAdapter& a) {
             CHIntent out;
             return code(a.get(QStringLiteral("orvserversettings"), out, QStringLiteral("tasksettings")));
         },
         "0", "1"},
    };
    const bool held = readerHoldsNumberArrays();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake.seed(QStringLiteral("empty"));
        fake.clearCalls();
        QFile::remove(cacheFile());
        QJsonObject resource = fake.resource(row.resource).toObject();
        resource.insert(row.key, row.value);
        fake.setResource(row.resource, resource);

        CKVRAdapter adapter(appDir());
        EXPECT_EQ(outcome([&] { return row.run(adapter); }).toStdString(),
                  (held ? row.whenHeld : row.whenRefused).toStdString());
        if (!held) {
            EXPECT_EQ(log.levelOf(QStringLiteral("Unable to read the answer for %1: Type is not convertible to string")
                                      .arg(row.resource)),
                      QStringLiteral("[ERROR]"));
        }
        EXPECT_LE(fake.calls("rawpost").size(), 1);
        EXPECT_TRUE(fake.calls("rawdelete").isEmpty());
    }
}

}  // namespace
