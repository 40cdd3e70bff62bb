// The command table and the SET key table as tables: what every reader of them takes for granted
// and no test of a single command would notice missing (a row left out, a word given twice, a key
// without its rule or label).

#include <gtest/gtest.h>

#include <QSet>
#include <QString>

#include "commandtable.h"
#include "orvtoolsconstants.h"
#include "setkeys.h"

namespace {

TEST(CommandTable, OneRowPerIndexAndEveryWordOnce)
{
    QSet<QString> words;
    int wordCount = 0;
    int expectedIndex = CMD_HELP;
    for (const CommandRow& row : commandRows()) {
        // In index order, none missing: the automatic mode takes the first matching row.
        EXPECT_EQ(row.index, expectedIndex++);
        EXPECT_NE(row.build, nullptr) << row.index;
        EXPECT_EQ(row.grammar == CommandGrammar::OptionWord, row.optionWord != nullptr) << row.index;
        // Only the internal recovery has no word, and no grammar lets it in.
        EXPECT_EQ(row.words.size() == 0, row.index == CMD_RECOVER) << row.index;
        EXPECT_EQ(row.grammar == CommandGrammar::Refused, row.index == CMD_RECOVER) << row.index;
        for (const char* word : row.words) {
            const QString text = QString::fromLatin1(word);
            EXPECT_EQ(text, text.toUpper());
            EXPECT_FALSE(words.contains(text)) << word << " names two rows";
            words.insert(text);
            ++wordCount;
        }
    }
    // The count comes from the table: a new row needs no edit here, only its word, rule and builder.
    EXPECT_EQ(words.size(), wordCount);
    EXPECT_EQ(commandRow(0), nullptr);
    EXPECT_EQ(commandRow(expectedIndex), nullptr);
}

TEST(SetKeyTable, EveryKeyWithItsRuleGateSetterAndLabel)
{
    QSet<QString> words;
    QSet<QString> labels;
    int expectedKey = KEY_POLLINGINTERVALINMINUTES;
    for (const SetKeyRow& row : setKeyRows()) {
        EXPECT_EQ(row.key, expectedKey++);
        const bool internal = row.key >= KEY_OPERATIONREQUESTOR;
        EXPECT_EQ(row.internal, internal) << row.word;
        // A public key is checked before it is applied and listed by the export; an internal one
        // is judged by the namespace at the write and never listed.
        EXPECT_EQ(row.rule != nullptr, !internal) << row.word;
        EXPECT_EQ(row.exportLabel != nullptr, !internal) << row.word;
        EXPECT_NE(row.gate, nullptr) << row.word;
        EXPECT_NE(row.setter, nullptr) << row.word;
        EXPECT_TRUE(row.nameSpace == &ORVTOOLS_NS || row.nameSpace == &ORVTOOLS_SETTINGS_NS) << row.word;
        EXPECT_FALSE(words.contains(QString::fromLatin1(row.word))) << row.word;
        words.insert(QString::fromLatin1(row.word));
        if (row.exportLabel) {
            EXPECT_FALSE(labels.contains(QString::fromLatin1(row.exportLabel))) << row.exportLabel;
            labels.insert(QString::fromLatin1(row.exportLabel));
        }
        EXPECT_EQ(setKeyRowOfWord(QString::fromLatin1(row.word), true), &row);
        EXPECT_EQ(setKeyRowOfWord(QString::fromLatin1(row.word), false), internal ? nullptr : &row);
    }
    EXPECT_EQ(setKeyRow(0), nullptr);
    EXPECT_EQ(setKeyRow(expectedKey), nullptr);
}

}  // namespace
