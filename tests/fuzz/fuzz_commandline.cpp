// The command-line parser on any text: it never crashes, a parse succeeds exactly when it hands
// out a complete command tree, and what a parser parsed before never shows in a later parse.
// The input is two lines, the first parsed by one parser before the second: the second must come
// out as it does from a parser that never parsed anything, and the first tree must stay unchanged.
#include "fuzzcheck.h"

#include "command.h"
#include "commandlineparser.h"
#include "commandtable.h"
#include "kvradapter.h"
#include "kvrinterface.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

// The cache the parser holds is never asked: nothing here reaches a controller.
struct Fixture {
    Fixture() : adapter(orvfuzz::testRoot()), cache(adapter) {}
    CKVRAdapter adapter;
    CKVRInterface cache;
};

// A command a user may give: a row of the command table with a word.
bool userCommand(qint64 index)
{
    for (const CommandRow& row : commandRows()) {
        if (row.index == index)
            return row.words.size() != 0;
    }
    return false;
}

QString parsed(CCommandLineParser& parser, const QString& line, QSharedPointer<CHIntent>& tree)
{
    const bool accepted = parser.parseCommandLine(line);
    tree = parser.getCommandHIntent();
    orvfuzz::require(accepted == !tree.isNull(), "a parse succeeds exactly when it hands out a tree", line);
    if (!tree)
        return QStringLiteral("invalid");
    bool nameOk = false;
    bool indexOk = false;
    tree->gs(COMMAND_NAME_TAG, nameOk);
    const qint64 index = tree->gll(COMMAND_INDEX_TAG, indexOk);
    orvfuzz::require(nameOk && indexOk && userCommand(index), "a tree names a command a user may give",
                     orvtest::dumpTree(tree));
    return orvtest::dumpTree(tree);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The adapter asks for the program's folder.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int end = text.indexOf(QLatin1Char('\n'));
    const QString first = end < 0 ? QString() : text.left(end);
    const QString second = end < 0 ? text : text.mid(end + 1);

    CCommandLineParser fresh(fixture.cache);
    QSharedPointer<CHIntent> alone;
    const QString expected = parsed(fresh, second, alone);

    CCommandLineParser reused(fixture.cache);
    QSharedPointer<CHIntent> before;
    const QString firstTree = parsed(reused, first, before);
    QSharedPointer<CHIntent> after;
    orvfuzz::require(parsed(reused, second, after) == expected, "an earlier parse leaves no trace in a later one",
                     first + QStringLiteral("\n") + second);
    orvfuzz::require(!before || orvtest::dumpTree(before) == firstTree, "a tree handed out stays as it was",
                     first + QStringLiteral("\n") + second);
    return 0;
}
