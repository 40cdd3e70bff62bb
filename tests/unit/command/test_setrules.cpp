#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "command.h"
#include "orvtoolsapplication.h"
#include "testsupport.h"

namespace {

struct Rule {
    int index;
    const char* value;
    bool accepted;
    const char* after;   // the value after the check; null: unchanged
};

TEST(SetValueRules, EveryKeyAtItsEdges)
{
    const Rule rules[] = {
        {1, "5", true, nullptr}, {1, "1440", true, nullptr}, {1, "4", false, nullptr}, {1, "1441", false, nullptr},
        {1, "sixty", false, nullptr}, {1, "", false, nullptr},
        {2, "AutoDeploy", true, nullptr}, {2, "autostage", true, nullptr}, {2, "AUTODEPLOYREBOOT", true, nullptr},
        {2, "OnDemand", true, nullptr}, {2, "AUTO", false, nullptr}, {2, "", false, nullptr},
        {3, "/var/staging", true, nullptr}, {3, " ", true, nullptr}, {3, "", false, nullptr},
        {4, "rewrite,all", true, "ALL"}, {4, "Rewrite,Firmware", true, nullptr}, {4, "software", true, nullptr},
        {4, "ALL,bogus", false, nullptr}, {4, "rewrite,", false, nullptr}, {4, "", false, nullptr},
        {4, "rewrite, firmware", false, nullptr},
        {5, "true", true, nullptr}, {5, "FALSE", true, nullptr}, {5, "yes", false, nullptr},
        {6, "snmp,WBEM", true, nullptr}, {6, "NMX", true, nullptr}, {6, "snmp, WBEM", false, nullptr},
        {6, "snmp,,nmx", false, nullptr}, {6, "snmp,", false, nullptr}, {6, "", false, nullptr},
        {7, "if-needed", true, nullptr}, {7, "Yes", true, nullptr}, {7, "NO", true, nullptr}, {7, "maybe", false, nullptr},
        {8, "", true, nullptr},
        {9, "60", true, nullptr}, {9, "3600", true, nullptr}, {9, "59", false, nullptr}, {9, "3601", false, nullptr},
        {10, "none", true, nullptr}, {10, "NONE", true, nullptr}, {10, "http://host/b/base.ISO", true, nullptr},
        {10, "HTTPS://host/base.iso", true, nullptr}, {10, "ftp://host/base.iso", false, nullptr},
        {10, "https://host/base.img", false, nullptr}, {10, "/srv/base.iso", false, nullptr},
        {10, "http://ho st/[x.iso", false, nullptr},
        {11, "False", true, nullptr}, {11, "0", false, nullptr},
        {12, "0", true, nullptr}, {12, "", true, nullptr}, {12, "many", true, nullptr}, {12, "7", true, nullptr},
        {12, "-1", false, nullptr},
        {13, "TRUE", true, nullptr}, {13, "on", false, nullptr},
        {0, "anything", true, nullptr}, {14, "", true, nullptr}, {15, "x", true, nullptr}, {18, "y", true, nullptr},
        {19, "z", true, nullptr}, {-3, "z", true, nullptr},
    };
    for (const Rule& rule : rules) {
        QString value = QString::fromUtf8(rule.value);
        EXPECT_EQ(CCommand::validateValuesSetCommandParam(rule.index, value), rule.accepted)
            << "index " << rule.index << " value '" << rule.value << "'";
        EXPECT_EQ(value, QString::fromUtf8(rule.after ? rule.after : rule.value)) << "index " << rule.index;
    }
    QString message(256, QLatin1Char('m'));
    EXPECT_TRUE(CCommand::validateValuesSetCommandParam(KEY_REBOOTMESSAGE, message));
    message += QLatin1Char('m');
    EXPECT_FALSE(CCommand::validateValuesSetCommandParam(KEY_REBOOTMESSAGE, message));
}

TEST(SetValueRules, KeyTablesAndInternalKeys)
{
    QHash<QString, int> publicKeys = {{QStringLiteral("STALE"), 99}};
    QHash<QString, int> internalKeys = {{QStringLiteral("OTHER"), 42}, {QStringLiteral("ORVMAVOPID"), 1}};
    CCommand::initSetCommandParamHash(publicKeys, internalKeys);
    const QStringList expectedPublic = {"POLLINGINTERVALINMINUTES", "MODE", "STAGINGDIRECTORY", "FORCE", "IGNOREWARNINGS",
                                        "OPTIONALCOMPONENTS", "REBOOTALLOWED", "REBOOTMESSAGE", "REBOOTDELAY",
                                        "BASELINEURI", "SAVELOGS", "STAGERETRYCOUNT", "TPMBYPASSFLAG"};
    ASSERT_EQ(publicKeys.size(), 13);
    for (int i = 0; i < expectedPublic.size(); ++i)
        EXPECT_EQ(publicKeys.value(expectedPublic.at(i)), i + 1) << expectedPublic.at(i).toStdString();
    const QStringList expectedInternal = {"OPERATIONREQUESTOR", "ISSELFUPDATE", "ORVMAVOPID", "REQUESTSTATUS",
                                          "BASELINEVERSION"};
    EXPECT_EQ(internalKeys.size(), 6);
    EXPECT_EQ(internalKeys.value(QStringLiteral("OTHER")), 42);
    for (int i = 0; i < expectedInternal.size(); ++i)
        EXPECT_EQ(internalKeys.value(expectedInternal.at(i)), i + 14);

    QString value = QStringLiteral("x");
    EXPECT_FALSE(CCommand::validateValuesSpecialSetCommandParam(KEY_ISSELFUPDATE, value, false));
    EXPECT_TRUE(CCommand::validateValuesSpecialSetCommandParam(KEY_ISSELFUPDATE, value, true));
    EXPECT_TRUE(CCommand::validateValuesSpecialSetCommandParam(KEY_BASELINEVERSION, value, true));
    EXPECT_FALSE(CCommand::validateValuesSpecialSetCommandParam(KEY_STAGINGDIRECTORY, value, true));
    EXPECT_FALSE(CCommand::validateValuesSpecialSetCommandParam(19, value, true));
}

TEST(TimeToWait, WaitsAtLeastTheTimeAndHandlesPendingEvents)
{
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    QElapsedTimer timer;
    timer.start();
    CORVTOOLSApplication::timeToWait(300);
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(fired);

    timer.restart();
    CORVTOOLSApplication::timeToWait(0);
    CORVTOOLSApplication::timeToWait(-5);
    EXPECT_LT(timer.elapsed(), 100);

    orvtest::ScopedEnv scale("ORVZELT_TEST_TIME_SCALE", "0.01");
    timer.restart();
    CORVTOOLSApplication::timeToWait(10000);
    EXPECT_LT(timer.elapsed(), 1000);
}

}  // namespace
