// The configuration file reader: the grammar, its failures, and the oddities it accepts.

#include <gtest/gtest.h>

#include "configfile.h"
#include "hintent.h"
#include "testsupport.h"

namespace {

// The records as "NAME|index|value".
QStringList shown(const QList<QSharedPointer<CHIntent> >& records)
{
    QStringList list;
    for (const QSharedPointer<CHIntent>& node : records) {
        bool ok = false;
        list << node->gs(PARAMETER_NAME_TAG, ok) + '|' + QString::number(node->gi(PARAMETER_INDEX_TAG, ok)) + '|' +
                    node->gs(PARAMETER_VALUE_TAG, ok);
    }
    return list;
}

class ConfigFileReader : public ::testing::Test
{
protected:
    QString path() const { return root.file("/cfg.dat"); }

    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    CConfigFile reader;
};

TEST_F(ConfigFileReader, ReadsRecordsAndStopsAtTheFirstError)
{
    const struct {
        const char* label;
        QByteArray text;
        bool read;
        QStringList records;
        QString logged;   // the one INFO line of a failure
    } rows[] = {
        {"empty file", "", true, {}, ""},
        {"comments and empty lines only", "# a\n// b\n\n   \n", true, {}, ""},
        {"one record", "[<MODE>]\nautostage\n", true, {"MODE|2|autostage"}, ""},
        {"no line end at the end", "[<MODE>]\nautostage", true, {"MODE|2|autostage"}, ""},
        {"padded lower-case name, CRLF, comments before the value",
         "  [<  mode >]  \r\n\r\n# note\r\n// more\r\n  autodeploy  \r\n", true, {"MODE|2|autodeploy"}, ""},
        {"blanks inside a value stay", "[<REBOOTMESSAGE>]\n  Reboot  now \n", true, {"REBOOTMESSAGE|8|Reboot  now"}, ""},
        {"a retry count that is no number reads as 0", "[<STAGERETRYCOUNT>]\nabc\n", true, {"STAGERETRYCOUNT|12|abc"}, ""},
        {"lower-case FORCE stored as read", "[<FORCE>]\nrewrite,all\n", true, {"FORCE|4|rewrite,all"}, ""},
        {"internal records take any value", "[<REQUESTSTATUS>]\nBogus\n[<ISSELFUPDATE>]\nmaybe\n", true,
         {"REQUESTSTATUS|17|Bogus", "ISSELFUPDATE|15|maybe"}, ""},
        {"repeats kept in file order", "[<SAVELOGS>]\ntrue\n[<MODE>]\nondemand\n[<SAVELOGS>]\nFALSE\n", true,
         {"SAVELOGS|11|true", "MODE|2|ondemand", "SAVELOGS|11|FALSE"}, ""},
        {"a header without value dropped at the next header", "[<FORCE>]\n\n[<MODE>]\nondemand\n", true,
         {"MODE|2|ondemand"}, ""},
        {"a header without value dropped at the end", "[<MODE>]\nondemand\n[<BASELINEURI>]\n\n", true,
         {"MODE|2|ondemand"}, ""},
        {"a comment as value drops its record", "[<REBOOTMESSAGE>]\n# not a message\n", true, {}, ""},
        {"empty name", "[<MODE>]\nondemand\n[<  >]\nx\n", false, {"MODE|2|ondemand"},
         "Parameter name is an empty string; config file incorrect"},
        {"unknown name", "[<Bogus>]\nx\n", false, {}, "Parameter name BOGUS is invalid"},
        {"value before the first header", "ondemand\n[<MODE>]\nondemand\n", false, {},
         "Parameter followed by multiple values"},
        {"two values", "[<MODE>]\nondemand\nautostage\n", false, {"MODE|2|ondemand"},
         "Parameter followed by multiple values"},
        {"a value outside its rule", "[<REBOOTDELAY>]\n30\n", false, {}, "Parameter value 30 for parameter REBOOTDELAY is invalid"},
        {"a value holding %2", "[<MODE>]\n%2\n", false, {}, "Parameter value %2 for parameter MODE is invalid"},
        {"FORCE with an empty item", "[<FORCE>]\nREWRITE,\n", false, {}, "Parameter value REWRITE, for parameter FORCE is invalid"},
        // A value the writer could not give back as one line is refused whatever its key's rule,
        // and shown escaped.
        {"a NUL in a folder", QByteArray("[<STAGINGDIRECTORY>]\n/etc\0/x\n", 29), false, {},
         "Parameter value /etc\\0/x for parameter STAGINGDIRECTORY is invalid: it holds a NUL (U+0000)"},
        // The record is repeated with its address's credentials masked.
        {"a refused address with a password", "[<BASELINEURI>]\nhttps://admin:s3cret@host/b.img\n", false, {},
         "Parameter value https://****@host/b.img for parameter BASELINEURI is invalid"},
    };
    for (const auto& row : rows) {
        orvtest::writeBytes(path(), row.text);
        const int before = log.messages().size();
        QList<QSharedPointer<CHIntent> > records{QSharedPointer<CHIntent>::create()};   // emptied first
        EXPECT_EQ(reader.readConfigFileContents(path(), records), row.read) << row.label;
        EXPECT_EQ(shown(records), row.records) << row.label;
        const QStringList logged = log.messages().mid(before);
        EXPECT_EQ(logged, row.logged.isEmpty() ? QStringList() : QStringList{row.logged}) << row.label;
        if (!row.logged.isEmpty()) {
            EXPECT_EQ(log.levelOf(row.logged), "[INFO]") << row.label;
        }
    }
}

TEST_F(ConfigFileReader, AFileThatDoesNotOpenLeavesTheListAlone)
{
    for (const QString& missing : {root.file("/none.dat"), root.path()}) {
        QList<QSharedPointer<CHIntent> > records{QSharedPointer<CHIntent>::create()};
        EXPECT_FALSE(reader.readConfigFileContents(missing, records));
        EXPECT_EQ(records.size(), 1);
    }
    EXPECT_EQ(log.messages().count("File read operation failed"), 2);
}

TEST_F(ConfigFileReader, NamesMatchExactlyAndValuesAreCheckedOnACopy)
{
    int index = 0;
    EXPECT_TRUE(reader.isConfigParameterNameValid("BASELINEVERSION", index));
    EXPECT_EQ(index, KEY_BASELINEVERSION);
    EXPECT_TRUE(reader.isConfigParameterNameValid("TPMBYPASSFLAG", index));
    EXPECT_EQ(index, KEY_TPMBYPASSFLAG);
    index = 7;
    EXPECT_FALSE(reader.isConfigParameterNameValid("Mode", index));
    EXPECT_EQ(index, 7);
    EXPECT_FALSE(reader.isConfigParameterValueValid(-1, "anything"));
    EXPECT_TRUE(reader.isConfigParameterValueValid(KEY_ORVMAVOPID, ""));
    EXPECT_FALSE(reader.isConfigParameterValueValid(KEY_STAGINGDIRECTORY, ""));
}

}  // namespace
