/*
 * Checks the SET value rules and the SET key tables through CCommand's static helpers. The first
 * test runs a table of key and value rows through validateValuesSetCommandParam, which may rewrite
 * the value in place, and then probes the length limit of the reboot message. The second fills the
 * public and internal word-to-key hashes with initSetCommandParamHash, compares them with the SET
 * key table, and then checks which keys validateValuesSpecialSetCommandParam lets through.
 * keyCount ties the expected sizes to setKeyRows, so a new row needs no edit to the counts.
 */
#include <gtest/gtest.h>

#include "command.h"
#include "setkeys.h"
#include "testsupport.h"

namespace {

// How many rows of the SET key table are internal (or public).
int keyCount(bool internal)
{
    int count = 0;
    // Rows are counted by their internal flag, so the result follows every row added to
    // setKeyRows.
    for (const SetKeyRow& row : setKeyRows()) {
        if (row.internal == internal)
            ++count;
    }
    return count;
}

// One table row: the SET key number, the raw UTF-8 value, whether the check must accept it, and
// the value it must leave behind.
struct Rule {
    int index;
    const char* value;
    bool accepted;
    const char* after;   // the value after the check; null: unchanged
};

TEST(SetValueRules, EveryKeyAtItsEdges)
{
    // Each range is tried just inside and just outside its edges: the polling interval takes 5 to
    // 1440 and the reboot delay 60 to 3600. Word lists must have no space after a comma and no
    // empty item, and case does not matter for the words. Keys 0, 19 and -3 and the internal keys
    // are accepted with the values given.
    const Rule rules[] = {
        {KEY_POLLINGINTERVALINMINUTES, "5", true, nullptr},
        {KEY_POLLINGINTERVALINMINUTES, "1440", true, nullptr},
        {KEY_POLLINGINTERVALINMINUTES, "4", false, nullptr},
        {KEY_POLLINGINTERVALINMINUTES, "1441", false, nullptr},
        {KEY_POLLINGINTERVALINMINUTES, "sixty", false, nullptr},
        {KEY_POLLINGINTERVALINMINUTES, "", false, nullptr},
        {KEY_MODE, "AutoDeploy", true, nullptr},
        {KEY_MODE, "autostage", true, nullptr},
        {KEY_MODE, "AUTODEPLOYREBOOT", true, nullptr},
        {KEY_MODE, "OnDemand", true, nullptr},
        {KEY_MODE, "AUTO", false, nullptr},
        {KEY_MODE, "", false, nullptr},
        {KEY_STAGINGDIRECTORY, "/var/staging", true, nullptr},
        {KEY_STAGINGDIRECTORY, " ", true, nullptr},
        {KEY_STAGINGDIRECTORY, "", false, nullptr},
        {KEY_FORCE, "rewrite,all", true, "ALL"},
        {KEY_FORCE, "Rewrite,Firmware", true, nullptr},
        {KEY_FORCE, "software", true, nullptr},
        {KEY_FORCE, "ALL,bogus", false, nullptr},
        {KEY_FORCE, "rewrite,", false, nullptr},
        {KEY_FORCE, "", false, nullptr},
        {KEY_FORCE, "rewrite, firmware", false, nullptr},
        {KEY_IGNOREWARNINGS, "true", true, nullptr},
        {KEY_IGNOREWARNINGS, "FALSE", true, nullptr},
        {KEY_IGNOREWARNINGS, "yes", false, nullptr},
        {KEY_OPTIONALCOMPONENTS, "snmp,WBEM", true, nullptr},
        {KEY_OPTIONALCOMPONENTS, "NMX", true, nullptr},
        {KEY_OPTIONALCOMPONENTS, "snmp, WBEM", false, nullptr},
        {KEY_OPTIONALCOMPONENTS, "snmp,,nmx", false, nullptr},
        {KEY_OPTIONALCOMPONENTS, "snmp,", false, nullptr},
        {KEY_OPTIONALCOMPONENTS, "", false, nullptr},
        {KEY_REBOOTALLOWED, "if-needed", true, nullptr},
        {KEY_REBOOTALLOWED, "Yes", true, nullptr},
        {KEY_REBOOTALLOWED, "NO", true, nullptr},
        {KEY_REBOOTALLOWED, "maybe", false, nullptr},
        {KEY_REBOOTMESSAGE, "", true, nullptr},
        {KEY_REBOOTMESSAGE, "Neustart in K\xc3\xbcrze, \xe2\x9c\x93 \xf0\x9f\x94\xa7", true, nullptr},
        {KEY_REBOOTMESSAGE, "first\nsecond", false, nullptr},
        {KEY_REBOOTMESSAGE, "\x1b]0;title\x07", false, nullptr},
        {KEY_REBOOTMESSAGE, "tab\there", false, nullptr},
        {KEY_REBOOTMESSAGE, "line\xe2\x80\xa8separator", false, nullptr},
        {KEY_REBOOTDELAY, "60", true, nullptr},
        {KEY_REBOOTDELAY, "3600", true, nullptr},
        {KEY_REBOOTDELAY, "59", false, nullptr},
        {KEY_REBOOTDELAY, "3601", false, nullptr},
        {KEY_BASELINEURI, "none", true, nullptr},
        {KEY_BASELINEURI, "NONE", true, nullptr},
        {KEY_BASELINEURI, "http://host/b/base.ISO", true, nullptr},
        {KEY_BASELINEURI, "HTTPS://host/base.iso", true, nullptr},
        {KEY_BASELINEURI, "ftp://host/base.iso", false, nullptr},
        {KEY_BASELINEURI, "https://host/base.img", false, nullptr},
        {KEY_BASELINEURI, "/srv/base.iso", false, nullptr},
        {KEY_BASELINEURI, "http://ho st/[x.iso", false, nullptr},
        {KEY_SAVELOGS, "False", true, nullptr},
        {KEY_SAVELOGS, "0", false, nullptr},
        {KEY_STAGERETRYCOUNT, "0", true, nullptr},
        {KEY_STAGERETRYCOUNT, "", true, nullptr},
        {KEY_STAGERETRYCOUNT, "many", true, nullptr},
        {KEY_STAGERETRYCOUNT, "7", true, nullptr},
        {KEY_STAGERETRYCOUNT, "-1", false, nullptr},
        {KEY_TPMBYPASSFLAG, "TRUE", true, nullptr},
        {KEY_TPMBYPASSFLAG, "on", false, nullptr},
        {0, "anything", true, nullptr},
        {KEY_OPERATIONREQUESTOR, "", true, nullptr},
        {KEY_ISSELFUPDATE, "x", true, nullptr},
        {KEY_BASELINEVERSION, "y", true, nullptr},
        {19, "z", true, nullptr},
        {-3, "z", true, nullptr},
    };
    for (const Rule& rule : rules) {
        // The value is held in a variable because the check takes it by reference and may rewrite
        // it, as FORCE turns "rewrite,all" into "ALL".
        QString value = QString::fromUtf8(rule.value);
        EXPECT_EQ(CCommand::validateValuesSetCommandParam(rule.index, value), rule.accepted)
            << "index " << rule.index << " value '" << rule.value << "'";
        // With no after value the check must leave the input untouched, whether it accepts it or
        // refuses it.
        EXPECT_EQ(value, QString::fromUtf8(rule.after ? rule.after : rule.value)) << "index " << rule.index;
    }
    // A reboot message of 256 characters is the longest accepted; one more, 257, is refused.
    QString message(256, QLatin1Char('m'));
    EXPECT_TRUE(CCommand::validateValuesSetCommandParam(KEY_REBOOTMESSAGE, message));
    message += QLatin1Char('m');
    EXPECT_FALSE(CCommand::validateValuesSetCommandParam(KEY_REBOOTMESSAGE, message));
}

TEST(SetValueRules, KeyTablesAndInternalKeys)
{
    // The entries planted beforehand show how the fill treats existing contents. Afterwards the
    // public hash holds only the table's words, so STALE is gone. The internal hash keeps OTHER at
    // 42 and has ORVMAVOPID overwritten from 1 to its key, 14 + 2 = 16.
    QHash<QString, int> publicKeys = {{QStringLiteral("STALE"), 99}};
    QHash<QString, int> internalKeys = {{QStringLiteral("OTHER"), 42}, {QStringLiteral("ORVMAVOPID"), 1}};
    CCommand::initSetCommandParamHash(publicKeys, internalKeys);
    const QStringList expectedPublic = {"POLLINGINTERVALINMINUTES", "MODE", "STAGINGDIRECTORY", "FORCE", "IGNOREWARNINGS",
                                        "OPTIONALCOMPONENTS", "REBOOTALLOWED", "REBOOTMESSAGE", "REBOOTDELAY",
                                        "BASELINEURI", "SAVELOGS", "STAGERETRYCOUNT", "TPMBYPASSFLAG"};
    // ASSERT stops the test here, because the index checks below mean nothing if the sizes
    // disagree.
    ASSERT_EQ(publicKeys.size(), keyCount(false));
    for (int i = 0; i < expectedPublic.size(); ++i)
        EXPECT_EQ(publicKeys.value(expectedPublic.at(i)), i + 1) << expectedPublic.at(i).toStdString();
    const QStringList expectedInternal = {"OPERATIONREQUESTOR", "ISSELFUPDATE", "ORVMAVOPID", "REQUESTSTATUS",
                                          "BASELINEVERSION"};
    EXPECT_EQ(internalKeys.size(), keyCount(true) + 1);  // and "OTHER"
    EXPECT_EQ(internalKeys.value(QStringLiteral("OTHER")), 42);
    for (int i = 0; i < expectedInternal.size(); ++i)
        EXPECT_EQ(internalKeys.value(expectedInternal.at(i)), i + 14);

    QString value = QStringLiteral("x");
    // The third argument decides whether internal keys may be set. With false, ISSELFUPDATE is
    // refused; with true, it and BASELINEVERSION pass. A public key such as STAGINGDIRECTORY is
    // refused even with true.
    EXPECT_FALSE(CCommand::validateValuesSpecialSetCommandParam(KEY_ISSELFUPDATE, value, false));
    EXPECT_TRUE(CCommand::validateValuesSpecialSetCommandParam(KEY_ISSELFUPDATE, value, true));
    EXPECT_TRUE(CCommand::validateValuesSpecialSetCommandParam(KEY_BASELINEVERSION, value, true));
    EXPECT_FALSE(CCommand::validateValuesSpecialSetCommandParam(KEY_STAGINGDIRECTORY, value, true));
    const int pastTheKeys = keyCount(false) + keyCount(true) + 1;  // the keys run from 1 without a gap
    // With the 13 public and 5 internal rows listed above, pastTheKeys is 13 + 5 + 1 = 19, the
    // first number with no key behind it.
    EXPECT_FALSE(CCommand::validateValuesSpecialSetCommandParam(pastTheKeys, value, true));
}

}  // namespace
