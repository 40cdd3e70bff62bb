// The rules for values from outside: a path and an argument hold no control character, a line
// holds no line break, carriage return or NUL; what is shown of a refused value stays on one line.

#include <gtest/gtest.h>

#include "outsidevalues.h"

namespace {

QString withNul(const char* before, const char* after)
{
    return QString::fromUtf8(before) + QChar(0) + QString::fromUtf8(after);
}

TEST(OutsideValues, EachKindRefusesItsCharacters)
{
    const struct {
        const char* name;
        QString value;
        const char* pathFault;   // also the argument's
        const char* lineFault;
    } rows[] = {
        {"plain", "/srv/stage", "", ""},
        {"blanks, quotes and non-ASCII", "/srv/st age/'\"$(x)`y`/Grüße", "", ""},
        {"NUL inside a part", withNul("/etc", "/cron.hourly"), "holds a control character (U+0000)",
         "holds a NUL (U+0000)"},
        {"line break", "/srv/stg\nSOURCEPATH=/tmp/u", "holds a control character (U+000A)",
         "holds a line break (U+000A)"},
        {"carriage return", "/srv/stg\r", "holds a control character (U+000D)", "holds a carriage return (U+000D)"},
        {"tab", "/srv/a\tb", "holds a control character (U+0009)", ""},
        {"delete", "/srv/a\x7f", "holds a control character (U+007F)", ""},
        {"escape", "/srv/\x1b[1m", "holds a control character (U+001B)", ""},
        {"first of several is named", "/a\tb\nc", "holds a control character (U+0009)", "holds a line break (U+000A)"},
        {"next line and line separator are no control characters", QString::fromUtf8("/a\xc2\x85\xe2\x80\xa8"), "",
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pathValueFault(row.value), QString::fromUtf8(row.pathFault));
        EXPECT_EQ(argumentValueFault(row.value), QString::fromUtf8(row.pathFault));
        EXPECT_EQ(lineValueFault(row.value), QString::fromUtf8(row.lineFault));
    }
}

TEST(OutsideValues, AShownValueStaysOnOneLine)
{
    EXPECT_EQ(shownValue("/srv/plain"), "/srv/plain");
    EXPECT_EQ(shownValue(withNul("/etc", "/x\n\r\t\x7f\x1b\\")), "/etc\\0/x\\n\\r\\t\\x7f\\x1b\\");
}

}  // namespace
