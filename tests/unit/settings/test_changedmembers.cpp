// The settings tree's "re-read, put only my changes, write": which members of a working copy go
// into the tree as it is stored now, and what another writer changed in between survives.

#include <gtest/gtest.h>

#include "../hintent/treedump.h"
#include "hintent.h"

namespace {

// The tree as this process read it: a request namespace in small.
const char kAtStart[] =
    R"({"Mode":"ondemand","Poll":30,"Reboot":{"Action":"If-Needed","Delay":60},"State":"Idle","Note":"null"})";
// The same tree after another writer set the state and added a version.
const char kStoredNow[] =
    R"({"Mode":"ondemand","Poll":30,"Reboot":{"Action":"If-Needed","Delay":60},"State":"Staged","Note":"null",)"
    R"("Version":"2024.03"})";

CHIntent tree(const char* json)
{
    const QSharedPointer<CHIntent> read = CHIntent::toHIntentFromJson(QString::fromUtf8(json));
    EXPECT_TRUE(read) << json;
    return read ? *read : CHIntent();
}

// Types and values, keys sorted: a text "null" stays a text here.
std::string dump(const CHIntent& node)
{
    return orvtest::dumpTree(&node).toStdString();
}

TEST(ChangedMembers, OnlyMyChangesGoIntoTheTreeAsItIsNow)
{
    const struct {
        const char* label;
        const char* working;  // the working copy, changed from kAtStart
        const char* stored;   // the tree as it is stored now, after kStoredNow
    } rows[] = {
        {"nothing changed: the other writer's members stay", kAtStart,
         R"({"Mode":"ondemand","Poll":30,"Reboot":{"Action":"If-Needed","Delay":60},"State":"Staged","Note":"null",)"
         R"("Version":"2024.03"})"},
        {"a changed and a new member are put",
         R"({"Mode":"ondemand","Poll":45,"Reboot":{"Action":"If-Needed","Delay":60},"State":"Idle","Note":"null",)"
         R"("Pid":4242})",
         R"({"Mode":"ondemand","Poll":45,"Reboot":{"Action":"If-Needed","Delay":60},"State":"Staged","Note":"null",)"
         R"("Version":"2024.03","Pid":4242})"},
        // A child is one member: changed inside, it goes in whole.
        {"a nested change puts its whole child",
         R"({"Mode":"ondemand","Poll":30,"Reboot":{"Action":"If-Needed","Delay":120},"State":"Idle","Note":"null"})",
         R"({"Mode":"ondemand","Poll":30,"Reboot":{"Action":"If-Needed","Delay":120},"State":"Staged","Note":"null",)"
         R"("Version":"2024.03"})"},
        {"a member both changed takes mine",
         R"({"Mode":"ondemand","Poll":30,"Reboot":{"Action":"If-Needed","Delay":60},"State":"Pending","Note":"null"})",
         R"({"Mode":"ondemand","Poll":30,"Reboot":{"Action":"If-Needed","Delay":60},"State":"Pending","Note":"null",)"
         R"("Version":"2024.03"})"},
        {"a member I dropped goes",
         R"({"Poll":30,"Reboot":{"Action":"If-Needed","Delay":60},"State":"Idle","Note":"null"})",
         R"({"Poll":30,"Reboot":{"Action":"If-Needed","Delay":60},"State":"Staged","Note":"null","Version":"2024.03"})"},
        {"a member of another type replaces the stored one",
         R"({"Mode":"ondemand","Poll":"thirty","Reboot":{"Action":"If-Needed","Delay":60},"State":"Idle","Note":"null"})",
         R"({"Mode":"ondemand","Poll":"thirty","Reboot":{"Action":"If-Needed","Delay":60},"State":"Staged",)"
         R"("Note":"null","Version":"2024.03"})"},
        // Both texts would read as JSON null; as texts they differ.
        {"a text null compares as its text",
         R"({"Mode":"ondemand","Poll":30,"Reboot":{"Action":"If-Needed","Delay":60},"State":"Idle","Note":"NULL"})",
         R"({"Mode":"ondemand","Poll":30,"Reboot":{"Action":"If-Needed","Delay":60},"State":"Staged","Note":"NULL",)"
         R"("Version":"2024.03"})"},
    };
    const CHIntent atStart = tree(kAtStart);
    for (const auto& row : rows) {
        CHIntent fresh = tree(kStoredNow);
        CHIntent::putChangedMembers(atStart, tree(row.working), fresh);
        EXPECT_EQ(dump(fresh), dump(tree(row.stored))) << row.label;
    }
}

TEST(ChangedMembers, WriteRereadsPutsAndWritesOnlyAfterARead)
{
    const struct {
        const char* label;
        RetCode read;
        RetCode write;
        RetCode result;
        bool written;
    } rows[] = {
        {"read and written", OK, OK, OK, true},
        {"the read fails: nothing is written", REST_INTERNAL_SERVER_ERROR, OK, REST_INTERNAL_SERVER_ERROR, false},
        {"the write fails", OK, REST_BAD_REQUEST, REST_BAD_REQUEST, true},
    };
    const CHIntent atStart = tree(kAtStart);
    CHIntent working = atStart;
    working.amm(QStringLiteral("Poll"), 45);
    for (const auto& row : rows) {
        int reads = 0;
        std::string written;
        const RetCode result = CHIntent::writeChangedMembers(
            atStart, working,
            [&](CHIntent& fresh) {
                ++reads;
                fresh = tree(kStoredNow);
                return row.read;
            },
            [&](const CHIntent& fresh) {
                written = dump(fresh);
                return row.write;
            });
        EXPECT_EQ(result, row.result) << row.label;
        EXPECT_EQ(reads, 1) << row.label;
        if (!row.written) {
            EXPECT_EQ(written, "") << row.label;
            continue;
        }
        EXPECT_EQ(written, dump(tree(R"({"Mode":"ondemand","Poll":45,"Reboot":{"Action":"If-Needed","Delay":60},)"
                                     R"("State":"Staged","Note":"null","Version":"2024.03"})")))
            << row.label;
    }
}

}  // namespace
