/*
 * Runs the orvrest command-line tool for REST requests and keeps a file cache of links. runORVREST
 * serialises tool runs across processes with an flock on a lock file in the temp directory. It
 * retries some failures up to three times with doubling waits, logs in when the tool asks for it,
 * and maps the tool's printed status to a RetCode. Payloads are passed through a private temporary
 * file that is deleted after the run. The link cache is read lazily from a file beside the
 * executable and written back whole, and every login clears both the in-memory state and that
 * file.
 */
#include "kvradapter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "orvtoolsapplication.h"
#include "orvtoolsconstants.h"

static const char kOrvLogSource[] = "src/kvradapter";

namespace {
const QString ORVREST_TOOL_PATH = QStringLiteral("/opt/orv/orvzelt/orvrest/usr/sbin/orvrest");
const QString ORVREST_LOCK_FILE = QStringLiteral("orvrest.lock");
const QString KVR_CACHE_FILE_NAME = QStringLiteral("orvzelt_cache_file");
const QString PROVIDER_ID_ARG = QStringLiteral("--providerid=ORVZELT-PROVIDER");
const QString LOGIN_PROMPT = QStringLiteral("Please login or pass credentials to complete the operation");
const QString AUTOLOGIN_NOTICE = QStringLiteral("x-host-auth-method-used AutoLogin");
// 300000 ms is five minutes for each tool run.
const int ORVREST_TIMEOUT_MS = 300000;
const int ORVREST_MAX_ATTEMPTS = 3;
// With 3 attempts, the waits are 5 s and then 10 s, so at most 15 s of waiting in all.
const int ORVREST_FIRST_RETRY_WAIT_MS = 5000;

#ifdef ORVZELT_TEST_HOOKS
QString g_cacheFilePathForTests;
#endif

// Tool output as it may be logged: the session token of an "X-Auth-Token" header never reaches
// the log, whatever characters it holds. The header goes with its value, up to the end of its line.
QString withoutAuthToken(QString text)
{
    // The match ignores case, so "x-auth-token:" lines go too; only the line's text is removed and
    // its line break stays.
    static const QRegularExpression token(QStringLiteral("X-Auth-Token:[^\\r\\n]*"),
                                          QRegularExpression::CaseInsensitiveOption);
    return text.remove(token);
}

bool isRetryable(RetCode result)
{
    // These results make runORVREST try again; any other failure is final.
    return result == REST_UNKNOWN_RESULT || result == REST_LOGIN_FAILED || result == REST_INTERNAL_SERVER_ERROR
           || result == REST_NO_JSON_BODY;
}

// Creates (or keeps) the file readable and writable by its owner only, never through a link.
bool preparePrivateFile(const QString& path)
{
    // O_CREAT without O_TRUNC keeps any existing content, and fchmod then forces 0600 on a file
    // that already existed with a wider mode.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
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
    QString tempPath;
    // If no temp path is found, an empty directory is used, so the lock file ends up in the
    // current directory.
    if (!CGlobal::getTempPath(tempPath)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to get temp path"));
        tempPath.clear();
    }
    const QString lockPath = QDir(tempPath).absoluteFilePath(ORVREST_LOCK_FILE);
    // Never through a link planted in the shared temporary directory, and not inherited by the
    // tool: only the agent's own descriptor may hold the lock.
    m_lockFd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lockFd == -1)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to create %1 file").arg(lockPath));
}

void CKVRAdapter::uninitORVRESTLock()
{
    if (m_lockFd != -1)
        ::close(m_lockFd);
}

int CKVRAdapter::lockORVREST()
{
    // Returns 0 on success and 1 on failure, including when the lock file could not be opened.
    if (m_lockFd == -1)
        return 1;
    int rc;
    // Retried on EINTR so that a signal during the wait does not fail the run.
    do {
        rc = ::flock(m_lockFd, LOCK_EX);
    } while (rc == -1 && errno == EINTR);
    return rc == 0 ? 0 : 1;
}

int CKVRAdapter::unlockORVREST()
{
    if (m_lockFd == -1)
        return 1;
    return ::flock(m_lockFd, LOCK_UN) == 0 ? 0 : 1;
}

// ---- tool runs --------------------------------------------------------------------------------

bool CKVRAdapter::pr_runTool(const QStringList& arguments, QByteArray& out, QByteArray& err)
{
    if (m_orvrestPath.isEmpty())
        return false;
    return CGlobal::runProcess(m_orvrestWorkDir, m_orvrestPath, arguments, out, err, ORVREST_TIMEOUT_MS);
}

RetCode CKVRAdapter::runORVREST(QString command, QString argument, QByteArray& output)
{
    // The whole retry loop runs under the lock, so waits between attempts also keep other
    // processes out.
    if (lockORVREST() != 0) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to lock orvrest.lock"));
        return GENERAL_FAILURE;
    }

    // Set once: an attempt whose tool run does not complete keeps the previous attempt's result.
    RetCode result = GENERAL_FAILURE;
    int attempt = 0;
    int wait = ORVREST_FIRST_RETRY_WAIT_MS;
    QByteArray err;
    for (;;) {
        output.clear();
        err.clear();
        ++attempt;

        QStringList arguments{QStringLiteral("-d"), QStringLiteral("-v"), QStringLiteral("--nologo"), command};
        // For REST_ORVGOOEY the argument is split on spaces into separate arguments; for every
        // other command it is passed as a single argument.
        if (command.compare(REST_ORVGOOEY, Qt::CaseInsensitive) == 0)
            arguments << argument.split(QLatin1Char(' '));
        else
            arguments << argument;
        // The provider id is added to every command except GET and ORVGOOEY.
        if (command != REST_GET && command != REST_ORVGOOEY)
            arguments << PROVIDER_ID_ARG;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Running orvrest command with: %1").arg(arguments.join(QLatin1Char(' '))));

        if (!pr_runTool(arguments, output, err)) {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to execute orvrest command"));
        } else {
            // A login prompt on stderr triggers one login and one rerun inside the same attempt. A
            // failed login makes the attempt REST_LOGIN_FAILED, which is retried.
            if (CGlobal::fromCString(err).contains(LOGIN_PROMPT, Qt::CaseInsensitive)) {
                ORVLOG(LOGTYPE_INFO, QStringLiteral("orvrest requires login"));
                if (orvrestLogin() != 0) {
                    ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to login to Zirm"));
                    result = REST_LOGIN_FAILED;
                } else {
                    output.clear();
                    err.clear();
                    if (pr_runTool(arguments, output, err))
                        result = validateORVRESTReturnCode(command, output);
                    else
                        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to execute orvrest command"));
                }
            } else {
                result = validateORVRESTReturnCode(command, output);
            }

            // After an AutoLogin notice an explicit login runs whatever the result was, and that
            // login also clears the link cache.
            if (CGlobal::fromCString(err).contains(AUTOLOGIN_NOTICE, Qt::CaseInsensitive)) {
                ORVLOG(LOGTYPE_INFO,
                       QStringLiteral("AutoLogin is detected. ORV ZELT will now explicitly login to Zirm"));
                if (orvrestLogin() != 0)
                    ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to login to Zirm"));
                else
                    ORVLOG(LOGTYPE_INFO, QStringLiteral("Zirm login successful"));
            }

            // Success ends the loop before the output is logged.
            if (result == OK)
                break;
            ORVLOG(LOGTYPE_INFO,
                   QStringLiteral("Output from orvrest: %1").arg(withoutAuthToken(CGlobal::fromCString(output))));
            if (!err.isEmpty())
                ORVLOG(LOGTYPE_INFO, QStringLiteral("Debug output from orvrest: %1")
                                         .arg(withoutAuthToken(CGlobal::fromCString(err))));
        }

        // For example, REST_INTERNAL_SERVER_ERROR on attempt 1 waits 5 s and on attempt 2 waits 10
        // s; whatever attempt 3 returns is the result.
        if (!isRetryable(result) || attempt >= ORVREST_MAX_ATTEMPTS)
            break;
        CORVTOOLSApplication::timeToWait(wait);
        wait *= 2;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Retrying orvrest operation"));
    }

    unlockORVREST();
    return result;
}

RetCode CKVRAdapter::validateORVRESTReturnCode(QString command, QByteArray& output)
{
    const QString text = CGlobal::fromCString(output);
    if (command.compare(REST_ORVGOOEY, Qt::CaseInsensitive) == 0) {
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
    if (code == QLatin1String("201"))
        return OK;
    if (code == QLatin1String("412"))
        return StateChangedInServerSettings;
    if (code == QLatin1String("500"))
        return REST_INTERNAL_SERVER_ERROR;
    if (code == QLatin1String("204"))
        return REST_NO_CONTENT;
    if (code == QLatin1String("400"))
        return REST_BAD_REQUEST;
    if (code == QLatin1String("401"))
        return REST_UNAUTHORIZED;
    if (code == QLatin1String("404"))
        return REST_NOT_FOUND;
    return REST_UNKNOWN_RESULT;
}

// Returns 0 when the tool ran and its output contains "Done" in any case, and 1 otherwise.
int CKVRAdapter::orvrestLogin()
{
    const QStringList arguments{QStringLiteral("--nologo"), QStringLiteral("login")};
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Running orvrest command with: %1").arg(arguments.join(QLatin1Char(' '))));
    int result = 1;
    QByteArray out;
    QByteArray err;
    if (pr_runTool(arguments, out, err)) {
        const QString outText = CGlobal::fromCString(out);
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Output from orvrest: %1").arg(withoutAuthToken(outText)));
        ORVLOG(LOGTYPE_INFO,
               QStringLiteral("StdError from orvrest: %1").arg(withoutAuthToken(CGlobal::fromCString(err))));
        result = outText.contains(QLatin1String("Done"), Qt::CaseInsensitive) ? 0 : 1;
    } else {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to execute orvrest command"));
    }
    // A new session: the links are found again at the next namespace access.
    clearKVRFileCache();
    return result;
}

RetCode CKVRAdapter::funcKVRGet(QString uri, QSharedPointer<CHIntent>& out)
{
    QByteArray buffer;
    const RetCode result = runORVREST(REST_GET, uri, buffer);
    if (result != OK)
        return result;
    // Text before the first '{' is dropped; with no brace at all there is no body to parse.
    const int brace = buffer.indexOf('{');
    if (brace < 0)
        return GENERAL_FAILURE;
    // A JSON body is UTF-8 whatever the process's codec for 8-bit text is at this moment: read
    // any other way, names with accents would come back garbled and be written back so.
    out = CHIntent::toHIntentFromJson(QString::fromUtf8(buffer.constData() + brace));
    return out ? OK : GENERAL_FAILURE;
}

QString CKVRAdapter::formPayloadFileName()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale c = QLocale::c();
    // The C locale keeps digits and separators the same under any user locale; the name follows
    // <PAYLOAD_FILENAME>_dd-MM-yyyy_hh-mm-ss-z.txt, so two payloads made in the same millisecond
    // share one name.
    const QString name = PAYLOAD_FILENAME + QLatin1Char('_') + c.toString(now.date(), QStringLiteral("dd-MM-yyyy"))
                         + QLatin1Char('_') + c.toString(now.time(), QStringLiteral("hh-mm-ss-z"))
                         + QStringLiteral(".txt");
    return QDir(m_appDir).absoluteFilePath(name);
}

RetCode CKVRAdapter::runORVRESTWithPayload(QString command, QString payload)
{
    QByteArray output;
    return runORVRESTWithPayload(command, payload, output);
}

RetCode CKVRAdapter::runORVRESTWithPayload(QString command, QString payload, QByteArray& output)
{
    const QString path = formPayloadFileName();
    // A path that is a link or cannot be made private is left alone; the tool's answer decides.
    if (preparePrivateFile(path))
        CGlobal::writeToFile(payload, path);
    // The tool gets the file's path as its argument, and the file is deleted afterwards whatever
    // the result.
    const RetCode result = runORVREST(command, path, output);
    CGlobal::deleteFile(path);
    return result;
}

// ---- link cache file --------------------------------------------------------------------------

bool CKVRAdapter::writeToKVRFileCache(QString key, QString& value, bool defer)
{
    // The in-memory tree is updated first; with defer true the file is left untouched until a
    // later write without defer stores this change along with its own.
    if (!m_kvrFileCache.addModifyMember(key, value))
        return false;
    if (defer)
        return true;
    // Replaced whole, never torn: every agent process reads this file.
    return CGlobal::replaceFile(m_cacheFilePath, m_kvrFileCache.toJsonFromHIntent().toUtf8(), 0600);
}

bool CKVRAdapter::readFromKVRFileCache(QString key, QString& value)
{
    // The cache is loaded on the first read only. A missing, unreadable or unparsable file leaves
    // it unloaded, so every key reads as absent and the next call tries the file again.
    if (!m_kvrFileCacheLoaded) {
        if (QFileInfo::exists(m_cacheFilePath)) {
            QString text;
            if (!CGlobal::readFromFile(text, m_cacheFilePath)) {
                ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to read from %1").arg(m_cacheFilePath));
            } else {
                const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromJson(text);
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
    // Forgets the loaded cache and every link looked up so far, so the next read loads the file
    // again.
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
    unInitialize();
    // The file is deleted as well, so other processes also find the links again.
    return CGlobal::deleteFile(m_cacheFilePath);
}

// Returns true on failure and false on success; out is changed only on success.
bool CKVRAdapter::getHIntentFromJSONFile(QString path, CHIntent& out)
{
    QString text;
    if (!CGlobal::readFromFile(text, path))
        return true;
    const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromJson(text);
    if (!tree)
        return true;
    out = *tree;
    return false;
}

QList<QSharedPointer<CHIntent> > CKVRAdapter::collectionMembers(const CHIntent& collection, bool& ok)
{
    // ok is set false when there are no links; otherwise it comes from the member lookup.
    const QSharedPointer<CHIntent> links = collection.gh(LINKS_TAG, ok);
    if (!ok || !links) {
        ok = false;
        return {};
    }
    return links->ghl(MEMBER_TAG, ok);
}
