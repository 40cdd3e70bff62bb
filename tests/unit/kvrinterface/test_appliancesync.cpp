// Keeping the agent's namespaces and the management appliance's server settings in step: the
// take-over of a pending request, the requestor, the mirroring of the agent's states, the check
// of the server settings and the task results sent back.

#include "interfacetest.h"

namespace {

class ApplianceSync : public InterfaceTest
{
protected:
    // The fixture's controller is seeded with the "pending" scenario and a link cache file before
    // any test body runs. Tests that loop over rows call `start` again for each row, so each row
    // gets a fresh adapter and cache and no state from the row before.
    ApplianceSync() : InterfaceTest(QStringLiteral("pending")) {}

    // The REST tool's waits between its tries (5 s, then 10 s) at a hundredth.
    orvtest::ScopedEnv timeScale{"ORVZELT_TEST_TIME_SCALE", "0.01"};

    // The members named in the bodies of the patches sent to `path`, in order.
    QStringList patchedMembers(const QString& path) const
    {
        // Walks every recorded "rawpatch" call in call order and keeps only those sent to `path`.
        // A patch's body members come out in QJsonObject key order, which is sorted. So two
        // patches, {RequestStatus} and then {MessageID, UriBaseline}, give RequestStatus,
        // MessageID, UriBaseline. Members repeated across patches are kept.
        QStringList members;
        for (const QJsonObject& call : fake.calls("rawpatch")) {
            if (call["path"].toString() == path)
                members << json(call["payload_text"].toString().toUtf8())["body"].toObject().keys();
        }
        return members;
    }
    // The "InstallationOptions" object the agent's settings page is expected to hold after a
    // take-over. Its four flags are always given, so a test compares the whole object rather than
    // single members.
    static QJsonObject options(bool rewrite, bool downgrade, bool firmwareOnly, bool softwareOnly)
    {
        return QJsonObject{{"Rewrite", rewrite},
                           {"Downgrade", downgrade},
                           {"FirmwareOnly", firmwareOnly},
                           {"SoftwareOnly", softwareOnly}};
    }
    // Parses a page text into the appliance's settings view. When the text yields no tree, the
    // default view is returned, so a row's facts then come from an empty page.
    static COperatingSystemSettingsNS serverSettings(const QByteArray& text)
    {
        COperatingSystemSettingsNS view;
        const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromJson(QString::fromUtf8(text));
        if (tree)
            view = *tree;
        return view;
    }
};

// The whole way of one appliance request: taken over by a sync, then published step by step, then
// failed when the appliance asks again, and finally its task results are sent back.
TEST_F(ApplianceSync, PendingRequestRunsThroughToTheAppliance)
{
    // The agent is busy with a request of its own when the appliance asks in small letters.
    setMember(kSettings, "RequestStatus", "Staged");
    // The agent's own request carries a version, a message id and an offline mode. The take-over
    // must clear or replace each of them, and the checks below confirm that it does.
    setMember(kSettings, "UriBaselineVersion", "2020.03");
    setMember(kSettings, "MessageID", "ORVZ0010");
    setMember(kSettings, "OperationMode", "Offline");
    setApplianceState("pending");
    const QDateTime before = QDateTime::currentDateTimeUtc();

    {
        // The hold is scoped so that the writers' lock is released before the pages are read back
        // and the logs are checked.
        CPagesHold hold(*cache);
        EXPECT_EQ(cache->syncFromKVR(hold, true, true), OK);
    }
    const QJsonObject settings = page(kSettings);
    // After the take-over, "RequestStatus" keeps the appliance's own spelling, "UriBaseline" is
    // the appliance's "BaselineUri", and the version and message id are emptied. Under the
    // scenario's install type and force flag, all four options are true, and "Offline" gives way
    // to "Online".
    EXPECT_EQ(settings["RequestStatus"], "pending");
    EXPECT_EQ(settings["IgnoreWarnings"], true);
    EXPECT_EQ(settings["UriBaseline"], page(kFw)["BaselineUri"]);
    EXPECT_EQ(settings["UriBaselineVersion"], "");
    EXPECT_EQ(settings["MessageID"], "");
    EXPECT_EQ(settings["InstallationOptions"], options(true, true, true, true));
    EXPECT_EQ(settings["OperationMode"], "Online");
    // The new request in one patch: a write refused or killed leaves none of it.
    EXPECT_EQ(lines(patchedMembers(kSettings)), lines({"IgnoreWarnings", "InstallationOptions", "MessageID",
                                                       "OperationMode", "RequestStatus", "UriBaseline",
                                                       "UriBaselineVersion"}));
    // The pattern is anchored at both ends, so it counts patches to the settings page itself and
    // not to any page beneath it. Exactly one such patch means the whole request went in a single
    // write.
    EXPECT_EQ(writes().filter(QRegularExpression("^rawpatch " + kSettings + "$")).size(), 1);
    EXPECT_EQ(page(A)["OperationRequestor"], "ORVHalvex");
    // The take-over stamps the root page with both the requestor and a time. The time must fall
    // between one second before `before` and now.
    EXPECT_TRUE(isTimeSince(page(A)["LastOperationTime"].toString(), before));
    EXPECT_EQ(page(kTasks), page(kHxTasks));
    // The take-over leaves the appliance's own state as it was. Only a step's mirror writes it.
    EXPECT_EQ(applianceState(), "pending");
    // The two spaces in "state is  pending" match the log text exactly as it is written.
    EXPECT_TRUE(log.contains("state is  pending"));
    EXPECT_TRUE(log.contains("Successfully set the Operation Requestor to ORVHalvex"));
    EXPECT_TRUE(log.contains("Zirm Interface : Set the Operation mode to Online"));

    // The agent's first state replaces the pending request on the appliance's side...
    const QDateTime published = QDateTime::currentDateTimeUtc();
    fake.clearCalls();
    // The request is read inside the same hold that writes its state. When the read yields
    // RequestUnread, `decided` stays empty and the ASSERT ends the test.
    std::optional<DecidedRequest> decided;
    {
        CPagesHold hold(*cache);
        decided = hold.readRequest().visit(
            [](const RequestFacts& facts) { return std::optional<DecidedRequest>(DecidedRequest::of(facts)); },
            [](const RequestUnread&) { return std::optional<DecidedRequest>(); });
        ASSERT_TRUE(decided);
        // The fourth field, false, marks this as the step's first state, matching the rows'
        // "begun" flag. The message id "ORVZ0032" must come back in the appliance's mirror.
        const RequestStateAnswer answer = writeRequestState(
            hold, {Step::Stage, "Staging", "ORVZ0032", false, {}, {}, {}, true}, decided);
        EXPECT_TRUE(written(answer.state));
        EXPECT_TRUE(written(answer.mirror));
        // `answer.appliance` is the appliance's request as this step read it, and `applianceShows`
        // is the state the step left there. Both are copied into `decided` below, as a later step
        // would carry them, so that the next write compares the page against them.
        ASSERT_TRUE(answer.appliance);
        EXPECT_EQ(answer.appliance->baselineUri, "http://appliance.example/baselines/bundle.iso");
        EXPECT_EQ(answer.applianceShows, std::optional<QString>("Staging"));
        decided->identity.appliance = answer.appliance;
        decided->applianceShows = answer.applianceShows;
        decided->state = "Staging";
    }
    // The last write is the mirror patch to the appliance's page, so its body carries the mirrored
    // "InstallState".
    const QJsonObject mirrored = lastBody()["InstallState"].toObject();
    // Both of the agent's pages and the appliance's are read inside the hold before anything is
    // written, then the state, and its mirror after one more read of the appliance's page (which
    // the appliance writes without the agent's lock), in the same hold.
    EXPECT_EQ(lines(calls()), lines({"rawget " + kSettings, "rawget " + A, "rawget " + kFw, "rawpatch " + kSettings,
                                     "rawget " + kFw, "rawpatch " + kFw}));
    EXPECT_EQ(mirrored["State"], "Staging");
    EXPECT_EQ(mirrored["MessageID"], "ORVZ0032");
    EXPECT_TRUE(isTimeSince(mirrored["InstalledStateTimestamp"].toString(), published));

    // ...and, the appliance having asked for the same baseline again meanwhile, the next state fails
    // the agent's request and leaves the new pending request alone.
    setApplianceState("Pending");
    {
        // `decided` remembers that the appliance showed "Staging". The appliance now shows
        // "Pending" for the same baseline, so the page no longer holds this request. The answer is
        // ApplianceChanged, and the agent's own request is failed with "StageFailed" instead of
        // being set to "Staged".
        CPagesHold hold(*cache);
        const RequestStateAnswer answer =
            writeRequestState(hold, {Step::Stage, "Staged", "Success", true, {}, {}, {}, true}, decided);
        EXPECT_EQ(kindOf(answer.state), "ApplianceChanged");
    }
    EXPECT_EQ(page(kSettings)["RequestStatus"], "StageFailed");
    EXPECT_EQ(page(kSettings)["MessageID"], "StateChangedInServerSettings");
    // The agent writes nothing over the appliance's new pending request.
    EXPECT_EQ(applianceState(), "Pending");

    // A task's results reach the appliance's list; its definition stays as the appliance wrote it.
    ASSERT_EQ(copyAppliancesTasks(), OK);
    // The scenario's appliance list holds a single task, which the copy above put into the agent's
    // cache.
    const QList<QSharedPointer<CHIntent> > tasks = cache->getHIntentList(ORVTOOLS_TASKSETTINGS_NS, "TaskSettings");
    ASSERT_EQ(tasks.size(), 1);
    bool ok = false;
    // `amm` changes only the cache's copy of the task's results. Nothing reaches the controller
    // until `syncTaskSettingsToHX` runs.
    tasks.first()->gh("Properties", ok)->gh("TaskResults", ok)->amm("TaskState", QStringLiteral("Activated"));
    // The lambda reads the controller again on each call, so `definition` is taken before the sync
    // and `properties` after it.
    const auto firstTask = [&] { return page(kHxTasks)["TaskSettings"].toArray().at(0)["Properties"].toObject(); };
    const QJsonValue definition = firstTask()["BaselineSettings"];
    {
        CPagesHold hold(*cache);
        // Index 0 selects the single task. Its results go back with an empty "MessageID" beside
        // the new "TaskState", while "BaselineSettings" stays as the appliance wrote it.
        EXPECT_EQ(codeOf(cache->syncTaskSettingsToHX(hold, 0)), OK);
    }
    const QJsonObject properties = firstTask();
    EXPECT_EQ(properties["TaskResults"], QJsonObject({{"TaskState", "Activated"}, {"MessageID", ""}}));
    EXPECT_EQ(properties["BaselineSettings"], definition);
    // Any call the fake was not scripted to expect would fail the test here, including one made by
    // any of the steps above.
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// Each row sets the appliance's state, install type and force flag, and sometimes an earlier
// request of the agent's. It then checks what one sync makes of them: taken over, left alone, or
// left waiting.
TEST_F(ApplianceSync, TakeOverFollowsTheAppliancesStateTypeAndForce)
{
    struct Row {
        const char* name;
        QString scenario;
        QString state;
        QJsonValue installType;
        QJsonValue force;   // undefined: absent
        // expected
        QString requestStatus;
        QString mode;
        QJsonObject options;   // empty: not taken over
        QString requestor;
        RetCode result;
        // These three members have defaults, so only the last two rows give them.
        QString agentState = "Staged";  // the agent's request before the synchronisation
        QString requestorBefore = "ORVHalvex";
        bool waits = false;  // the appliance's request is left waiting
    };
    const QJsonValue absent = QJsonValue::Undefined;
    // Worked cases follow. "FirmwareOnly" forced gives Rewrite, Downgrade and FirmwareOnly.
    // Lower-case "firmwareonlyoffline" with no force gives FirmwareOnly alone and the mode
    // "Offline". The type "Everything", or no type at all, gives all four flags false even when
    // forced. "Uninitialized" changes the requestor to "OS Administrator" without a take-over. A
    // missing appliance link gives GENERAL_FAILURE.
    const QList<Row> rows = {
        {"firmware and drivers, forced", "pending", "Pending", "FirmwareAndOSDrivers", true, "Pending", "Online",
         options(true, true, true, true), "ORVHalvex", OK},
        {"firmware and drivers", "pending", "Pending", "FirmwareAndOSDrivers", false, "Pending", "Online",
         options(false, false, false, false), "ORVHalvex", OK},
        {"firmware only, forced", "pending", "PENDING", "FirmwareOnly", true, "PENDING", "Online",
         options(true, true, true, false), "ORVHalvex", OK},
        {"firmware only offline", "pending", "Pending", "firmwareonlyoffline", absent, "Pending", "Offline",
         options(false, false, true, false), "ORVHalvex", OK},
        {"another type, forced", "pending", "Pending", "Everything", true, "Pending", "Online",
         options(false, false, false, false), "ORVHalvex", OK},
        {"no type", "pending", "Pending", absent, true, "Pending", "Online", options(false, false, false, false),
         "ORVHalvex", OK},
        {"a state other than pending", "pending", "Staging", "FirmwareOnly", true, "Staged", "", {}, "ORVHalvex", OK},
        {"uninitialized", "pending", "Uninitialized", "FirmwareOnly", true, "Staged", "", {}, "OS Administrator", OK},
        {"no appliance", "no_appliance", "", absent, absent, "Staged", "", {}, "OS Administrator", GENERAL_FAILURE},
        // An installation whose results are not recorded keeps the request and its requestor: the
        // appliance's request waits.
        // clang-format off
        {"beside an administrator's installation", "pending", "Pending", "FirmwareAndOSDrivers", true, "Installing", "",
         {}, "OS Administrator", OK, "Installing", "OS Administrator", true},
        {"beside the appliance's own earlier installation", "pending", "Pending", "FirmwareAndOSDrivers", true,
         "Installing", "", {}, "ORVHalvex", OK, "Installing", "ORVHalvex", true},
        // clang-format on
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // `start` reseeds the scenario, rewrites the link cache and builds a new adapter and
        // cache, so each row begins from the scenario's pages.
        start(row.scenario);
        setMember(kSettings, "RequestStatus", row.agentState);
        setMember(A, "OperationRequestor", row.requestorBefore);
        if (row.scenario == QLatin1String("pending")) {
            // "InstallState" is replaced whole, dropping any other member it held. Type and force
            // are first removed and then put back only when the row defines them, so "absent"
            // really means absent from the page.
            QJsonObject fw = page(kFw);
            fw.insert("InstallState", QJsonObject{{"State", row.state}});
            fw.remove("InstallType");
            fw.remove("ForceInstall");
            if (!row.installType.isUndefined())
                fw.insert("InstallType", row.installType);
            if (!row.force.isUndefined())
                fw.insert("ForceInstall", row.force);
            fake.setResource(kFw, fw);
        }
        // The snapshot lets a row that expects no take-over require the whole settings page to be
        // unchanged, not just "RequestStatus".
        const QJsonObject settingsBefore = page(kSettings);

        {
            CPagesHold hold(*cache);
            EXPECT_EQ(cache->syncFromKVR(hold, true, true), row.result);
        }
        const QJsonObject settings = page(kSettings);
        EXPECT_EQ(settings["RequestStatus"], row.requestStatus);
        if (row.options.isEmpty()) {
            EXPECT_EQ(settings, settingsBefore);
        } else {
            EXPECT_EQ(settings["InstallationOptions"], row.options);
            EXPECT_EQ(settings["OperationMode"], row.mode);
        }
        EXPECT_EQ(page(A)["OperationRequestor"], row.requestor);
        // The time is stamped in every row, even the one whose sync fails for want of an appliance
        // link.
        EXPECT_FALSE(page(A)["LastOperationTime"].toString().isEmpty());
        EXPECT_EQ(cache->applianceRequestWaits(), row.waits);
        // The appliance's request waits beside an installation that is still running. The Finish
        // step's state is written. The mirror is refused as ApplianceChanged only when the earlier
        // request was the appliance's own; for an administrator's request the answer is "written".
        // In both cases the appliance's page keeps its state.
        if (row.waits) {
            EXPECT_EQ(applianceState(), row.state) << "nothing written over the appliance's request";
            // Nor by a state the agent publishes while it waits: the appliance's own earlier
            // request ends as the appliance changed it.
            {
                CPagesHold hold(*cache);
                const RequestStateAnswer answer = writeRequestState(
                    hold, {Step::Finish, "InstalledPendingReboot", "Success", false, {}, {}, {}, true});
                EXPECT_EQ(kindOf(answer.state), row.requestor == QLatin1String("ORVHalvex") ? "ApplianceChanged" : "");
            }
            EXPECT_EQ(applianceState(), row.state);
        }
    }
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
    // The no-appliance row is the one that makes this line reach the log at error level.
    EXPECT_EQ(log.levelOf("Unable to initialized orvserversettings/firmwaredriversettings namespace"), "[ERROR]");
}

// The take-over's one patch refused: nothing of the appliance's request is the agent's, the
// agent's request stays as it was, the appliance's waits in its page (its requestor and state kept)
// and says why; the next synchronisation takes it over.
TEST_F(ApplianceSync, ARefusedTakeOverLeavesTheRequestAndTheNextSyncTakesItOver)
{
    setMember(kSettings, "RequestStatus", "Staged");
    setMember(kSettings, "UriBaselineVersion", "2020.03");
    setMember(kSettings, "MessageID", "ORVZ0010");
    setMember(kSettings, "UriBaseline", "http://10.0.0.5/baselines/earlier.iso");
    const QJsonObject before = page(kSettings);
    // The fault answers one patch to the settings page with 400 and is then used up. This makes
    // the second sync below the first one that can take the request over.
    fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", kSettings}, {"status", 400}, {"times", 1}});
    {
        CPagesHold hold(*cache);
        EXPECT_EQ(cache->syncFromKVR(hold, true, true), OK);
    }
    // The refused take-over leaves the agent's settings page, its requestor and the appliance's
    // state exactly as they were before the sync. The sync still returns OK.
    EXPECT_EQ(page(kSettings), before);
    EXPECT_EQ(page(A)["OperationRequestor"], "OS Administrator");
    EXPECT_EQ(applianceState(), "Pending");
    EXPECT_TRUE(cache->applianceRequestWaits());
    // The code the refused write left is kept by the cache, alongside the text that explains it.
    // The same text is logged at error level with the take-over prefix.
    EXPECT_EQ(cache->applianceTakeOverNotWritten(), 20);
    const QString why = "Failed to write the request's state \"Pending\" (code 20): \"RequestStatus\" still reads "
                        "\"Staged\". Run the command again once the controller takes writes.";
    EXPECT_EQ(cache->applianceTakeOverRefusal().toStdString(), why.toStdString());
    EXPECT_EQ(log.levelOf("The management appliance's new request is not taken over: " + why), "[ERROR]");

    // The appliance still asks: the next synchronisation takes the request over.
    fake.clearCalls();
    {
        CPagesHold hold(*cache);
        EXPECT_EQ(cache->syncFromKVR(hold, true, true), OK);
    }
    EXPECT_EQ(page(kSettings)["RequestStatus"], "Pending");
    EXPECT_EQ(page(kSettings)["UriBaseline"], page(kFw)["BaselineUri"]);
    EXPECT_EQ(cache->applianceTakeOverNotWritten(), OK);
    EXPECT_EQ(page(A)["OperationRequestor"], "ORVHalvex");
}

// Each row spoils one read of the agent's or the appliance's pages. It then checks the sync's code
// and whether the root page was still stamped.
TEST_F(ApplianceSync, SyncStopsAtAFailedReadOfTheAgentsPages)
{
    struct Row {
        const char* name;
        bool server;
        QString refusedRead;   // answered 400
        QString removed;       // taken away
        RetCode result;
        bool stamped;          // requestor and time written
    };
    // A refused read of the root, of Settings or of the agent's task list stops the sync with
    // GENERAL_FAILURE before anything is written. A missing agent task list returns
    // REST_NO_CONTENT, and a refused read of the appliance's list returns REST_BAD_REQUEST. Both
    // of those rows still stamp the time.
    const QList<Row> rows = {
        {"agent's root unreadable", true, A, "", GENERAL_FAILURE, false},
        {"Settings unreadable", true, kSettings, "", GENERAL_FAILURE, false},
        {"task list unreadable", false, kTasks, "", GENERAL_FAILURE, false},
        {"no task list yet", false, "", kTasks, REST_NO_CONTENT, true},
        {"appliance's task list unreadable", true, kHxTasks, "", REST_BAD_REQUEST, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fake's configuration is emptied, so a refusal set up for one row is not left in
        // place for the next.
        fake.setConfig(QJsonObject());
        start(QStringLiteral("registered"));
        // The agent's task list starts as a copy of the appliance's.
        fake.setResource(kTasks, page(kHxTasks));
        if (!row.refusedRead.isEmpty())
            refuse("rawget", row.refusedRead);
        if (!row.removed.isEmpty())
            fake.removeResource(row.removed);

        {
            CPagesHold hold(*cache);
            // The third argument comes from the row. The two task-list rows pass false.
            EXPECT_EQ(cache->syncFromKVR(hold, true, row.server), row.result);
        }
        // A stamped row patches only "LastOperationTime" on the root, with no requestor. An
        // unstamped row makes no write at all.
        EXPECT_EQ(patchedMembers(A), row.stamped ? QStringList{"LastOperationTime"} : QStringList());
        if (!row.stamped) {
            EXPECT_TRUE(writes().isEmpty()) << lines(writes());
        }
    }
}

// Whether the appliance's page holds the request the agent works on: by the appliance's request a
// step read before, else by what the take-over made of that page; never a page without a request,
// nor a "Pending" once the agent's request has left it.
TEST_F(ApplianceSync, ThePagesRequestIsTheAgentsOnlyWhileItHoldsIt)
{
    const QString url = QStringLiteral("http://appliance.example/a.iso");
    // The appliance's request as a step read it: this address, the type "FirmwareAndOSDrivers",
    // and a forced install.
    const ApplianceRequest a{url, "FirmwareAndOSDrivers", true};
    struct Row {
        const char* name;
        const char* page;       // the appliance's page
        QString agentState;     // "RequestStatus" before the write
        QString agentBaseline;  // "UriBaseline"
        QString agentMode;      // "OperationMode"
        std::optional<ApplianceRequest> known;  // what a step read before
        std::optional<QString> shows;           // and the state it found or wrote then
        bool holds;
    };
    // clang-format off
    const QList<Row> rows = {
        {"taken over, first state", R"({"BaselineUri": "http://appliance.example/a.iso", "InstallType": "FirmwareAndOSDrivers", "InstallState": {"State": "pending"}})",
         "Pending", url, "Online", std::nullopt, std::nullopt, true},
        {"another address", R"({"BaselineUri": "http://appliance.example/b.iso", "InstallType": "FirmwareAndOSDrivers", "InstallState": {"State": "Pending"}})",
         "Pending", url, "Online", std::nullopt, std::nullopt, false},
        {"an offline type for an online request", R"({"BaselineUri": "http://appliance.example/a.iso", "InstallType": "FirmwareOnlyOffline", "InstallState": {"State": "Staged"}})",
         "Staged", url, "Online", std::nullopt, std::nullopt, false},
        {"a state the agent wrote, lagging", R"({"BaselineUri": "http://appliance.example/a.iso", "InstallType": "FirmwareOnly", "InstallState": {"State": "Staging"}})",
         "Staged", url, "Online", std::nullopt, std::nullopt, true},
        {"an address the request cannot hold, taken over as None", R"({"BaselineUri": "ftp://x/a.iso", "InstallState": {"State": "Staging"}})",
         "Staging", "None", "Online", std::nullopt, std::nullopt, true},
        {"pending again after the agent moved on", R"({"BaselineUri": "http://appliance.example/a.iso", "InstallType": "FirmwareAndOSDrivers", "InstallState": {"State": "Pending"}})",
         "Staging", url, "Online", a, QString("Staging"), false},
        {"still pending: the first state's mirror was not made", R"({"BaselineUri": "http://appliance.example/a.iso", "InstallType": "FirmwareAndOSDrivers", "ForceInstall": true, "InstallState": {"State": "Pending"}})",
         "Staging", url, "Online", a, QString("Pending"), true},
        {"the type the step read changed", R"({"BaselineUri": "http://appliance.example/a.iso", "InstallType": "FirmwareOnly", "ForceInstall": true, "InstallState": {"State": "Staging"}})",
         "Staging", url, "Online", a, QString("Staging"), false},
        {"the force flag the step read changed", R"({"BaselineUri": "http://appliance.example/a.iso", "InstallType": "firmwareandosdrivers", "ForceInstall": false, "InstallState": {"State": "Staging"}})",
         "Staging", url, "Online", a, QString("Staging"), false},
        {"as the step read it, the type in other letters", R"({"BaselineUri": "http://appliance.example/a.iso", "InstallType": "firmwareandosdrivers", "ForceInstall": true, "InstallState": {"State": "Installing"}})",
         "Installing", url, "Online", a, QString("Installing"), true},
        {"reset by the appliance", R"({"BaselineUri": "http://appliance.example/a.iso", "InstallType": "FirmwareAndOSDrivers", "InstallState": {"State": "Uninitialized"}})",
         "Staging", url, "Online", std::nullopt, std::nullopt, false},
        {"the appliance lost it", R"({"BaselineUri": "http://appliance.example/a.iso", "InstallType": "FirmwareAndOSDrivers", "InstallState": {"State": "NotFound"}})",
         "Staged", url, "Online", std::nullopt, std::nullopt, false},
        {"no state", R"({"BaselineUri": "http://appliance.example/a.iso", "InstallType": "FirmwareAndOSDrivers", "InstallState": {}})",
         "Staged", url, "Online", std::nullopt, std::nullopt, false},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // `applianceDifference` is given facts built from the row's page text alone. No controller
        // call takes part.
        const ApplianceFacts page = ApplianceFacts::of(serverSettings(row.page));
        RequestStateFacts request;
        request.state = row.agentState;
        request.baseline = row.agentBaseline;
        request.operationMode = row.agentMode;
        // Without `known`, there is no decided request, and the page is judged against what the
        // take-over would have made of it. With `known`, it is judged against the request and the
        // state the step saw.
        std::optional<DecidedRequest> decided;
        if (row.known) {
            decided = DecidedRequest{};
            decided->identity.appliance = row.known;
            decided->applianceShows = row.shows;
        }
        // An empty difference means the page holds the agent's request. Otherwise the text says
        // why it does not and is printed when the row fails. For example, "pending again after the
        // agent moved on" knows "Staging" but reads "Pending", so it is not held. "still pending"
        // knew "Pending", so it is held.
        const QString difference = applianceDifference(page, request, decided);
        EXPECT_EQ(difference.isEmpty(), row.holds) << difference.toStdString();
    }
}

// A step's state of the appliance's request: decided on the appliance's page read inside the
// state's hold, before anything is written, and mirrored there in the same hold.
TEST_F(ApplianceSync, AStepsStateGoesOverTheAppliancesPageOnlyWhileItHoldsTheRequest)
{
    // Each row sets the requestor, the agent's state, the appliance's address and state, and
    // refusals or faults. It then checks the state's answer, the mirror's answer, and both pages
    // afterward.
    const QString url = QStringLiteral("http://appliance.example/baselines/bundle.iso");
    const QString other = QStringLiteral("http://appliance.example/baselines/other.iso");
    struct Row {
        const char* name;
        QString requestor;
        Step step;
        QString before;    // the agent's state
        QString written;   // the state the step writes
        bool begun;        // the step wrote its first state before
        QString baseline;  // the appliance's "BaselineUri"; "" unreadable page
        QString shown;     // the appliance's "State"
        bool refuseMirror;
        bool refuseFailedTwin;
        // expected
        QString answer;          // the kind of the state's answer, "" written
        QString mirror;          // the kind of the mirror's answer, "" written or none to make
        QString requestStatus;
        QString messageId;
        QString applianceState;  // as the page reads after
        bool mirrored;           // the page's "InstallState" written, with the state's message id
        bool mirrorAnswersLost = false;  // the controller takes the mirror, every answer to it a 500
    };
    // clang-format off
    const QList<Row> rows = {
        {"an administrator's request", "OS Administrator", Step::Stage, "Pending", "Staging", false, url, "Pending",
         false, false, "", "", "Staging", "Success", "Pending", false},
        {"the first state over the request taken over", "ORVHalvex", Step::Stage, "Pending", "Staging", false, url,
         "Pending", false, false, "", "", "Staging", "Success", "Staging", true},
        {"a later state over a mirror that lags", "ORVHalvex", Step::Install, "Staged", "Installing", false, url,
         "Staging", false, false, "", "", "Installing", "Success", "Installing", true},
        {"another baseline asked before the first state", "ORVHalvex", Step::Stage, "Pending", "Staging", false, other,
         "Pending", false, false, "ApplianceChanged", "", "Pending", "ORVZ0007", "Pending", false},
        {"another baseline asked before the outcome", "ORVHalvex", Step::Stage, "Staging", "Staged", true, other,
         "Pending", false, false, "ApplianceChanged", "", "StageFailed", "StateChangedInServerSettings", "Pending",
         false},
        {"the same baseline asked again after the agent moved on", "ORVHalvex", Step::Finish, "Installing",
         "InstalledPendingReboot", false, url, "Pending", false, false, "ApplianceChanged", "", "InstallFailed",
         "StateChangedInServerSettings", "Pending", false},
        {"reset by the appliance", "ORVHalvex", Step::Verify, "Activating", "Activated", false, url, "Uninitialized",
         false, false, "ApplianceChanged", "", "ActivateFailed", "StateChangedInServerSettings", "Uninitialized",
         false},
        {"another baseline and the failed twin refused", "ORVHalvex", Step::Stage, "Staging", "Staged", true, other,
         "Staging", false, true, "Refused", "", "Staging", "ORVZ0007", "Staging", false},
        {"the page unread at the first state", "ORVHalvex", Step::Stage, "Pending", "Staging", false, "", "Pending",
         false, false, "Unread", "", "Pending", "ORVZ0007", "Pending", false},
        {"the page unread at the outcome", "ORVHalvex", Step::Stage, "Staging", "Staged", true, "", "Staging", false,
         false, "", "Unread", "Staged", "Success", "Staging", false},
        {"the mirror refused", "ORVHalvex", Step::Stage, "Staging", "Staged", true, url, "Staging", true, false, "",
         "Refused", "Staged", "Success", "Staging", false},
        {"the mirror taken, its answers lost", "ORVHalvex", Step::Stage, "Staging", "Staged", true, url, "Staging", false,
         false, "", "", "Staged", "Success", "Staged", true, true},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake.setConfig(QJsonObject());
        // Each row restarts from the "pending" scenario with an empty fake configuration, so
        // faults and refusals do not carry over between rows.
        start(QStringLiteral("pending"));
        setMember(A, "OperationRequestor", row.requestor);
        setMember(kSettings, "RequestStatus", row.before);
        setMember(kSettings, "MessageID", "ORVZ0007");
        setMember(kSettings, "UriBaseline", url);
        // For the "unreadable page" rows, the page keeps the agent's address, but every read of it
        // is refused below.
        setMember(kFw, "BaselineUri", row.baseline.isEmpty() ? url : row.baseline);
        setApplianceState(row.shown);
        if (row.baseline.isEmpty())
            refuse("rawget", kFw);
        if (row.refuseMirror)
            refuse("rawpatch", kFw);
        if (row.mirrorAnswersLost)
            fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", kFw}, {"status", 500}, {"applied", true}});
        const orvtest::ScopedWaitHook noWaits([](int) {});  // the REST tool's waits between its tries
        // The patch that would fail the agent's request is answered 400, so "RequestStatus" keeps
        // "Staging".
        if (row.refuseFailedTwin)
            fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", kSettings}, {"status", 400},
                                      {"written", QJsonObject{{"RequestStatus", "StageFailed"}}}});
        {
            CPagesHold hold(*cache);
            const RequestStateWrite write{row.step, row.written, "Success", row.begun, {}, {}, {}, true};
            const RequestStateAnswer answer = writeRequestState(hold, write);
            EXPECT_EQ(kindOf(answer.state), row.answer);
            EXPECT_EQ(kindOf(answer.mirror), row.mirror);
        }
        EXPECT_EQ(page(kSettings)["RequestStatus"], row.requestStatus);
        EXPECT_EQ(page(kSettings)["MessageID"], row.messageId);
        EXPECT_EQ(applianceState(), row.applianceState);
        // The mirror is recognised by the "Success" message id in the appliance's "InstallState".
        // The agent's page, by contrast, was seeded with "ORVZ0007".
        EXPECT_EQ(page(kFw)["InstallState"].toObject()["MessageID"] == QJsonValue("Success"), row.mirrored);
        // The administrator's requests never reach the appliance.
        if (row.requestor == QLatin1String("OS Administrator")) {
            // For an administrator's request, the step makes no call of any kind on the
            // appliance's page, not even a read.
            EXPECT_TRUE(calls().filter(kFw).isEmpty()) << lines(calls());
        }
        EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
    }
}

// A mirror a step could not make is made by the next synchronisation, from the agent's page, while
// the appliance's page holds the request; never over another one.
TEST_F(ApplianceSync, TheNextSynchronisationMakesTheMirrorAStepOwes)
{
    // Each row sets the agent's state and the appliance's address, state and message id. One sync
    // then either makes the owed mirror or leaves the page alone.
    const QString url = QStringLiteral("http://appliance.example/baselines/bundle.iso");
    struct Row {
        const char* name;
        QString agentState;
        QString baseline;  // the appliance's
        QString shown;      // the appliance's "State" before
        QString shownId;    // and its "MessageID"
        QString expected;   // its "State" after
        bool mirrored;
    };
    // The mirror is made when the appliance's state lags behind, or when it matches but carries
    // another message id. Nothing is written when the page is already the agent's, holds another
    // baseline, or was reset to "Uninitialized".
    const QList<Row> rows = {
        {"lagging behind the agent", "Staged", url, "Staging", "Success", "Staged", true},
        {"the agent's state with another message id", "Staged", url, "Staged", "ORVZ0007", "Staged", true},
        {"as the agent's", "Staged", url, "Staged", "Success", "Staged", false},
        {"another request there", "Staged", "http://appliance.example/baselines/other.iso", "Staging", "Success",
         "Staging", false},
        {"the appliance reset it", "StageFailed", url, "Uninitialized", "", "Uninitialized", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(QStringLiteral("pending"));
        setMember(A, "OperationRequestor", "ORVHalvex");
        setMember(kSettings, "RequestStatus", row.agentState);
        setMember(kSettings, "MessageID", "Success");
        setMember(kSettings, "UriBaseline", url);
        setMember(kFw, "BaselineUri", row.baseline);
        setMember(kFw, "InstallState", QJsonObject{{"State", row.shown}, {"MessageID", row.shownId}});
        {
            CPagesHold hold(*cache);
            // The sync's code is not checked. Only its effect on the two pages and the number of
            // calls on the appliance's page are.
            cache->syncFromKVR(hold, true, true);
        }
        EXPECT_EQ(applianceState(), row.expected);
        EXPECT_EQ(page(kSettings)["RequestStatus"], row.agentState);
        // Exactly one counted call on the appliance's page when the mirror is made, and none
        // otherwise.
        EXPECT_EQ(calls(true).filter(kFw).size(), row.mirrored ? 1 : 0) << lines(calls());
    }
}

TEST_F(ApplianceSync, ServerSettingsHoldOnlyWhatTheAgentUnderstands)
{
    // These are the error texts for a member outside "InstallState" and for one inside it. When an
    // inner member is refused, both are logged, the inner one first.
    const QString outer = QStringLiteral("ORV ZELT cannot understand member %1 on orvserversettings\n");
    const QString inner = QStringLiteral("ORV ZELT cannot understand member %1 in InstallState on orvserversettings\n");
    struct Row {
        const char* name;
        QByteArray settings;
        RetCode result;
        QStringList errors;
    };
    // Member names must match in case, while the values of "State" and "InstallType" are matched
    // without regard to case. "activationfailed" is accepted as a state, but "ActivateFailed" is
    // refused. "ForceInstall" must be a boolean, and an unknown type or member fails with
    // GENERAL_FAILURE.
    const QList<Row> rows = {
        {"empty", "{}", OK, {}},
        {"every member the agent accepts",
         R"({"BaselineUri": "http://a/b.iso", "InstallType": "FirmwareAndOSDrivers", "ForceInstall": true,
             "InstallState": {"State": "Pending", "MessageID": "", "InstalledStateTimestamp": ""},
             "ApplianceUri": "/x", "BaselineUriTimestamp": "t", "InstallSchedule": {}, "Modified": "m", "Name": "n",
             "Type": "t"})",
         OK, {}},
        {"accepted names in other capitals", R"({"baselineuri": "x", "APPLIANCEURI": "y", "InstallState": {"state": 1}})",
         GENERAL_FAILURE, {inner.arg("state"), outer.arg("InstallState")}},
        {"state names ignore case", R"({"InstallState": {"State": "activationfailed", "messageid": "x"}})", OK, {}},
        {"the agent's own failed activation", R"({"InstallState": {"State": "ActivateFailed"}})", GENERAL_FAILURE,
         {inner.arg("State"), outer.arg("InstallState")}},
        {"another member in InstallState", R"({"InstallState": {"State": "Pending", "Progress": 5}})", GENERAL_FAILURE,
         {inner.arg("Progress"), outer.arg("InstallState")}},
        {"InstallState not an object", R"({"InstallState": "Pending"})", GENERAL_FAILURE, {outer.arg("InstallState")}},
        {"InstallState in other capitals", R"({"installstate": {"State": "Pending"}})", GENERAL_FAILURE,
         {outer.arg("installstate")}},
        {"ForceInstall as text", R"({"ForceInstall": "true"})", GENERAL_FAILURE, {outer.arg("ForceInstall")}},
        {"ForceInstall in other capitals", R"({"forceinstall": true})", GENERAL_FAILURE, {outer.arg("forceinstall")}},
        {"unknown install type", R"({"InstallType": "Everything"})", GENERAL_FAILURE, {outer.arg("InstallType")}},
        {"install type in other capitals", R"({"installtype": "FirmwareOnly"})", GENERAL_FAILURE,
         {outer.arg("installtype")}},
        {"install type value in other capitals", R"({"InstallType": "firmwareonly"})", OK, {}},
        {"unknown member", R"({"Schedule": {}})", GENERAL_FAILURE, {outer.arg("Schedule")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts over, so the namespace the cache validates comes from this row's page
        // alone.
        start(QStringLiteral("pending"));
        // An empty namespace is the cache's own before any load.
        if (row.settings != "{}") {
            fake.setResource(kFw, json(row.settings));
            // Loading the page into the cache is asserted, so only the validation below decides
            // the row's result.
            ASSERT_EQ(cache->initialize(OS_SETTINGS_NS), OK);
        }
        // Only log messages written after this point are searched, so lines from `start` and from
        // the load are left out.
        const int before = log.messages().size();
        fake.clearCalls();

        EXPECT_EQ(cache->validateHXNameSpace(), row.result);
        // Validation works on the cache's copy and makes no controller call.
        EXPECT_TRUE(calls().isEmpty());
        QStringList errors;
        for (const QString& message : log.messages().mid(before)) {
            if (message.contains(QLatin1String("cannot understand")))
                errors << message;
        }
        QStringList expected;
        // `asWritten` gives each expected text in the form the log stores it, so it can be
        // compared with the collected messages.
        for (const QString& error : row.errors)
            expected << orvtest::GlobalLog::asWritten(error);
        EXPECT_EQ(lines(errors), lines(expected));
    }
}

TEST_F(ApplianceSync, OneTasksResultsGoBackAtItsPosition)
{
    // Three tasks with the same definition and different states. Only the results of the one at
    // index 2 are changed in the cache.
    QJsonArray tasks;
    for (const char* state : {"Pending", "Running", "Idle"}) {
        tasks.append(QJsonObject{{"Properties",
                                  QJsonObject{{"BaselineSettings", QJsonObject{{"Type", "Other"}}},
                                              {"TaskResults", QJsonObject{{"TaskState", state}, {"MessageID", ""}}}}}});
    }
    fake.setResource(kHxTasks, QJsonObject{{"TaskSettings", tasks}});
    ASSERT_EQ(copyAppliancesTasks(), OK);
    const QList<QSharedPointer<CHIntent> > agentTasks = cache->getHIntentList(ORVTOOLS_TASKSETTINGS_NS, "TaskSettings");
    ASSERT_EQ(agentTasks.size(), 3);
    bool ok = false;
    agentTasks.at(2)->gh("Properties", ok)->gh("TaskResults", ok)->amm("TaskState", QStringLiteral("Activated"));

    CPagesHold hold(*cache);
    // Index -1 and index 3 both fall outside the three tasks. Each returns GENERAL_FAILURE, logs
    // "Nothing to sync" at error level and makes no call. All of this happens inside the same hold
    // that the valid write uses afterward.
    for (int index : {-1, 3}) {
        fake.clearCalls();
        EXPECT_EQ(codeOf(cache->syncTaskSettingsToHX(hold, index)), GENERAL_FAILURE);
        EXPECT_TRUE(calls().isEmpty());
        EXPECT_EQ(log.levelOf("Nothing to sync"), "[ERROR]");
    }

    // The patch keeps each task at its position. The first two entries are sent as {"Properties":
    // null}, and the third carries only its "TaskResults". The appliance therefore replaces
    // nothing but those results.
    EXPECT_EQ(codeOf(cache->syncTaskSettingsToHX(hold, 2)), OK);
    EXPECT_EQ(lines(writes()), "rawpatch " + kHxTasks.toStdString());
    const QJsonObject results{{"TaskState", "Activated"}, {"MessageID", ""}};
    const QJsonObject untouched{{"Properties", QJsonValue::Null}};
    const QJsonObject sent{{"Properties", QJsonObject{{"TaskResults", results}}}};
    EXPECT_EQ(lastBody(), QJsonObject({{"TaskSettings", QJsonArray{untouched, untouched, sent}}}));
    // The appliance keeps the other tasks and the definition of this one.
    QJsonArray expected = tasks;
    QJsonObject third = expected.at(2).toObject();
    QJsonObject properties = third["Properties"].toObject();
    properties.insert("TaskResults", results);
    third.insert("Properties", properties);
    expected.replace(2, third);
    EXPECT_EQ(page(kHxTasks), QJsonObject({{"TaskSettings", expected}}));
}

}  // namespace

namespace {

// Values a JSON writer of a few significant digits, or one that leaves control characters raw,
// would change on their way through the agent.
const char kExactTasks[] =
    R"({"TaskSettings":[{"Properties":{"BaselineSettings":{"Type":"BIOS","ProgramName":"bios/x/prog.zip",)"
    R"("Order":1,"Checksum":9223372036854775807,"Size":1712345678901,"Beyond":9223372036854775808,)"
    R"("Weight":0.123456789,"Tiny":5e-324,"Versions":[1,2],"Samples":[230.5,231],)"
    R"("Note":"bell\u0007 nul\u0000 esc\u001b tab\t end"},)"
    R"("TaskResults":{"TaskState":"Pending","MessageID":""}}},)"
    R"({"Properties":{"BaselineSettings":{"Type":"Other","Limit":-9223372036854775808,"Ratio":2.5e-7},)"
    R"("TaskResults":{"TaskState":"Idle","MessageID":"ORVZ\u0001"}}}]})";

}  // namespace

// Every value of the appliance's task list, numbers and control characters alike, must reach the
// agent's task list exactly as written.
TEST_F(ApplianceSync, TaskListKeepsEveryValueThroughASync)
{
    // The page is set as raw text, so the fake serves the exact bytes of `kExactTasks` rather than
    // a re-serialised object.
    fake.setResourceText(kHxTasks, kExactTasks);
    {
        CPagesHold hold(*cache);
        EXPECT_EQ(cache->syncFromKVR(hold, true, true), OK);
    }
    QByteArray written;
    // The last raw command sent to the agent's task list is the one whose payload is compared.
    for (const QJsonObject& call : fake.calls()) {
        if (call["path"].toString() == kTasks && call["cmd"].toString().startsWith("raw"))
            written = call["payload_text"].toString().toUtf8();
    }
    ASSERT_FALSE(written.isEmpty());
    // An empty string means the written "body" matches the original text value for value.
    // Otherwise the mismatch is reported together with the payload.
    EXPECT_EQ(orvtest::strictJsonMismatch(kExactTasks, written, "body"), QString()) << written.toStdString();
}

namespace {

// The appliance's baseline is taken over only as the agent's request may hold it: a value its rule
// refuses would leave the agent's settings page unreadable, and every command with it.
TEST_F(ApplianceSync, ABaselineTheRequestCannotHoldIsTakenOverAsNone)
{
    // Each row gives the appliance an address the request's rule refuses. `shown` is that address
    // as the log line must show it, with any password replaced by "****".
    const struct {
        const char* given;
        const char* shown;  // in the log line
    } rows[] = {
        {"ftp://halvex.example.net/img.txt", "ftp://halvex.example.net/img.txt"},
        {"", ""},
        // An address the rule refuses may still hold a password: it is shown masked.
        {"ops:Hunter2pw@depot.example.net/img.iso", "****@depot.example.net/img.iso"},
        {"http:/ops:Hunter2pw@depot.example.net/img.iso", "http:/****@depot.example.net/img.iso"},
    };
    for (const auto& row : rows) {
        const char* given = row.given;
        SCOPED_TRACE(given);
        // The agent's request is already "Activated" and the appliance shows "Pending", so this
        // row's sync takes the appliance's request over.
        setMember(kSettings, "RequestStatus", "Activated");
        setMember(kSettings, "UriBaseline", "http://depot.example.net/old.iso");
        setMember(kFw, "BaselineUri", given);
        setApplianceState("Pending");
        cache->beginFreshRun();

        {
            CPagesHold hold(*cache);
            EXPECT_EQ(cache->syncFromKVR(hold, true, true), OK);
        }
        EXPECT_EQ(page(kSettings)["RequestStatus"], "Pending");
        // A refused address is taken over as "None" rather than as itself. The request is still
        // taken over, and the sync still returns OK.
        EXPECT_EQ(page(kSettings)["UriBaseline"], "None");
        EXPECT_EQ(log.levelOf(QStringLiteral("The management appliance's baseline URI \"%1\" is no http or https "
                                             "address of an .iso image: the request is taken over with the baseline "
                                             "URI \"None\"")
                                  .arg(row.shown)),
                  "[ERROR]");
        // The page reads back: staging then fails the request with "InvalidBaselineUri".
        cache->unInitialize(ORVTOOLS_SETTINGS_NS);
        // Dropping the namespace and loading it again reads the settings page back from the
        // controller. This shows that the page stays readable with "None" in it.
        EXPECT_EQ(cache->initialize(ORVTOOLS_SETTINGS_NS), OK);
        EXPECT_EQ(cache->getString(ORVTOOLS_SETTINGS_NS, "UriBaseline"), "None");
    }
    // Across all rows, the password in the address never reaches the log in clear text.
    EXPECT_FALSE(log.text().contains("Hunter2pw")) << log.text().toStdString();
}

}  // namespace
