// A staging directory whose path holds a control character (C0, DEL or C1), a line separator or a
// bidirectional control is refused through the built agent at every entry (SET, an import,
// REGISTER) and wherever a stored one is met (STAGE, CLEARSTAGING, DEPLOY), with each command's
// code and a message that names the character. Nothing is made, emptied or staged at the path the
// kernel would see: cut at a NUL, the value names the agent's own marked folder beside it, which
// keeps its file.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <functional>

#include "casename.h"
#include "deployrig.h"
#include "retcode.h"

namespace {

using orvtest::AgentRun;

struct Character {
    const char* name;
    QChar c;
    const char* shown;  // as a message shows it
    const char* fault;  // what the message says the value holds
    const char* advice;  // what it says to do
};

const char kNoControl[] = "name a folder whose path holds no control character";
const Character kCharacters[] = {
    {"NUL", QChar(0), "\\0", "a control character (U+0000)", kNoControl},
    {"line break", QChar('\n'), "\\n", "a control character (U+000A)", kNoControl},
    {"carriage return", QChar('\r'), "\\r", "a control character (U+000D)", kNoControl},
    {"tab", QChar('\t'), "\\t", "a control character (U+0009)", kNoControl},
    {"delete", QChar(0x7f), "\\x7f", "a control character (U+007F)",
     "name a folder whose path holds no delete character (DEL)"},
    {"next line", QChar(0x85), "\\x85", "a control character (U+0085)", kNoControl},
    {"line separator", QChar(0x2028), "\\u2028", "a line separator (U+2028)",
     "name a folder whose path is one line: no line or paragraph separator"},
    {"right-to-left override", QChar(0x202e), "\\u202e", "a bidirectional control (U+202E)",
     "name a folder whose path reads as it is written: no bidirectional control"},
};

class ControlCharacterTest;

struct Entry {
    const char* name;
    const char* from;  // "RequestStatus" before each run
    // Hands the value to the agent through this entry.
    std::function<AgentRun(ControlCharacterTest&, const QString& value)> offer;
    int exitCode;
    // What the agent prints before `last`: "%1" the value as shown, "%2" what it holds, "%3" the
    // advice for that kind of character.
    const char* refusal;
    const char* last;  // the last line printed
    // Characters this entry cannot carry: the command line's arguments end at a NUL; a file's
    // value ends at a line break, its reader drops every carriage return and refuses a value with
    // a NUL before SET sees it (the import's own outcomes show that refusal).
    QString cannotCarry;
    bool offersANewValue;  // SET and the import: the value is refused before it is stored
};

ORVTEST_PRINT_BY_NAME(Entry)

class ControlCharacterTest : public DeployRig, public ::testing::WithParamInterface<Entry>
{
public:
    using DeployRig::rig;
    QString previous;  // the staging directory the controller names before each run
    QString marked;    // the agent's folder that a NUL would leave of the value
};

const char kAdvice[] = "Staging directory %1 holds %2: %3";
const char kSetLine[] = "Failed to set StagingDirectory: Target directory %1 holds %2: %3";
// A step stopped before it changed anything, the request left as it was.
const char kNothingChangedAdvice[] = "Nothing was changed: put the staging directory right as told, then run the command "
                               "again.";

AgentRun setAtTheCommandLine(ControlCharacterTest& test, const QString& value)
{
    return test.rig.agent.run({"/set", "STAGINGDIRECTORY=" + value});
}

AgentRun importAFile(ControlCharacterTest& test, const QString& value)
{
    const QString file = test.rig.root.file("/import.dat");
    orvtest::writeBytes(file, "[<STAGINGDIRECTORY>]\n" + value.toUtf8() + "\n");
    return test.rig.agent.run({"/importconfig", file});
}

AgentRun storedValue(ControlCharacterTest& test, const QString& value, const QString& command)
{
    test.rig.setMember(orvtest::kAgentPage, "StagingDirectory", value);
    return test.rig.agent.run({command});
}

const Entry kEntries[] = {
    {"Set", "Pending", setAtTheCommandLine, INVALID_PARAMETER_VALUE, kSetLine, "", QString(QChar(0)), true},
    {"Import", "Activated", importAFile, INVALID_PARAMETER_VALUE, kSetLine,
     "Failed to import configuration settings: STAGINGDIRECTORY not applied; the file's other settings are in place. "
     "Import it again once the request's state allows them, or correct their values in the file.",
     QString("\n\r") + QChar(0), true},
    {"Register", "Pending", [](ControlCharacterTest& t, const QString& v) { return storedValue(t, v, "/register"); },
     INVALID_PARAMETER_VALUE, kAdvice, "Registration failed", "", false},
    {"Stage", "Pending", [](ControlCharacterTest& t, const QString& v) { return storedValue(t, v, "/stage"); },
     ClearStagingFailed, kAdvice, kNothingChangedAdvice, "", false},
    {"ClearStaging", "Pending",
     [](ControlCharacterTest& t, const QString& v) { return storedValue(t, v, "/clearstaging"); }, GENERAL_FAILURE,
     kAdvice, "Failed to clear staging directory", "", false},
    {"Deploy", "Staged", [](ControlCharacterTest& t, const QString& v) { return storedValue(t, v, "/deploy"); },
     StagingDirectoryValidationFailed, kAdvice, kNothingChangedAdvice, "", false},
};

TEST_P(ControlCharacterTest, IsRefusedAndNothingIsTouched)
{
    const Entry& entry = GetParam();
    // DEPLOY meets the value with a request staged in the default folder.
    if (QString(entry.from) == "Staged")
        stage();
    previous = agentPage()["StagingDirectory"].toString();
    marked = rig.root.file("/srv/stage");
    rig.root.write("/srv/stage/data", "precious");
    rig.fake.clearCalls();

    for (const Character& character : kCharacters) {
        if (entry.cannotCarry.contains(character.c))
            continue;
        SCOPED_TRACE(character.name);
        rig.setMember(orvtest::kSettingsPage, "RequestStatus", entry.from);
        rig.setMember(orvtest::kAgentPage, "StagingDirectory", previous);
        const QString value = marked + character.c + "/cron.hourly";

        const AgentRun run = entry.offer(*this, value);
        ASSERT_TRUE(run.finished) << run.err.constData();
        EXPECT_EQ(run.exitCode, entry.exitCode) << run.output().toStdString();
        const QString refusal =
            QString(entry.refusal).arg(marked + character.shown + "/cron.hourly", character.fault, character.advice);
        EXPECT_TRUE(run.output().contains(refusal + "\n")) << run.output().toStdString();
        if (*entry.last) {
            EXPECT_TRUE(run.output().endsWith(QString(entry.last) + "\n")) << run.output().toStdString();
        }
        // An entry stores nothing; a stored value is left as it is, and so is the request.
        EXPECT_EQ(agentPage()["StagingDirectory"].toString(), entry.offersANewValue ? previous : value);
        EXPECT_EQ(rig.requestStatus(), entry.from);
        // Nothing made beside the named folder, which keeps its file; no engine ran.
        EXPECT_EQ(QDir(rig.root.file("/srv")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"stage"});
        EXPECT_EQ(orvtest::readBytes(marked + "/data"), QByteArray("precious"));
        EXPECT_FALSE(QFileInfo::exists(marked + "/x64"));
        EXPECT_TRUE(rig.engine.calls("inventory").isEmpty() && rig.engine.calls("install").isEmpty());
        EXPECT_FALSE(rig.imageInserted());
    }
}

ORVTEST_INSTANTIATE_WITH_VARIANTS(StagingDirectory, ControlCharacterTest, kEntries, "Set", "Stage");

}  // namespace
