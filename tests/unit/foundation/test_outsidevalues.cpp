// The rules for values from outside: one rule for what is printable serves a path, an argument and
// whatever is shown; an argument word never begins with "-"; a line holds no line break, carriage
// return or NUL; what is shown of a value stays on one line and reads as what it is.

#include <gtest/gtest.h>

#include "outsidevalues.h"

namespace {

QString withNul(const char* before, const char* after)
{
    return QString::fromUtf8(before) + QChar(0) + QString::fromUtf8(after);
}

QString withChar(const char* before, ushort c, const char* after = "")
{
    return QString::fromUtf8(before) + QChar(c) + QString::fromUtf8(after);
}

TEST(OutsideValues, EachKindRefusesItsCharacters)
{
    const struct {
        const char* name;
        QString value;
        const char* pathFault;  // also the argument's, and what isPrintableText answers
        const char* lineFault;
    } rows[] = {
        {"plain", "/srv/stage", "", ""},
        {"blanks, quotes and non-ASCII", "/srv/st age/'\"$(x)`y`/Grüße", "", ""},
        {"joiners, a soft hyphen and a character beyond U+FFFF are printable",
         QString::fromUtf8("/srv/\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xc2\xad\xf0\x9f\x93\xa6"), "", ""},
        {"NUL inside a part", withNul("/etc", "/cron.hourly"), "holds a control character (U+0000)",
         "holds a NUL (U+0000)"},
        {"line break", "/srv/stg\nSOURCEPATH=/tmp/u", "holds a control character (U+000A)",
         "holds a line break (U+000A)"},
        {"carriage return", "/srv/stg\r", "holds a control character (U+000D)", "holds a carriage return (U+000D)"},
        {"tab", "/srv/a\tb", "holds a control character (U+0009)", ""},
        {"delete", "/srv/a\x7f", "holds a control character (U+007F)", ""},
        {"escape", "/srv/\x1b[1m", "holds a control character (U+001B)", ""},
        {"next line (C1)", withChar("/srv/a", 0x85, "b"), "holds a control character (U+0085)", ""},
        {"a terminal's CSI (C1)", withChar("/srv/", 0x9b, "2J"), "holds a control character (U+009B)", ""},
        {"line separator", withChar("/srv/a", 0x2028), "holds a line separator (U+2028)", ""},
        {"paragraph separator", withChar("/srv/a", 0x2029), "holds a paragraph separator (U+2029)", ""},
        {"right-to-left override", withChar("/srv/", 0x202e, "osi.exe"), "holds a bidirectional control (U+202E)", ""},
        {"Arabic letter mark", withChar("/srv/", 0x061c), "holds a bidirectional control (U+061C)", ""},
        {"first strong isolate", withChar("/srv/", 0x2068), "holds a bidirectional control (U+2068)", ""},
        {"unpaired surrogate", withChar("/srv/a", 0xd800, "b"), "holds an unpaired surrogate (U+D800)", ""},
        {"first of several is named", "/a\tb\nc", "holds a control character (U+0009)", "holds a line break (U+000A)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pathValueFault(row.value), QString::fromUtf8(row.pathFault));
        EXPECT_EQ(argumentValueFault(row.value), QString::fromUtf8(row.pathFault));
        EXPECT_EQ(unprintableFault(row.value), QString::fromUtf8(row.pathFault));
        EXPECT_EQ(isPrintableText(row.value), *row.pathFault == '\0');
        EXPECT_EQ(lineValueFault(row.value), QString::fromUtf8(row.lineFault));
    }
}

// The advice after a refused path names what to do about the kind of character it holds.
TEST(OutsideValues, APathsAdviceNamesTheKindOfCharacter)
{
    const struct {
        QString path;
        const char* what;
        const char* advice;
    } rows[] = {
        {"/srv/stage", "folder", ""},
        {"/srv/a\nb", "folder", "name a folder whose path holds no control character"},
        {withChar("/srv/a", 0x85), "file", "name a file whose path holds no control character"},
        {"/srv/a\x7f", "folder", "name a folder whose path holds no delete character (DEL)"},
        {withChar("/srv/a", 0x2028), "folder", "name a folder whose path is one line: no line or paragraph separator"},
        {withChar("/srv/a", 0x2029), "file", "name a file whose path is one line: no line or paragraph separator"},
        {withChar("/srv/", 0x202e, "osi.exe"), "file",
         "name a file whose path reads as it is written: no bidirectional control"},
        {withChar("/srv/a", 0xdc00), "folder", "name a folder whose path is whole text: no unpaired surrogate"},
        {withChar("/srv/\x7f", 0x202e), "folder", "name a folder whose path holds no delete character (DEL)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(shownValue(row.path).toStdString());
        EXPECT_EQ(unprintablePathAdvice(row.path, QString::fromLatin1(row.what)), QString::fromLatin1(row.advice));
    }
}

TEST(OutsideValues, AnArgumentWordIsNoOption)
{
    const struct {
        const char* word;
        const char* fault;
    } rows[] = {
        {"tmp", ""},
        {"cfg.d_2", ""},
        {"a-b", ""},
        {"--write", "begins with \"-\", which the program would take for one of its options"},
        {"-", "begins with \"-\", which the program would take for one of its options"},
        {"", "is empty"},
        {"tmp\n", "holds a control character (U+000A)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(argumentWordFault(QString::fromUtf8(row.word)), QString::fromUtf8(row.fault));
    }
    EXPECT_EQ(argumentWordFault(withChar("a", 0x202e)), "holds a bidirectional control (U+202E)");
}

TEST(OutsideValues, AShownValueStaysOnOneLineAndReadsAsItIs)
{
    EXPECT_EQ(shownValue("/srv/plain"), "/srv/plain");
    EXPECT_EQ(shownValue(withNul("/etc", "/x\n\r\t\x7f\x1b\\")), "/etc\\0/x\\n\\r\\t\\x7f\\x1b\\");
    EXPECT_EQ(shownValue(withChar("a", 0x85, "b") + QChar(0x9b) + QChar(0x2028) + QChar(0x202e) + QChar(0xdc00)),
              "a\\x85b\\x9b\\u2028\\u202e\\udc00");
    // A pair of surrogates is one printable character; Grüße stays as it is.
    const QString printable = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                "e \xf0\x9f\x93\xa6");
    EXPECT_EQ(shownValue(printable), printable);

    // A whole text keeps its lines and tabs, and nothing else.
    EXPECT_EQ(shownLines("line one\n\tline two\r\n\x1b[2J" + withChar("", 0x2028)),
              "line one\n\tline two\\r\n\\x1b[2J\\u2028");
    // A reboot message another writer stored: one blank for each character SET would refuse.
    EXPECT_EQ(withUnprintableBlanked(withChar("Back\tsoon", 0x2029, "\n")), "Back soon  ");
}

}  // namespace
