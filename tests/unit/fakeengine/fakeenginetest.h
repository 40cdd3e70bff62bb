/*
 * Shared fixture for the fake-engine tests: it stages a fake engine under a test root, gives the
 * paths of the staging tree, its input file, a reports folder and the engine's temporary folder,
 * and runs the engine as a waited-for child process. Each run returns whether the child exited,
 * its exit code and its captured output as an EngineRun. Two fixed inputs, one for a dry inventory
 * run and one for an install run, are provided for tests to write into the input file. Two static
 * helpers list the combined reports and the archives in a folder, sorted by name.
 */
#ifndef ORVZELT_FAKEENGINETEST_H
#define ORVZELT_FAKEENGINETEST_H

#include <QDir>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "fakeengine.h"
#include "global.h"
#include "testsupport.h"

// Key=value lines separated by newlines, with no trailing newline, and a source path that holds a
// space. The install input has DRYRUN=NO and leaves out the failed-dependency and combined-report
// keys.
const QByteArray kInventoryInput =
    "SILENT=YES\nDRYRUN=YES\nSOURCEPATH=/media/src dir\nONFAILEDDEPENDENCY=OMITCOMPONENT\nCOMBINED_REPORT=YES";
const QByteArray kInstallInput = "SILENT=YES\nDRYRUN=NO\nSOURCEPATH=/media/src dir";

// The defaults read as a failed run (not finished, exit code -1, no output) until run fills them
// in.
struct EngineRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
};

// A test root with the fake engine staged in "<root>/opt/orv/orvzelt/stagingdirectory/x64".
class FakeEngineTest : public ::testing::Test
{
protected:
    // root is declared before engine, so it is built first and staging() can use it in this
    // initializer.
    FakeEngineTest() : engine(root, staging()) {}

    QString staging() const { return root.file(QStringLiteral("/opt/orv/orvzelt/stagingdirectory")); }
    QString inputFile() const { return staging() + QStringLiteral("/inputfile.txt"); }
    QString otherFolder() const { return root.file(QStringLiteral("/reports")); }
    QString engineTmp() const { return root.file(QStringLiteral("/tmp/ORVMAVO/localhost")); }

    // Runs the engine (or `program`) waited for, in its folder unless `workDir` says otherwise.
    EngineRun run(const QStringList& argv, const QString& workDir = QString(), const QString& program = QString(),
                  int msecs = 60000)
    {
        // By default the child runs in the engine's folder, with the engine's program and a 60000
        // ms (60 s) limit.
        const ChildResult ran = CGlobal::runChild(workDir.isEmpty() ? engine.engineFolder() : workDir,
                                                  program.isEmpty() ? engine.programPath() : program, argv, msecs);
        EngineRun result;
        // exitCode and out are copied whether or not the child exited, so tests should check
        // finished before trusting the code.
        result.finished = ran.exited();
        result.exitCode = ran.exitCode;
        result.out = ran.out;
        return result;
    }
    static QStringList reportsIn(const QString& folder)
    {
        // Only files matching the report pattern are listed, sorted by name, so the order is
        // stable between runs.
        return QDir(folder).entryList({QStringLiteral("ORVMAVO_Combined_Report*.xml")}, QDir::Files, QDir::Name);
    }
    static QStringList archivesIn(const QString& folder)
    {
        return QDir(folder).entryList({QStringLiteral("*.tar.gz")}, QDir::Files, QDir::Name);
    }

    orvtest::TestRoot root;
    orvtest::FakeEngine engine;
};

#endif
