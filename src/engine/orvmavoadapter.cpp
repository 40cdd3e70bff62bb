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
const int VERSION_QUERY_TIMEOUT_MS = 300000;
// The oldest engine accepted is 7.4.
const int MIN_ENGINE_MAJOR = 7;
const int MIN_ENGINE_MINOR = 4;

// A version part as a number: 0 when it is not a whole decimal number.
int versionNumber(const QString& part)
{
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

CORVMAVOAdapter::CORVMAVOAdapter(QString stagingDir, QString sourcePath, CKVRInterface& interface, bool offline)
    : m_sourcePath(sourcePath), m_stagingDir(stagingDir), m_folder(QString(), false), m_interface(interface),
      m_offline(offline)
{
}

CORVMAVOAdapter::CORVMAVOAdapter(const CVerifiedStaging& staging, QString sourcePath, CKVRInterface& interface,
                                 bool offline)
    : CORVMAVOAdapter(staging.path(), sourcePath, interface, offline)
{
    m_folder = staging.folder().duplicate();
    m_mayRun = m_folder.isOpen();
    m_verified = m_folder.isOpen();
}

std::unique_ptr<CORVMAVOAdapter> CORVMAVOAdapter::offlineUnverified(const CStagingFolder& staging, QString sourcePath,
                                                                    CKVRInterface& interface, bool offline)
{
    std::unique_ptr<CORVMAVOAdapter> adapter(new CORVMAVOAdapter(staging.path(), sourcePath, interface, offline));
    adapter->m_folder = staging.folder().duplicate();
    adapter->m_mayRun = adapter->m_folder.isOpen();
    return adapter;
}

std::unique_ptr<CORVMAVOAdapter> CORVMAVOAdapter::resultsReader(const CStagingFolder& staging, CKVRInterface& interface,
                                                                bool offline)
{
    std::unique_ptr<CORVMAVOAdapter> adapter(new CORVMAVOAdapter(staging.path(), staging.path(), interface, offline));
    adapter->m_folder = staging.folder().duplicate();
    return adapter;
}

void CORVMAVOAdapter::useEngineWorkFolder(CEngineWorkFolder workFolder)
{
    m_workFolder = std::move(workFolder);
}

std::unique_ptr<CORVMAVOAdapter> CORVMAVOAdapter::logGatherer(const std::optional<CVerifiedStaging>& verified,
                                                              const QString& stagingDir, CKVRInterface& interface)
{
    if (verified)
        return std::unique_ptr<CORVMAVOAdapter>(new CORVMAVOAdapter(*verified, stagingDir, interface, false));
    return std::unique_ptr<CORVMAVOAdapter>(new CORVMAVOAdapter(stagingDir, stagingDir, interface, false));
}

CORVMAVOAdapter::~CORVMAVOAdapter() = default;

QString CORVMAVOAdapter::pr_entryLine(const char* operation) const
{
    return QStringLiteral("In CORVMAVOAdapter::%1():%2\n")
        .arg(QString::fromLatin1(operation), m_time.toString(ENTRY_TIME_FORMAT));
}

QString CORVMAVOAdapter::pr_stagingFolder() const
{
    // The kernel's name for the open folder, where it is now: the engine, a program of its own,
    // finds its input file by name, and finds it in the folder it runs from.
    if (m_folder.isOpen()) {
        const QString now = QFileInfo(m_folder.descriptorPath()).symLinkTarget();
        if (!now.isEmpty())
            return now;
    }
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

namespace {
// The open engine folder as the engine is started from it: by a descriptor the engine inherits,
// held for the start only. Its working directory and the program are named through it
// ("/proc/self/fd/<n>"), which resolves in the engine itself to the very folder that was checked,
// for as long as the engine runs and whatever becomes of the agent; a program named relative to
// its working directory would be looked up again wherever the start ends up.
class CEngineStart
{
public:
    explicit CEngineStart(const CSafeFolder& engineFolder)
        : m_fd(engineFolder.isOpen() ? ::fcntl(engineFolder.descriptor(), F_DUPFD, 3) : -1)
    {
    }
    ~CEngineStart()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CEngineStart(const CEngineStart&) = delete;
    CEngineStart& operator=(const CEngineStart&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString folder() const { return QStringLiteral("/proc/self/fd/%1").arg(m_fd); }
    QString program() const { return folder() + QLatin1Char('/') + ORVMAVOBINARY; }

private:
    int m_fd;
};
}  // namespace

ChildResult CORVMAVOAdapter::pr_runEngine(const QStringList& arguments, int milliseconds, qint64 outputCap) const
{
    // Its folder below the open staging folder, never through a link: the files there are the
    // ones the command checked.
    const bool mayRun = pr_engineMayRun();
    const CEngineStart start(CSafeFolder(m_folder, CStagingLayout::ENGINE_FOLDER));
    if (!mayRun || !start.isOpen()) {
        ChildResult notRun;
        notRun.program = ORVMAVOBINARY;
        return notRun;
    }
    return CGlobal::runChild(start.folder(), start.program(), arguments, milliseconds, outputCap);
}

bool CORVMAVOAdapter::pr_startEngine(const QStringList& arguments, qint64& pid) const
{
    // As pr_runEngine, detached: once started the engine keeps that folder as its working
    // directory, whatever becomes of this process.
    const bool mayRun = pr_engineMayRun();
    const CEngineStart start(CSafeFolder(m_folder, CStagingLayout::ENGINE_FOLDER));
    return mayRun && start.isOpen() && CGlobal::runProcessDetached(start.folder(), start.program(), arguments, pid);
}

// ---- image and engine checks -------------------------------------------------------------------

bool CORVMAVOAdapter::getBPXMLFile(QString dir, QString& path)
{
    const QDir folder(dir);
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
    const ChildResult run =
        pr_runEngine(QStringList{ORVMAVO_VERSION}, VERSION_QUERY_TIMEOUT_MS, CGlobal::HOST_TOOL_OUTPUT_CAP);
    if (!run.exited()) {
        ORVLOG(LOGTYPE_ERROR, run.describe());
        return ORVMAVOExecutionError;
    }

    const QString versionText = versionTextOf(run.out);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV MAVO version : %1").arg(versionText));

    const QStringList parts = versionText.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const int major = versionNumber(parts.first());
    const bool hasMinor = parts.size() >= 2;
    if (hasMinor)
        m_engineVersion += parts.at(0) + QLatin1Char('.') + parts.at(1);
    const int minor = hasMinor ? versionNumber(parts.at(1)) : 0;

    const bool accepted = major > MIN_ENGINE_MAJOR || (hasMinor && major == MIN_ENGINE_MAJOR && minor >= MIN_ENGINE_MINOR);
    return accepted ? OK : ORVMAVOVersionMismatch;
}

bool CORVMAVOAdapter::getOrvmavoDirPath(bool flag, QString& dir)
{
    Q_UNUSED(flag);
    dir = CGlobal::systemPath(ORVMAVO_TEMP_OFFLINE_ENGINE_LINUX);
    return true;
}

QString CORVMAVOAdapter::getDefaultDirectoryFilePath()
{
    return CGlobal::systemPath(ENGINE_LOG_FOLDER);
}

bool CORVMAVOAdapter::isORVMAVORunning()
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("isORVMAVORunning"));
    return false;
}
