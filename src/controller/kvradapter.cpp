#include "kvradapter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "heldlockfile.h"
#include "logmask.h"
#include "orvtoolsconstants.h"
#include "outsidevalues.h"
#include "safefiles.h"

static const char kOrvLogSource[] = "src/kvradapter";

namespace {
const QString ORVREST_TOOL_PATH = QStringLiteral("/opt/orv/orvzelt/orvrest/usr/sbin/orvrest");
// The lock lies in a folder that only root may write ("/tmp" would let any user hold the name).
const QString ORVREST_LOCK_FOLDER = QStringLiteral("/var/run");
const QString ORVREST_LOCK_FILE = QStringLiteral("orvrest.lock");
const QString KVR_CACHE_FILE_NAME = QStringLiteral("orvzelt_cache_file");
const QString PROVIDER_ID_ARG = QStringLiteral("--providerid=ORVZELT-PROVIDER");
const QString LOGIN_PROMPT = QStringLiteral("Please login or pass credentials to complete the operation");
const QString AUTOLOGIN_NOTICE = QStringLiteral("x-host-auth-method-used AutoLogin");
const int ORVREST_TIMEOUT_MS = 300000;
const int ORVREST_MAX_ATTEMPTS = 3;
const int ORVREST_FIRST_RETRY_WAIT_MS = 5000;
// What one tool run may put into the log, its streams together (characters).
const int TOOL_OUTPUT_LOG_LIMIT = 64 * 1024;

#ifdef ORVZELT_TEST_HOOKS
QString g_cacheFilePathForTests;
#endif

// One string of a JSON text written anew: the bytes [start, limit) of the text, the new string's
// JSON form.
struct JsonStringReplacement {
    ptrdiff_t start;
    ptrdiff_t limit;
    std::string json;
};

// Collects, for each address member of `value` (a string whose key names an address, "uri" or
// "url", any case, masked as maskAddressValue masks it; any other string that begins with a
// scheme, masked as maskSchemeAddressValue masks it) whose masked value differs, its replacement.
void collectMaskedAddresses(const Json::Value& value, const QString& key, std::vector<JsonStringReplacement>& out)
{
    if (value.isObject()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            collectMaskedAddresses(*it, QString::fromStdString(it.name()), out);
    } else if (value.isArray()) {
        for (const Json::Value& element : value)
            collectMaskedAddresses(element, key, out);
    } else if (value.isString()) {
        const QString text = QString::fromStdString(value.asString());
        const bool named = key.contains(QLatin1String("uri"), Qt::CaseInsensitive)
                           || key.contains(QLatin1String("url"), Qt::CaseInsensitive);
        const QString masked = named ? maskAddressValue(text) : maskSchemeAddressValue(text);
        if (masked == text)
            return;
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        writer["emitUTF8"] = true;
        out.push_back(JsonStringReplacement{value.getOffsetStart(), value.getOffsetLimit(),
                                            Json::writeString(writer, Json::Value(masked.toStdString()))});
    }
}

// The JSON objects of a tool's stream, read from its first "{" (and after an object that reads,
// from the next one), with every address member masked by its own bounds: the rule for free text
// cannot bound an address whose password holds a quote, or a blank and a "/"
// ("http://ops:it's/x@host/b.iso"), a JSON string can. The rest of the stream, and a stream that
// does not read as JSON, stay as they are.
QString withAddressMembersMasked(const QString& stream)
{
    const QByteArray bytes = stream.toUtf8();
    std::vector<JsonStringReplacement> replacements;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (int brace = bytes.indexOf('{'); brace >= 0;) {
        Json::Value object;
        try {
            if (!reader->parse(bytes.constData() + brace, bytes.constData() + bytes.size(), &object, nullptr)
                || !object.isObject())
                break;
        } catch (const std::exception&) {  // deeper than the reader goes
            break;
        }
        const std::size_t first = replacements.size();
        collectMaskedAddresses(object, QString(), replacements);
        for (std::size_t i = first; i < replacements.size(); ++i) {
            replacements[i].start += brace;
            replacements[i].limit += brace;
        }
        brace = bytes.indexOf('{', brace + static_cast<int>(object.getOffsetLimit()));
    }
    if (replacements.empty())
        return stream;
    // Members come in the order of their keys: written back in the order of the text.
    std::sort(replacements.begin(), replacements.end(),
              [](const JsonStringReplacement& a, const JsonStringReplacement& b) { return a.start < b.start; });
    QByteArray masked;
    ptrdiff_t copied = 0;
    for (const JsonStringReplacement& replacement : replacements) {
        masked += bytes.mid(static_cast<int>(copied), static_cast<int>(replacement.start - copied));
        masked += QByteArray::fromStdString(replacement.json);
        copied = replacement.limit;
    }
    masked += bytes.mid(static_cast<int>(copied));
    return QString::fromUtf8(masked);
}

// A stream of a tool run as it may be logged: the address members of its JSON masked, then the
// other credentials, then cut to what is left of the run's share of the log.
QString loggable(const QByteArray& stream, int& budget)
{
    return CGlobal::cutForLog(CGlobal::redactSecrets(withAddressMembersMasked(CGlobal::fromCString(stream))), budget);
}

// Every argument but the blob store's words is a URI or a payload file's path. One that does not
// begin with "/" (an href the controller handed over) could read as one of the tool's options.
bool isToolArgument(const QString& command, const QString& argument)
{
    return CGlobal::sameWord(command, REST_ORVGOOEY) || argument.startsWith(QLatin1Char('/'));
}

// Why the tool must not run with `argument`, or empty. It is a resource path the controller
// handed over (the blob store's words aside, which hold a blob namespace or key of the
// controller's): it reaches the tool as an argument, which a control character would cut short
// or break into lines.
QString toolArgumentFault(const QString& command, const QString& argument)
{
    const QString outside = argumentValueFault(argument);
    if (!outside.isEmpty())
        return QStringLiteral("it ") + outside;
    if (!isToolArgument(command, argument))
        return QStringLiteral("not a path beginning with \"/\"");
    return QString();
}

// The tool's argument vector for one operation: the blob store's words are separate arguments,
// and every operation but a read or the blob store's names the agent's provider.
QStringList toolArguments(const QString& command, const QString& argument)
{
    QStringList arguments{QStringLiteral("-d"), QStringLiteral("-v"), QStringLiteral("--nologo"), command};
    if (CGlobal::sameWord(command, REST_ORVGOOEY))
        arguments << argument.split(QLatin1Char(' '));
    else
        arguments << argument;
    if (command != REST_GET && command != REST_ORVGOOEY)
        arguments << PROVIDER_ID_ARG;
    return arguments;
}

bool asksForLogin(const QByteArray& err)
{
    return CGlobal::fromCString(err).contains(LOGIN_PROMPT, Qt::CaseInsensitive);
}

bool isRetryable(RetCode result)
{
    return result == REST_UNKNOWN_RESULT || result == REST_LOGIN_FAILED || result == REST_INTERNAL_SERVER_ERROR
           || result == REST_NO_JSON_BODY;
}

// The JSON reader's tree of a text, null when there is none. The reader throws for values the
// tree cannot hold; that is a text that cannot be read like any other, with the reason in `error`.
QSharedPointer<CHIntent> readJson(const QString& text, QString& error)
{
    try {
        return CHIntent::toHIntentFromJson(text);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return QSharedPointer<CHIntent>();
    }
}
}

CKVRAdapter::CKVRAdapter(QString appDir)
    : m_appDir(appDir),
      m_orvrestPath(CGlobal::systemPath(ORVREST_TOOL_PATH)),
      m_orvrestWorkDir(CGlobal::systemPath(ORVREST_LOG_FILE_LOCATION_LINUX)),
      m_virtualMediaPathKnown(false),
      m_cacheFilePath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + KVR_CACHE_FILE_NAME),
      m_kvrFileCacheLoaded(false),
      m_osSettingsReady(false),
      m_orvzeltNSReady(false),
      m_lockFd(-1)
{
#ifdef ORVZELT_TEST_HOOKS
    if (!g_cacheFilePathForTests.isEmpty())
        m_cacheFilePath = g_cacheFilePathForTests;
#endif
    initORVRESTLock();
}

CKVRAdapter::~CKVRAdapter()
{
    uninitORVRESTLock();
}

#ifdef ORVZELT_TEST_HOOKS
void CKVRAdapter::setCacheFilePathForTests(const QString& path)
{
    g_cacheFilePathForTests = path;
}
#endif

// ---- lock file --------------------------------------------------------------------------------

void CKVRAdapter::initORVRESTLock()
{
    m_lockPath = CGlobal::systemPath(ORVREST_LOCK_FOLDER) + QLatin1Char('/') + ORVREST_LOCK_FILE;
    pr_makeLockFile();
}

void CKVRAdapter::pr_makeLockFile()
{
    // Every agent process must find the same file, so it keeps its fixed name; only a file the
    // agent owns is used, in a folder where no one but root can put or hold anything under that
    // name. Made here, so that a folder that cannot hold it is told once at the start; each hold
    // opens it afresh (lockORVREST).
    const bool rootsAlone = inPrivateFolder(m_lockPath);
    if (!rootsAlone)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("%1 is no folder of root's that only root may write: the REST tool's lock "
                                             "is not taken there")
                                  .arg(QFileInfo(m_lockPath).absolutePath()));
    const int fd = rootsAlone ? openOwnLockFile(m_lockPath) : -1;
    if (fd == -1) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to create %1 file").arg(m_lockPath));
        return;
    }
    ::close(fd);
}

void CKVRAdapter::uninitORVRESTLock()
{
    if (m_lockFd != -1)
        releaseHeldLockFile(m_lockFd);
    m_lockFd = -1;
    m_lockDepth = 0;
}

int CKVRAdapter::lockORVREST()
{
    if (m_lockDepth > 0) {
        ++m_lockDepth;
        return 0;
    }
    // Waited for however long another process holds it, as each run of the tool waits its turn;
    // no holder line: the lock is taken for every run and no one is refused by its holder's name.
    const LockFileTry tried = lockHeldLockFile(m_lockPath, LOCK_WAIT_UNBOUNDED);
    if (tried.fd == -1) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The REST tool's lock %1 is not taken: %2").arg(m_lockPath, tried.why));
        return 1;
    }
    m_lockFd = tried.fd;
    m_lockDepth = 1;
    return 0;
}

int CKVRAdapter::unlockORVREST()
{
    if (m_lockFd == -1)
        return 1;
    if (m_lockDepth > 1) {
        --m_lockDepth;
        return 0;
    }
    m_lockDepth = 0;
    releaseHeldLockFile(m_lockFd);
    m_lockFd = -1;
    return 0;
}

// ---- tool runs --------------------------------------------------------------------------------

bool CKVRAdapter::pr_runTool(const QStringList& arguments, QByteArray& out, QByteArray& err)
{
    if (m_orvrestPath.isEmpty())
        return false;
    // An answer past the cap is never taken: the run fails as one that did not complete. The
    // tool's exit code says nothing: its answer carries the status.
    const ChildResult run =
        CGlobal::runChild(m_orvrestWorkDir, m_orvrestPath, arguments, ORVREST_TIMEOUT_MS, CGlobal::ANSWER_OUTPUT_CAP);
    if (!run.exited()) {
        ORVLOG(LOGTYPE_INFO, run.describe());
        return false;
    }
    out = run.out;
    err = run.err;
    return true;
}

RetCode CKVRAdapter::runORVREST(QString command, QString argument, QByteArray& output)
{
    const QString refused = toolArgumentFault(command, argument);
    if (!refused.isEmpty()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Refusing to run orvrest %1 with \"%2\": %3")
                                  .arg(command, CGlobal::redactSecrets(shownValue(argument)), refused));
        return GENERAL_FAILURE;
    }
    if (lockORVREST() != 0) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to lock orvrest.lock"));
        return GENERAL_FAILURE;
    }

    const QStringList arguments = toolArguments(command, argument);
    // Set once: an attempt whose tool run does not complete keeps the previous attempt's result.
    RetCode result = GENERAL_FAILURE;
    int wait = ORVREST_FIRST_RETRY_WAIT_MS;
    for (int attempt = 1;; ++attempt) {
        result = pr_attemptORVREST(command, arguments, output, result);
        if (!isRetryable(result) || attempt >= ORVREST_MAX_ATTEMPTS)
            break;
        CGlobal::wait(wait);
        wait *= 2;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Retrying orvrest operation"));
    }

    unlockORVREST();
    return result;
}

RetCode CKVRAdapter::pr_attemptORVREST(const QString& command, const QStringList& arguments, QByteArray& output,
                                       RetCode previous)
{
    output.clear();
    QByteArray err;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Running orvrest command with: %1")
                             .arg(CGlobal::redactSecrets(arguments.join(QLatin1Char(' ')))));
    if (!pr_runTool(arguments, output, err)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to execute orvrest command"));
        return previous;
    }

    const RetCode result = asksForLogin(err) ? pr_loginAndRerun(command, arguments, output, err, previous)
                                             : validateORVRESTReturnCode(command, output);
    if (CGlobal::fromCString(err).contains(AUTOLOGIN_NOTICE, Qt::CaseInsensitive))
        pr_followAutoLogin();
    if (result != OK) {
        int logBudget = TOOL_OUTPUT_LOG_LIMIT;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Output from orvrest: %1").arg(loggable(output, logBudget)));
        if (!err.isEmpty())
            ORVLOG(LOGTYPE_INFO, QStringLiteral("Debug output from orvrest: %1").arg(loggable(err, logBudget)));
    }
    return result;
}

RetCode CKVRAdapter::pr_loginAndRerun(const QString& command, const QStringList& arguments, QByteArray& output,
                                      QByteArray& err, RetCode previous)
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("orvrest requires login"));
    if (orvrestLogin() != 0) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to login to Zirm"));
        return REST_LOGIN_FAILED;
    }
    output.clear();
    err.clear();
    if (!pr_runTool(arguments, output, err)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to execute orvrest command"));
        return previous;
    }
    return validateORVRESTReturnCode(command, output);
}

void CKVRAdapter::pr_followAutoLogin()
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("AutoLogin is detected. ORV ZELT will now explicitly login to Zirm"));
    if (orvrestLogin() != 0)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to login to Zirm"));
    else
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Zirm login successful"));
}

RetCode CKVRAdapter::validateORVRESTReturnCode(QString command, QByteArray& output)
{
    const QString text = CGlobal::fromCString(output);
    if (CGlobal::sameWord(command, REST_ORVGOOEY)) {
        static const QRegularExpression returnCode(QStringLiteral("ORVREST return code: (\\d)"));
        const QRegularExpressionMatch match = returnCode.match(text);
        return match.hasMatch() && match.captured(1) == QLatin1String("0") ? OK : REST_UNKNOWN_RESULT;
    }

    static const QRegularExpression status(QStringLiteral("\\[([0-9]{3})\\]"));
    const QRegularExpressionMatch match = status.match(text);
    if (!match.hasMatch())
        return REST_UNKNOWN_RESULT;
    const QString code = match.captured(1);
    if (code == QLatin1String("200"))
        return command == REST_GET && !output.contains('{') ? REST_NO_JSON_BODY : OK;
    static const struct {
        const char* status;
        RetCode result;
    } kResults[] = {
        {"201", OK},
        {"204", REST_NO_CONTENT},
        {"400", REST_BAD_REQUEST},
        {"401", REST_UNAUTHORIZED},
        {"404", REST_NOT_FOUND},
        {"412", StateChangedInServerSettings},
        {"500", REST_INTERNAL_SERVER_ERROR},
    };
    for (const auto& known : kResults) {
        if (code == QLatin1String(known.status))
            return known.result;
    }
    return REST_UNKNOWN_RESULT;
}

int CKVRAdapter::orvrestLogin()
{
    const QStringList arguments{QStringLiteral("--nologo"), QStringLiteral("login")};
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Running orvrest command with: %1").arg(arguments.join(QLatin1Char(' '))));
    int result = 1;
    QByteArray out;
    QByteArray err;
    if (pr_runTool(arguments, out, err)) {
        int logBudget = TOOL_OUTPUT_LOG_LIMIT;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Output from orvrest: %1").arg(loggable(out, logBudget)));
        ORVLOG(LOGTYPE_INFO, QStringLiteral("StdError from orvrest: %1").arg(loggable(err, logBudget)));
        result = CGlobal::fromCString(out).contains(QLatin1String("Done"), Qt::CaseInsensitive) ? 0 : 1;
    } else {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to execute orvrest command"));
    }
    // The links stay: a new session changes no href, and a login may come in the middle of a
    // walk or a registration that relies on the links it has found. A link that is gone shows
    // as a 404, which drops the cache.
    return result;
}

RetCode CKVRAdapter::funcKVRGet(QString uri, QSharedPointer<CHIntent>& out)
{
    QByteArray buffer;
    const RetCode result = runORVREST(REST_GET, uri, buffer);
    if (result != OK)
        return result;
    const int brace = buffer.indexOf('{');
    if (brace < 0)
        return GENERAL_FAILURE;
    // A JSON body is UTF-8 whatever the process's codec for 8-bit text is at this moment: read
    // any other way, names with accents would come back garbled and be written back so.
    QString error;
    const QSharedPointer<CHIntent> tree = readJson(QString::fromUtf8(buffer.constData() + brace), error);
    if (!error.isEmpty())
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to read the answer for %1: %2").arg(uri, error));
    if (!tree)
        return GENERAL_FAILURE;
    out = tree;
    return OK;
}

QString CKVRAdapter::formPayloadFileName()
{
    // The time, then the process id and a count of this process's names: no two names are the
    // same, within one millisecond or between the service and a command run beside it.
    static quint64 s_payloadCount = 0;
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale c = QLocale::c();
    const QString name = PAYLOAD_FILENAME + QLatin1Char('_') + c.toString(now.date(), QStringLiteral("dd-MM-yyyy"))
                         + QLatin1Char('_') + c.toString(now.time(), QStringLiteral("hh-mm-ss-z"))
                         + QLatin1Char('_') + QString::number(::getpid()) + QLatin1Char('_')
                         + QString::number(++s_payloadCount) + QStringLiteral(".txt");
    return QDir(m_appDir).absoluteFilePath(name);
}

void CKVRAdapter::removeOrphanedPayloadFiles()
{
    // A payload file lives only while its process holds the tool lock: one found by the holder
    // was left by a process that died during its write. Looked for once per process.
    static bool s_looked = false;
    if (s_looked)
        return;
    s_looked = true;
    const QStringList orphans =
        QDir(m_appDir).entryList({PAYLOAD_FILENAME + QStringLiteral("_*.txt")}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : orphans) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Removing the payload file %1 of an ended run").arg(name));
        CGlobal::deleteFile(QDir(m_appDir).absoluteFilePath(name));
    }
}

RetCode CKVRAdapter::runORVRESTWithPayload(QString command, QString payload)
{
    QByteArray output;
    return runORVRESTWithPayload(command, payload, output);
}

RetCode CKVRAdapter::runORVRESTWithPayload(QString command, QString payload, QByteArray& output)
{
    // The file is made, used and removed under the lock. A body that cannot be written whole is
    // never sent: the tool would send whatever the file holds.
    if (lockORVREST() != 0) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to lock orvrest.lock"));
        return GENERAL_FAILURE;
    }
    removeOrphanedPayloadFiles();
    const QString path = formPayloadFileName();
    RetCode result = GENERAL_FAILURE;
    // The tool reads a body only up to a NUL character.
    const bool written = !payload.contains(QChar(0)) && writeNewPrivateFile(path, payload.toUtf8());
    if (written) {
        result = runORVREST(command, path, output);
        CGlobal::deleteFile(path);
    } else {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to write the payload file %1; nothing was sent").arg(path));
    }
    unlockORVREST();
    return result;
}

// ---- link cache file --------------------------------------------------------------------------

bool CKVRAdapter::writeToKVRFileCache(QString key, QString& value, bool defer)
{
    if (!m_kvrFileCache.addModifyMember(key, value))
        return false;
    if (defer)
        return true;
    // Replaced whole, never torn: every agent process reads this file.
    return CGlobal::replaceFile(m_cacheFilePath, m_kvrFileCache.toJsonFromHIntent().toUtf8(), 0600);
}

bool CKVRAdapter::readFromKVRFileCache(QString key, QString& value)
{
    if (!m_kvrFileCacheLoaded) {
        if (QFileInfo::exists(m_cacheFilePath)) {
            QString text;
            if (!CGlobal::readFromFile(text, m_cacheFilePath)) {
                ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to read from %1").arg(m_cacheFilePath));
            } else {
                QString error;
                const QSharedPointer<CHIntent> tree = readJson(text, error);
                if (tree) {
                    m_kvrFileCache = *tree;
                    m_kvrFileCacheLoaded = true;
                } else {
                    ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to create JSON out of %1").arg(m_cacheFilePath));
                }
            }
        }
        if (!m_kvrFileCacheLoaded)
            return false;
    }
    bool present = false;
    value = m_kvrFileCache.gs(key, present);
    return present;
}

void CKVRAdapter::unInitialize()
{
    m_kvrFileCacheLoaded = false;
    m_kvrFileCache.clearHIntent();
    m_osSettingsReady = false;
    m_orvzeltNSReady = false;
    m_orvzeltNSLink.clear();
    m_osSettingsLink.clear();
    m_providerType.clear();
}

bool CKVRAdapter::clearKVRFileCache()
{
    forgetFinds();
    ++m_linksGeneration;
    return clearKVRFileCacheKeepingFinds();
}

bool CKVRAdapter::clearKVRFileCacheKeepingFinds()
{
    unInitialize();
    return CGlobal::deleteFile(m_cacheFilePath);
}

void CKVRAdapter::forgetFinds()
{
    m_lastWalk = ProviderFinds();
    m_walked = false;
    m_firmwareVersion.clear();
}

bool CKVRAdapter::getHIntentFromJSONFile(QString path, CHIntent& out)
{
    QString text;
    if (!CGlobal::readFromFile(text, path))
        return true;
    QString error;
    const QSharedPointer<CHIntent> tree = readJson(text, error);
    if (!tree)
        return true;
    out = *tree;
    return false;
}

QList<QSharedPointer<CHIntent> > CKVRAdapter::collectionMembers(const CHIntent& collection, bool& ok)
{
    const QSharedPointer<CHIntent> links = collection.gh(LINKS_TAG, ok);
    if (!ok || !links) {
        ok = false;
        return {};
    }
    return links->ghl(MEMBER_TAG, ok);
}

bool CKVRAdapter::readLinkedResource(const QSharedPointer<CHIntent>& node, QString& href,
                                     QSharedPointer<CHIntent>& resource, RetCode& read)
{
    if (!node)
        return false;
    bool ok = false;
    const QString linked = node->gs(HREF_TAG, ok);
    if (!ok)
        return false;
    href = linked;
    read = funcKVRGet(href, resource);
    return true;
}
