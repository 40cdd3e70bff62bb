#ifndef ORVZELT_STAGINGTEST_H
#define ORVZELT_STAGINGTEST_H

#include <QDir>
#include <QFileInfo>

#include "../factory/factorytest.h"
#include "clearstagingdirectorycommandexecutor.h"
#include "executortestpeer.h"
#include "qtprinting.h"
#include "fakeengine.h"
#include "ownfolder.h"
#include "stagecommandexecutor.h"
#include "stagingrig.h"
#include "vmedia.h"

// STAGE and CLEARSTAGING in the test process, over the adapter and cache on the fake controller
// ("registered", a request seeded with the staging directory in the root), with the fake host
// tools first on PATH (the virtual DVD drive automounted, `df` reporting room in plenty, `ps`
// showing no engine), the fake engine's scenario and the waits scaled.
class StagingTest : public FactoryTest
{
protected:
    StagingTest() { seed({"Pending", "None"}); }

    void seed(const orvtest::SeededRequest& request) { stagingDir = orvtest::seedRequest(fake, root, request); }
    // A fresh read of the pages at the next access, as a new process would make.
    void reload()
    {
        for (const QString& ns : {ORVTOOLS_NS, ORVTOOLS_SETTINGS_NS})
            cache->unInitialize(ns);
    }
    QSharedPointer<CCommandExecutor> build(int index, bool offline = false)
    {
        QSharedPointer<CCommandExecutor> out;
        EXPECT_TRUE(create(index, {}, out, false, offline, false));
        return out;
    }
    QSharedPointer<CStageCommandExecutor> stageTree(bool offline = false)
    {
        return build(CMD_STAGE, offline).dynamicCast<CStageCommandExecutor>();
    }
    // Runs a step of an executor with its console output in `printed`.
    template <typename Step>
    auto printing(Step step) -> decltype(step())
    {
        decltype(step()) result{};
        printed = QString::fromUtf8(orvtest::captureStdout([&] { result = step(); }));
        return result;
    }
    RetCode run(CCommandExecutor& executor)
    {
        return printing([&] { return executor.execute(); });
    }
    // Files in the agent's own folder of the staging directory (made when missing), made with
    // their folders.
    void putInStaging(const QStringList& files) const
    {
        const QString own = orvtest::ownStagingFolder(stagingDir);
        for (const QString& file : files) {
            const QString path = own + "/" + file;
            QDir().mkpath(QFileInfo(path).absolutePath());
            orvtest::writeBytes(path, "x");
        }
    }
    // The visible and hidden entries at the top of the agent's own folder of the staging
    // directory, sorted; none without that folder.
    QStringList staged() const
    {
        const QString own = orvtest::recordedOwnFolder(stagingDir);
        QStringList names =
            own.isEmpty() ? QStringList() : QDir(own).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        names.sort();
        return names;
    }
    QString requestStatus() const { return page(kSettings)["RequestStatus"].toString(); }
    QString messageId() const { return page(kSettings)["MessageID"].toString(); }
    QStringList events() const { return orvtest::requestEvents(fake); }

    orvtest::ScopedToolPath path{orvtest::hostToolsPath()};
    orvtest::ScopedEnv toolLog{"FAKE_HOSTTOOLS_LOG", QFile::encodeName(root.file("/hosttools.log"))};
    orvtest::ScopedEnv room{"FAKE_DF_AVAIL", orvtest::StagingRig::kPlentyKiB};
    orvtest::ScopedEnv scale{"ORVZELT_TEST_TIME_SCALE", "0.001"};
    orvtest::FakeVirtualMedia media{root, "automount"};
    orvtest::FakeEngine engine{root};
    QString stagingDir;
    QString printed;
};

#endif
