/*
 * Runs the engine program that lies in a staging folder and reads what it answers, and also checks
 * the image and the engine version. The staging folder is held open from construction: the
 * verified-staging constructor, offlineUnverified and resultsReader each duplicate it, and they
 * differ in whether m_mayRun and m_verified are set. Before any run, pr_engineMayRun requires that
 * the held folder is open and allowed to run, and that a work folder was handed in through
 * useEngineWorkFolder. pr_isHeldFolder then requires that the engine folder's path still leads to
 * the very folder that is held. Only then is the program started by its path, in the engine
 * folder.
 */
#include "orvmavoadapter.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include "global.h"
#include "kvrinterface.h"
#include "orvmavoconstants.h"
#include "orvtoolsconstants.h"
#include "outsidevalues.h"
#include "stagingfolder.h"
#include "staginglayout.h"
#include "verifiedstaging.h"

static const char kOrvLogSource[] = "src/orvmavoadapter";

namespace {
const QString BUNDLE_DESCRIPTION_FILTER = QStringLiteral("bp*.xml");
const QString BUNDLE_VERSION_ELEMENT = QStringLiteral("version");
const QString BUNDLE_VERSION_VALUE = QStringLiteral("value__attr");
const QString BUNDLE_VERSION_REVISION = QStringLiteral("revision__attr");
const QString ENGINE_LOG_FOLDER = QStringLiteral("/var/orv/log/localhost");
const QString NO_BUNDLE_MESSAGE = QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid BRIX");
const QString ENTRY_TIME_FORMAT = QStringLiteral("H:m:s");
// Five minutes for the engine to answer the version query.
const int VERSION_QUERY_TIMEOUT_MS = 300000;
// The oldest engine accepted is 7.4.
const int MIN_ENGINE_MAJOR = 7;
const int MIN_ENGINE_MINOR = 4;

// A version part as a number: 0 when it is not a whole decimal number.
int versionNumber(const QString& part)
{
    // For example "4" gives 4, while "4b", "" and " 4" each give 0, so a malformed part counts as
    // the lowest version.
    bool ok = false;
    const int value = part.toInt(&ok, 10);
    return ok ? value : 0;
}

// The version text of the engine's answer: the text after the product name, up to the first zero
// byte. Without the product name the answer's first characters are dropped all the same.
QString versionTextOf(const QByteArray& answer)
{
    const QString text = CGlobal::fromCString(answer.trimmed()).trimmed();
    const int at = text.indexOf(ORVMAVO_DESC, 0, Qt::CaseInsensitive);
    const QString fromName = (at < 0 ? text : text.mid(at)).trimmed();
    return fromName.mid(ORVMAVO_DESC.length()).trimmed();
}
}  // namespace

// The folder is built from an empty path here. The factories and the verified-staging constructor
// replace m_folder afterwards, and only they can make the engine runnable.
CORVMAVOAdapter::CORVMAVOAdapter(QString stagingDir, QString sourcePath, CKVRInterface& interface, bool offline)
    : m_sourcePath(sourcePath), m_stagingDir(stagingDir), m_folder(QString(), false), m_interface(interface),
      m_offline(offline)
{
}

CORVMAVOAdapter::CORVMAVOAdapter(const CVerifiedStaging& staging, QString sourcePath, CKVRInterface& interface,
                                 bool offline)
    : CORVMAVOAdapter(staging.path(), sourcePath, interface, offline)
{
    // Both flags follow whether the duplicate is open. If duplicating fails, neither the engine
    // nor the staging folder's log script is used.
    m_folder = staging.folder().duplicate();
    m_mayRun = m_folder.isOpen();
    m_verified = m_folder.isOpen();
}

// Allowed to run but not marked verified, so gatherLogs never runs the log script of this staging
// folder.
std::unique_ptr<CORVMAVOAdapter> CORVMAVOAdapter::offlineUnverified(const CStagingFolder& staging, QString sourcePath,
                                                                    CKVRInterface& interface, bool offline)
{
    std::unique_ptr<CORVMAVOAdapter> adapter(new CORVMAVOAdapter(staging.ownPath(), sourcePath, interface, offline));
    adapter->m_folder = staging.own().duplicate();
    adapter->m_mayRun = adapter->m_folder.isOpen();
    return adapter;
}

// Neither flag is set, so pr_engineMayRun refuses every run. The staging path also serves as the
// source path.
std::unique_ptr<CORVMAVOAdapter> CORVMAVOAdapter::resultsReader(const CStagingFolder& staging, CKVRInterface& interface,
                                                                bool offline)
{
    std::unique_ptr<CORVMAVOAdapter> adapter(
        new CORVMAVOAdapter(staging.ownPath(), staging.ownPath(), interface, offline));
    adapter->m_folder = staging.own().duplicate();
    return adapter;
}

// Must be called before any engine run: without a work folder, pr_engineMayRun refuses.
void CORVMAVOAdapter::useEngineWorkFolder(CEngineWorkFolder workFolder)
{
    m_workFolder = std::move(workFolder);
}

// Without a verified staging, the plain constructor is used. That adapter cannot run the engine,
// and its log script search falls back to the program folder.
std::unique_ptr<CORVMAVOAdapter> CORVMAVOAdapter::logGatherer(const std::optional<CVerifiedStaging>& verified,
                                                              const QString& stagingDir, CKVRInterface& interface)
{
    if (verified)
        return std::unique_ptr<CORVMAVOAdapter>(new CORVMAVOAdapter(*verified, stagingDir, interface, false));
    return std::unique_ptr<CORVMAVOAdapter>(new CORVMAVOAdapter(stagingDir, stagingDir, interface, false));
}

CORVMAVOAdapter::~CORVMAVOAdapter() = default;

// With m_time at 09:05:03 this gives "In CORVMAVOAdapter::gatherLogs():9:5:3", since the format
// has no leading zeros.
QString CORVMAVOAdapter::pr_entryLine(const char* operation) const
{
    return QStringLiteral("In CORVMAVOAdapter::%1():%2\n")
        .arg(QString::fromLatin1(operation), m_time.toString(ENTRY_TIME_FORMAT));
}

QString CORVMAVOAdapter::pr_stagingFolder() const
{
    return QDir(m_stagingDir).absolutePath();
}

QString CORVMAVOAdapter::pr_engineFolder() const
{
    return pr_stagingFolder() + QLatin1Char('/') + CStagingLayout::ENGINE_FOLDER;
}

QString CORVMAVOAdapter::pr_engineProgram() const
{
    return QDir(pr_engineFolder()).absoluteFilePath(ORVMAVOBINARY);
}

bool CORVMAVOAdapter::pr_engineMayRun() const
{
    // The verification is checked first, then the work folder. Each refusal is logged with its own
    // reason.
    if (!m_mayRun || !m_folder.isOpen()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The engine of the staging directory %1 is not run: it was not verified\n")
                                  .arg(shownValue(m_stagingDir)));
        return false;
    }
    if (!m_workFolder) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The engine of the staging directory %1 is not run: its work folder %2 "
                                             "was not checked\n")
                                  .arg(shownValue(m_stagingDir), shownValue(CEngineWorkFolder::place())));
        return false;
    }
    return true;
}

bool CORVMAVOAdapter::pr_isHeldFolder(const QString& path, const CSafeFolder& held)
{
    // Reached from "/" through folders no other user can change, without a link, and the very
    // folder the command checked: what runs by that path is what was checked.
    CSafeFolder::Walk walk;
    // Any failure of the walk, of reading either identity, or a mismatch between them ends in the
    // logged refusal below.
    const CSafeFolder atPath = CSafeFolder::privateFolder(path, CSafeFolder::MAKE_NOTHING, walk);
    CSafeFolder::Identity there;
    CSafeFolder::Identity checked;
    if (walk.outcome == CSafeFolder::Walk::OPENED && atPath.identity(there) && held.identity(checked)
        && there == checked)
        return true;
    ORVLOG(LOGTYPE_ERROR,
           QStringLiteral("Nothing is run from %1: it is not the folder that was checked%2\n")
               .arg(shownValue(path),
                    walk.reason.isEmpty() ? QString() : QStringLiteral(" (") + walk.reason + QLatin1Char(')')));
    return false;
}

ChildResult CORVMAVOAdapter::pr_runEngine(const QStringList& arguments, int milliseconds, qint64 outputCap) const
{
    // Started by its own name in its folder below the open staging folder, as an engine expects:
    // that name leads nobody but root anywhere else.
    if (!pr_engineMayRun()
        || !pr_isHeldFolder(pr_engineFolder(), CSafeFolder(m_folder, CStagingLayout::ENGINE_FOLDER))) {
        // A result that only names the program: no process was started.
        ChildResult notRun;
        notRun.program = ORVMAVOBINARY;
        return notRun;
    }
    // The engine folder is the working folder, and the program is given by its absolute path.
    return CGlobal::runChild(pr_engineFolder(), pr_engineProgram(), arguments, milliseconds, outputCap);
}

// The checks short-circuit: when either fails, nothing starts and pid is left as it was.
bool CORVMAVOAdapter::pr_startEngine(const QStringList& arguments, qint64& pid) const
{
    // As pr_runEngine, detached.
    return pr_engineMayRun() && pr_isHeldFolder(pr_engineFolder(), CSafeFolder(m_folder, CStagingLayout::ENGINE_FOLDER))
           && CGlobal::runProcessDetached(pr_engineFolder(), pr_engineProgram(), arguments, pid);
}

// ---- image and engine checks -------------------------------------------------------------------

bool CORVMAVOAdapter::getBPXMLFile(QString dir, QString& path)
{
    const QDir folder(dir);
    // When several files match, the first in QDir's default name order is taken.
    const QStringList entries = folder.entryList(QStringList{BUNDLE_DESCRIPTION_FILTER});
    if (entries.isEmpty())
        return false;
    path = folder.absoluteFilePath(entries.first());
    return true;
}

bool CORVMAVOAdapter::isBRIXValid(QString dir)
{
    QString unused;
    if (getBPXMLFile(dir, unused))
        return false;
    ORVLOG(LOGTYPE_ERROR, NO_BUNDLE_MESSAGE);
    return true;
}

int CORVMAVOAdapter::readBRIXVersion(QString& version)
{
    QString file;
    if (!getBPXMLFile(m_sourcePath, file)) {
        ORVLOG(LOGTYPE_ERROR, NO_BUNDLE_MESSAGE);
        return 1;
    }
    // Answers 0 on success and 1 on each failure, leaving version untouched on failure. For
    // example value "7.4" with revision "12" gives "7.4 12", and an empty revision gives "7.4".
    const QSharedPointer<CHIntent> description = CHIntent::toHIntentFromNormalXMLFile(file);
    if (!description) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to read the contents of file %1").arg(file));
        return 1;
    }
    bool ok = false;
    const QSharedPointer<CHIntent> element = description->gh(BUNDLE_VERSION_ELEMENT, ok);
    if (!element) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("version field is empty in xml file %1").arg(file));
        return 1;
    }
    const QString value = element->gs(BUNDLE_VERSION_VALUE, ok);
    const QString revision = element->gs(BUNDLE_VERSION_REVISION, ok);
    version = revision.isEmpty() ? value : value + QLatin1Char(' ') + revision;
    return 0;
}

RetCode CORVMAVOAdapter::checkORVMAVOVersion()
{
    // A process that did not exit normally, including one refused by pr_runEngine, is an execution
    // error.
    const ChildResult run =
        pr_runEngine(QStringList{ORVMAVO_VERSION}, VERSION_QUERY_TIMEOUT_MS, CGlobal::HOST_TOOL_OUTPUT_CAP);
    if (!run.exited()) {
        ORVLOG(LOGTYPE_ERROR, run.describe());
        return ORVMAVOExecutionError;
    }

    const QString versionText = versionTextOf(run.out);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV MAVO version : %1").arg(versionText));

    // For example "7.4.2" splits into "7", "4", "2": major 7, minor 4, and "7.4" is appended to
    // m_engineVersion.
    const QStringList parts = versionText.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const int major = versionNumber(parts.first());
    const bool hasMinor = parts.size() >= 2;
    if (hasMinor)
        m_engineVersion += parts.at(0) + QLatin1Char('.') + parts.at(1);
    const int minor = hasMinor ? versionNumber(parts.at(1)) : 0;

    // Examples: "7.4" and "8" are accepted, while "7.3" and a bare "7" are rejected, because a
    // major of 7 needs a minor.
    const bool accepted = major > MIN_ENGINE_MAJOR || (hasMinor && major == MIN_ENGINE_MAJOR && minor >= MIN_ENGINE_MINOR);
    return accepted ? OK : ORVMAVOVersionMismatch;
}

bool CORVMAVOAdapter::getOrvmavoDirPath(bool flag, QString& dir)
{
    Q_UNUSED(flag);
    // The flag changes nothing; the answer is always true with the same system path that
    // CEngineWorkFolder::place cleans.
    dir = CGlobal::systemPath(ORVMAVO_TEMP_OFFLINE_ENGINE_LINUX);
    return true;
}

QString CORVMAVOAdapter::getDefaultDirectoryFilePath()
{
    // The log folder as CGlobal::systemPath maps it.
    return CGlobal::systemPath(ENGINE_LOG_FOLDER);
}

bool CORVMAVOAdapter::isORVMAVORunning()
{
    // Only logs its entry; the answer is always false.
    ORVLOG(LOGTYPE_INFO, pr_entryLine("isORVMAVORunning"));
    return false;
}
