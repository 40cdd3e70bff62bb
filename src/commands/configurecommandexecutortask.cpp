// CONFIGURE, the run of one task: its program's chunks read from the blob store, joined, checked
// with gpg against the keys and signatures of the medium, run with python, and the task's final
// state written.

#include "configurecommandexecutor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

#include "global.h"
#include "hintent.h"
#include "kvradapter.h"
#include "orvtoolsconstants.h"
#include "outsidevalues.h"
#include "staginglayout.h"
#include "tasksettingsmembers.h"

static const char kOrvLogSource[] = "src/configurecommandexecutortask";

namespace {
const QString KEYRING_FOLDER_NAME = QStringLiteral("keyring");
const QString PYTHON = QStringLiteral("python");
const QString GPG = QStringLiteral("gpg");
const int PROGRAM_TIMEOUT_MS = 300000;
const int GPG_TIMEOUT_MS = 300000;
const int STORAGE_SUCCESS_EXIT_CODE = 16;

const QString INVALID_CONFIGURE_SCRIPT = QStringLiteral("InvalidConfigureScript");
const QString SCRIPT_READ_FROM_BLOB_FAILED = QStringLiteral("ScriptReadFromBlobFailed");
const QString SIGNATURE_VALIDATION_FAILED = QStringLiteral("SignatureValidationFailed");
const QString UNABLE_TO_RUN_SCRIPT = QStringLiteral("UnableToRunScript");
const QString INCORRECT_EXIT_CODE = QStringLiteral("IncorrectExitCodeForConfigure");
const QString SUCCESS = QStringLiteral("Success");

const QHash<int, QString> BIOS_EXIT_CODES{
    {1, QStringLiteral("BiosSettingFailLoadSettingsBlob")},
    {2, QStringLiteral("BiosSettingFailLoadCurrentSettings")},
    {3, QStringLiteral("BiosSettingFailApplySettings")},
    {4, QStringLiteral("BiosSettingFailValidateSettings")},
    {101, QStringLiteral("BiosSettingInternalError")},
    {201, QStringLiteral("BiosWriteResultToBlobFailed")},
};

// 12 is not one of them.
const QHash<int, QString> STORAGE_EXIT_CODES{
    {1, QStringLiteral("LssStorageSettingFailLoadSettingsBlob")},
    {2, QStringLiteral("LssFailEstablishInitialState")},
    {3, QStringLiteral("LssFailEstablishReadControllerNode")},
    {4, QStringLiteral("LssMismatchConfigurationsNotSupportedEncryption")},
    {5, QStringLiteral("LssReinitializeControllerFailed")},
    {6, QStringLiteral("LssInternalError")},
    {7, QStringLiteral("LssMultipleLogicalDrives")},
    {8, QStringLiteral("LssMismatchGuid")},
    {9, QStringLiteral("LssMismatchConfigurationsNotSupported")},
    {10, QStringLiteral("LssLogicalDriveAddFailed")},
    {11, QStringLiteral("LssSetPriorityNoneFailed")},
    {13, QStringLiteral("LssInternalErrorDuringExecution")},
    {14, QStringLiteral("LssWriteResultToBlobFailed")},
    {15, QStringLiteral("LssMismatchConfigurationsNotSupportedMrzDrivetype")},
    {111, QStringLiteral("LssSetPriorityPrimaryFailed")},
    {170, QStringLiteral("LssNoLogicalDriveResent")},
    {171, QStringLiteral("LssTQ210MismatchGuid")},
    {173, QStringLiteral("LssUnableDeleteLogicalDrive")},
};

// The chunk-key pattern of a task kind; empty for a kind that has none.
QString chunkPattern(const QString& type)
{
    if (CGlobal::sameWord(type, TASK_TYPE_STORAGE))
        return REGEX_STORAGE;
    if (CGlobal::sameWord(type, TASK_TYPE_BIOS))
        return REGEX_BIOS;
    return QString();
}

// The joined program's file name of a task kind; empty for a kind that has none.
QString joinedName(const QString& type)
{
    if (CGlobal::sameWord(type, TASK_TYPE_BIOS))
        return BIOS_ACTUATOR_ZIP;
    if (CGlobal::sameWord(type, TASK_TYPE_STORAGE))
        return LOCALSTORAGE_ACTUATOR_ZIP;
    return QString();
}

// What of "ProgramName" is refused, or empty. The program name becomes a path in the configure
// folder and the namespace the word after "--namespace" on the REST tool's command line, which
// the tool splits at blanks: an argument word (argumentWordFault: printable, and no "-" first,
// which the tool would read as one of its own options, "--write" among them).
QString refusedPartOf(const QString& program, const QString& blobNamespace, bool listed)
{
    static const QRegularExpression fileName(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]+")));
    if (!fileName.match(program).hasMatch() || program.startsWith(QLatin1Char('-')) || program == QLatin1String(".")
        || program == QLatin1String(".."))
        return program;
    if (listed && (blobNamespace.contains(QLatin1Char(' ')) || !argumentWordFault(blobNamespace).isEmpty()))
        return blobNamespace;
    return QString();
}

// The chunk number of a chunk file, the digits after the joined name, as text without leading
// zeros ("" for none, which counts as 0).
QString chunkNumber(const QString& path, const QString& prefix)
{
    const QString name = QFileInfo(path).fileName();
    QString digits;
    for (int i = name.startsWith(prefix) ? prefix.size() : name.size(); i < name.size() && name.at(i).isDigit(); ++i)
        digits += name.at(i);
    while (digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    return digits;
}

// Chunk files by their numbers (1, 2, 10); equal numbers keep their order.
QStringList inChunkOrder(QStringList files, const QString& prefix)
{
    std::stable_sort(files.begin(), files.end(), [&prefix](const QString& a, const QString& b) {
        const QString x = chunkNumber(a, prefix);
        const QString y = chunkNumber(b, prefix);
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    return files;
}

// Appends the whole file to `joined`; false when it cannot be read or written.
bool appendFile(QFile& joined, const QString& path)
{
    QFile part(path);
    if (!part.open(QIODevice::ReadOnly))
        return false;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = part.read(buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (joined.write(buffer.constData(), got) != got)
            return false;
    }
}

// Writes the chunks one after the other into a new file beside `target` and renames it onto the
// target: a chunk that is the target itself is read before it is replaced, whatever stands at the
// target (a link included) is replaced and never written through, and a failed join leaves nothing.
bool joinFiles(const QStringList& chunks, const QString& target)
{
    QTemporaryFile joined(QFileInfo(target).absolutePath() + QStringLiteral("/.join.XXXXXX"));
    if (!joined.open())
        return false;
    for (const QString& chunk : chunks) {
        if (!appendFile(joined, chunk))
            return false;
    }
    if (!joined.flush())
        return false;
    if (std::rename(QFile::encodeName(joined.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    joined.setAutoRemove(false);
    return true;
}

// Reads one blob into `target`. The tool splits its blob command at blanks: a path holding one
// would reach it as two words, and is refused.
bool readBlob(CKVRAdapter& adapter, const QString& key, const QString& blobNamespace, const QString& target)
{
    if (target.contains(QLatin1Char(' ')))
        return false;
    QByteArray output;
    return adapter.runORVREST(REST_ORVGOOEY,
                              QStringLiteral("--read --key %1 --namespace %2 -f %3").arg(key, blobNamespace, target),
                              output)
           == OK;
}

// Runs gpg on the agent's own keyring; true when it exited with 0. A key import and a check need
// no gpg-agent: none is started, so no daemon stays behind on a keyring that the next task removes.
bool runGpg(const QString& keyring, const QStringList& arguments)
{
    const QStringList all =
        QStringList{QStringLiteral("--homedir"), keyring, QStringLiteral("--batch"), QStringLiteral("--no-autostart")}
        + arguments;
    const ChildResult run = CGlobal::runChild(QString(), GPG, all, GPG_TIMEOUT_MS);
    if (!run.exitedWith(0))
        ORVLOG(LOGTYPE_INFO, run.describe());
    return run.exitedWith(0);
}

// A keyring that holds nothing yet, readable by its owner only: the keys of media staged
// earlier never verify a program.
bool makeEmptyKeyring(const QString& keyring)
{
    const QFileInfo existing(keyring);
    if ((existing.exists() || existing.isSymLink()) && !CGlobal::removeFolder(keyring) && !QFile::remove(keyring))
        return false;
    return ::mkdir(QFile::encodeName(keyring).constData(), S_IRWXU) == 0;
}
}  // namespace

QString CConfigureCommandExecutor::configureFolder()
{
    const QString folder =
        getStagingDirectoryPath() + QLatin1Char('/') + CStagingLayout::CONFIGURE_FOLDER + QLatin1Char('/');
    if (!QDir(folder).exists())
        QDir().mkpath(folder);
    return folder;
}

QString CConfigureCommandExecutor::keyringFolder()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(KEYRING_FOLDER_NAME);
}

int CConfigureCommandExecutor::configureAndUpdateResults(QSharedPointer<CHIntent> properties, int index, int count)
{
    bool ok = false;
    const QSharedPointer<CHIntent> baseline = properties ? properties->gh(TASK_BASELINE_SETTINGS, ok) : nullptr;
    if (!baseline)
        return GENERAL_FAILURE;
    const QString programName = baseline->gs(TASK_PROGRAM_NAME, ok);
    if (!programName.contains(QLatin1Char('/')))
        return failTask(index, count, INVALID_CONFIGURE_SCRIPT, PRINT_THEN_WRITE);

    // ".../<blob namespace>/<program file>"; the namespace is listed only with three pieces or more.
    const QStringList pieces = programName.split(QLatin1Char('/'));
    const QString program = pieces.last();
    const bool listed = pieces.size() > 2;
    const QString blobNamespace = listed ? pieces.at(pieces.size() - 2) : QString();
    const QString refused = refusedPartOf(program, blobNamespace, listed);
    if (!refused.isEmpty()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The ProgramName %1 is refused: %2 cannot name a configure program or "
                                             "its blob namespace")
                                  .arg(shownValue(programName), shownValue(refused)));
        return failTask(index, count, INVALID_CONFIGURE_SCRIPT, PRINT_THEN_WRITE);
    }

    const QString type = baseline->gs(TASK_TYPE, ok);
    const QString folder = configureFolder();
    QStringList chunks;
    const QStringList keys = listed ? listChunkKeys(type, blobNamespace) : QStringList();
    if (!readChunks(keys, folder, blobNamespace, chunks) || aggregateZipFiles(type, folder, chunks) != OK)
        return failTask(index, count, SCRIPT_READ_FROM_BLOB_FAILED, PRINT_THEN_WRITE);
    if (validateSignature(folder, program) != OK)
        return failTask(index, count, SIGNATURE_VALIDATION_FAILED, WRITE_THEN_PRINT);
    return runProgram(folder, program, type, index, count);
}

QStringList CConfigureCommandExecutor::listChunkKeys(const QString& type, const QString& blobNamespace)
{
    QByteArray output;
    if (m_kvrAdapter.runORVREST(REST_ORVGOOEY, QStringLiteral("--list --namespace %1").arg(blobNamespace), output)
        != OK) {
        // Whatever a failed listing printed, nothing of it is read.
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The blob namespace %1 could not be listed").arg(blobNamespace));
        return QStringList();
    }
    QStringList keys;
    const QString pattern = chunkPattern(type);
    if (pattern.isEmpty())
        return keys;
    QRegularExpressionMatchIterator match = QRegularExpression(pattern).globalMatch(CGlobal::fromCString(output));
    while (match.hasNext())
        keys << match.next().captured(1);
    return keys;
}

bool CConfigureCommandExecutor::readChunks(const QStringList& keys, const QString& folder,
                                           const QString& blobNamespace, QStringList& chunks)
{
    for (const QString& key : keys) {
        const QString chunk = copyFileFromBlobToPath(key, folder, blobNamespace);
        if (chunk.isEmpty())
            return false;
        chunks << chunk;
    }
    return true;
}

QString CConfigureCommandExecutor::copyFileFromBlobToPath(QString key, QString folder, QString blobNamespace)
{
    const QString target = folder + key;
    if (!key.isEmpty() && readBlob(m_kvrAdapter, key, blobNamespace, target))
        return target;
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("Copying of file %1 from Blob failed").arg(key));
    return QString();
}

int CConfigureCommandExecutor::aggregateZipFiles(QString type, QString folder, QStringList files)
{
    const QString target = joinedName(type);
    if (files.isEmpty()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Copy from Blob failed. No matching file found in staging path"));
        return GENERAL_FAILURE;
    }
    if (files.size() == 1) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Aggregation of files not needed. Only a single file present"));
        return OK;
    }
    const QStringList ordered = inChunkOrder(files, target);
    if (target.isEmpty() || !joinFiles(ordered, folder + target)) {
        // Shown as the command the join stands for.
        const QString command =
            QStringLiteral("%1  %2 > %3").arg(QStringLiteral("cat"), ordered.join(QLatin1Char(' ')), folder + target);
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Aggregation of chunks failed for %1. Command used is %2. Configure "
                                             "operation will fail")
                                  .arg(target, command));
        return GENERAL_FAILURE;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Aggregation of files done. File created in staging directory"));
    return OK;
}

int CConfigureCommandExecutor::validateSignature(QString folder, QString fileName)
{
    const QString file = folder + fileName;
    if (!QFileInfo::exists(file)) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("The location does not have any public key files or unable to read the location"));
        return GENERAL_FAILURE;
    }
    const QString signatures = CGlobal::systemPath(CONFIGURE_SIGNATURE_FOLDER);
    const QString keyring = keyringFolder();
    if (!importMediumKeys(signatures, keyring)) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Unable to import any public key files or unable to read the location"));
        return GENERAL_FAILURE;
    }
    const QString signature = signatures + fileName + QStringLiteral(".sig");
    if (!runGpg(keyring, QStringList{QStringLiteral("--verify"), QStringLiteral("--ignore-time-conflict"), signature,
                                     file})) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The GPG verification of the file %1 failed").arg(fileName));
        return GENERAL_FAILURE;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Verification of the file %1 completed successfully. Proceeding to "
                                        "configure the device.")
                             .arg(fileName));
    return OK;
}

bool CConfigureCommandExecutor::importMediumKeys(const QString& signatures, const QString& keyring)
{
    QStringList keys;
    const QDir folder(signatures);
    for (const QString& name : folder.entryList(QStringList{QStringLiteral("*.pub")}, QDir::Files | QDir::CaseSensitive,
                                                QDir::Name))
        keys << folder.absoluteFilePath(name);
    if (keys.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("No public key file in %1").arg(signatures));
        return false;
    }
    if (!makeEmptyKeyring(keyring)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The keyring %1 could not be made afresh").arg(keyring));
        return false;
    }
    return runGpg(keyring, QStringList{QStringLiteral("--import")} + keys);
}

int CConfigureCommandExecutor::runProgram(const QString& folder, const QString& program, const QString& type,
                                          int index, int count)
{
    const QString script = folder + program;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Running command %1 %2").arg(PYTHON, script));
    const ChildResult run = CGlobal::runChild(folder, PYTHON, QStringList{script}, PROGRAM_TIMEOUT_MS);
    ORVLOG(LOGTYPE_INFO, run.describe());
    if (!run.exited()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to run configure script"));
        return failTask(index, count, UNABLE_TO_RUN_SCRIPT, WRITE_ONLY);
    }
    if (run.exitCode == 0
        || (CGlobal::sameWord(type, TASK_TYPE_STORAGE) && run.exitCode == STORAGE_SUCCESS_EXIT_CODE)) {
        // A success whose result is not on the controller is not one.
        return updateORVToolsNSTaskResults(index, SUCCESS, OFFLINE_ACTIVATED, count, RESULT_IN_LOG);
    }
    return failTask(index, count, mapExitCodeForConfigure(run.exitCode, type), WRITE_ONLY);
}

QString CConfigureCommandExecutor::mapExitCodeForConfigure(int exitCode, QString type)
{
    const QHash<int, QString>& table = CGlobal::sameWord(type, TASK_TYPE_BIOS) ? BIOS_EXIT_CODES : STORAGE_EXIT_CODES;
    return table.value(exitCode, INCORRECT_EXIT_CODE);
}
