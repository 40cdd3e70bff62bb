// VERSION and ISSELFUPDATE as the factory builds them, run in the test process. HELP reads its
// file beside the executable and is run through the agent (tests/unit/application).

#include <QJsonValue>

#include <stdexcept>

#include "factorytest.h"

namespace {

// Expected output: a normal VERSION prints the banner and then the long version line, while the
// short form prints only the version text.
const QString kBanner = "ORV ZELT (C) Copyright the ORV Velta Tools developers. All rights reserved.";
const QString kLong = "ORV Velta Tools version 1.6.5.0 \"4\"";
const QString kShort = "1.6.5.0 \"4\"";

// run builds the command with the given flags (offline always false), executes it, and returns its
// code, with everything it wrote to stdout captured in printed.
class ReportingCommand : public FactoryTest
{
protected:
    // Builds the command with the list and flags and runs it; what it printed goes to `printed`.
    RetCode run(int index, const QList<QSharedPointer<CHIntent> >& parameters, QByteArray& printed,
                bool silent = false, bool nested = false)
    {
        QSharedPointer<CCommandExecutor> executor;
        EXPECT_TRUE(create(index, parameters, executor, silent, false, nested));
        // Preset to a failure code, so the value is defined before execute assigns it inside the
        // lambda.
        RetCode result = GENERAL_FAILURE;
        // If execute throws, the exception leaves run before printed is assigned. The caller's
        // buffer then keeps what it held before, which the ISSELFUPDATE test checks is empty.
        printed = orvtest::captureStdout([&] { result = executor->execute(); });
        return result;
    }
};

// VERSION uses the short form only when the first node is named short, ignoring case. A
// second-position short, or a nameless node, gives the long form. Silent or nested hides all
// stdout, but the last line is still logged once more, at info level. Every row returns OK.
TEST_F(ReportingCommand, VersionIsShortOnlyForAFirstParameterNamedShortAndQuietWhenAsked)
{
    const struct {
        const char* label;
        std::initializer_list<const char*> names;
        bool silent;
        bool nested;
        bool shortForm;
    } rows[] = {
        {"no parameter", {}, false, false, false},
        {"short", {"short"}, false, false, true},
        {"Short", {"Short"}, false, false, true},
        {"SHORT", {"SHORT"}, false, false, true},
        {"short in second position", {"x", "short"}, false, false, false},
        {"only a value of short", {nullptr}, false, false, false},
        {"silent, long", {}, true, false, false},
        {"nested, long", {}, false, true, false},
        {"silent and nested, short", {"SHORT"}, true, true, true},
    };
    for (const auto& row : rows) {
        const QStringList lines = row.shortForm ? QStringList{kShort} : QStringList{kBanner, kLong};
        // count gives how many log entries hold the line; taking it before the run lets the check
        // after it expect exactly one more.
        const int logged = count(lines.last());
        QByteArray printed;
        EXPECT_EQ(run(CMD_VERSION, parametersNamed(row.names, "short"), printed, row.silent, row.nested), OK)
            << row.label;
        // Stdout is empty when silent or nested, otherwise the lines joined by newlines plus a
        // final newline. For the long form that is banner, newline, long line, newline.
        const QString shown = row.silent || row.nested ? QString() : lines.join('\n') + '\n';
        EXPECT_EQ(QString::fromUtf8(printed), shown) << row.label;
        EXPECT_EQ(count(lines.last()), logged + 1) << row.label;
        EXPECT_EQ(log.levelOf(lines.first()), "[INFO]") << row.label;
    }
    EXPECT_TRUE(fake.calls().isEmpty()) << "VERSION needs no controller";
}

// ISSELFUPDATE prints "yes" or "no" for a boolean member and returns GENERAL_FAILURE either way.
// When the page fails its rules, it prints that message and logs it as an error. A text or missing
// member makes it throw the type-mismatch error, and nothing is printed.
TEST_F(ReportingCommand, IsSelfUpdatePrintsTheWordAndAlwaysGivesOne)
{
    const struct {
        const char* label;
        QJsonValue value;   // undefined: the member removed
        bool unloadable;    // a polling interval that fails the namespace's rules
        const char* word;   // null: the cache's type error
    } rows[] = {
        {"true", true, false, "yes"},
        {"false", false, false, "no"},
        // A page that fails its rules could not be read: said so, never "no".
        {"namespace not loaded", true, true,
         "The controller's page \"ORVZELT\" holds PollingIntervalInMinutes 2, which is not a number of minutes "
         "from 5 to 1440: set it with SET POLLINGINTERVALINMINUTES=<minutes from 5 to 1440>. Nothing was "
         "changed."},
        {"text", "yes", false, nullptr},
        {"absent", QJsonValue::Undefined, false, nullptr},
    };
    for (const auto& row : rows) {
        start("registered");
        // An undefined value means the member is removed. A copy of page A is edited and stored
        // back with setResource, because setMember can only set a value.
        if (row.value.isUndefined()) {
            QJsonObject object = page(A);
            object.remove("IsSelfUpdate");
            fake.setResource(A, object);
        } else {
            setMember(A, "IsSelfUpdate", row.value);
        }
        // A value of 2 lies outside the range from 5 to 1440 that the message states, so the page
        // fails its rules.
        if (row.unloadable)
            setMember(A, "PollingIntervalInMinutes", 2);

        QByteArray printed;
        if (!row.word) {
            try {
                run(CMD_ISSELFUPDATE, {}, printed);
                ADD_FAILURE() << row.label << ": no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Type mismatch when reading field IsSelfUpdate from Zirm") << row.label;
            }
            EXPECT_TRUE(printed.isEmpty()) << row.label;
            // Rows that throw return no code to check, so the rest of the loop body is skipped.
            continue;
        }
        const int logged = count(row.word);
        // The code is GENERAL_FAILURE for "yes", "no" and the load failure alike; only the printed
        // word tells them apart.
        EXPECT_EQ(run(CMD_ISSELFUPDATE, {}, printed), GENERAL_FAILURE) << row.label;
        EXPECT_EQ(printed, QByteArray(row.word) + '\n') << row.label;
        EXPECT_EQ(count(row.word), logged + 1) << row.label;
        // Only the row whose page fails its rules logs at error level; "yes" and "no" are logged
        // as info.
        EXPECT_EQ(log.levelOf(row.word), row.unloadable ? "[ERROR]" : "[INFO]") << row.label;
    }
}

}  // namespace
