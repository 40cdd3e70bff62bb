// A request whose page cannot be read: every command that reads the request says which page could
// not be read and ends with the read's code, and nothing is removed, reset or written, above all
// not the installation's backup of the settings while its engine installs.

#include <QFile>

#include "e2etest.h"

namespace {

class UnreadRequest : public EndToEnd
{
protected:
    void SetUp() override
    {
        DeployRig::SetUp();
        stage();
        ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid));
        ASSERT_TRUE(QFile::exists(installingBackup()));
    }
    // The controller answers 500 to every read of `page` (`times` reads; 0: every read).
    void pageAnswers500(const QString& page, int times = 0)
    {
        QJsonObject fault{{"cmd", "rawget"}, {"path", page}, {"status", 500}};
        if (times > 0)
            fault.insert("times", times);
        rig.fake.addFault(fault);
    }

    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
};

TEST_F(UnreadRequest, Explore)
{
    pageAnswers500(orvtest::kSettingsPage);
    const QJsonObject before = rig.fake.resources();
    for (const QStringList& args : QList<QStringList>{{"/status"}, {"/deregister"}, {"/deployfinish"}, {"/stage"},
                                                        {"/deploy"}, {"/verify"}, {"/activate", "force"},
                                                        {"/clearstaging"}, {"/stop"}, {"/start"}, {"/register"},
                                                        {"/isselfupdate"}, {"/importconfigfrombrix"},
                                                        {"/set", "BASELINEURI=http://10.0.0.5/b.iso"},
                                                        {"/exportconfig", rig.root.file("/e.dat")},
                                                        {"/status", "serversettings"}}) {
        const orvtest::AgentRun ran = run(args);
        std::cout << "=== " << args.join(' ').toStdString() << " -> " << ran.exitCode << "\n"
                  << ran.output().toStdString() << "--- backup " << QFile::exists(installingBackup())
                  << " same " << (rig.fake.resources() == before) << "\n";
    }
}

}  // namespace
