// The help text shipped beside the executable: every command word the parser knows is in it, and
// it is printed exactly as stored, so it keeps to plain lines a terminal shows as they are.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "commandlineparser.h"
#include "commandtable.h"
#include "kvradapter.h"
#include "kvrinterface.h"
#include "testsupport.h"

class CCommandLineParserTestPeer
{
public:
    static QStringList words(const CCommandLineParser& parser) { return parser.m_commands.keys(); }
};

namespace {

// Every command word of the command table, sorted.
QStringList tableWords()
{
    QStringList words;
    for (const CommandRow& row : commandRows()) {
        for (const char* word : row.words)
            words.append(QString::fromLatin1(word));
    }
    words.sort();
    return words;
}

TEST(HelpFile, NamesEveryCommandWordInPlainShortLines)
{
    orvtest::TestRoot root;
    CKVRAdapter adapter(root.path());
    CKVRInterface cache(adapter);
    const CCommandLineParser parser(cache);
    const QByteArray bytes = orvtest::readBytes(ORVZELT_SOURCE_DIR "/doc/OnDemandHelp.txt");
    const QString text = QString::fromLatin1(bytes);

    // The parser knows every word of the command table, and only those.
    QStringList words = CCommandLineParserTestPeer::words(parser);
    words.sort();
    EXPECT_EQ(words.join(' ').toStdString(), tableWords().join(' ').toStdString());
    for (const QString& word : words) {
        const QRegularExpression form("/" + QRegularExpression::escape(word) + "(?![A-Za-z])",
                                      QRegularExpression::CaseInsensitiveOption);
        EXPECT_TRUE(form.match(text).hasMatch()) << word.toStdString();
    }

    int number = 0;
    for (const QByteArray& line : bytes.split('\n')) {
        ++number;
        EXPECT_LE(line.size(), 79) << "line " << number;
        for (const char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "line " << number << ": character " << int(c);
    }
    EXPECT_TRUE(bytes.endsWith('\n'));
}

}  // namespace
