#ifndef ORVZELT_GLOBAL_H
#define ORVZELT_GLOBAL_H

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

#ifdef ORVZELT_TEST_HOOKS
#include <functional>
#endif

#include "logger.h"

class CSafeFolder;

// Which kind of agent process the instance checks count.
enum InstanceToCheck { CHECK_SERVICE_INSTANCE = 0, CHECK_ONDEMAND_INSTANCE = 1 };
// The kind of the calling process; handed to the instance checks, which do not read it.
enum ModeRunning { RUNNING_AS_SERVICE = 0, RUNNING_ONDEMAND = 1 };

// What a look through the process list answers: a process of the kind looked for runs, none does,
// or the list could not be read whole, and then it cannot tell; a check fails closed on that.
enum class ProcessCheck { NotRunning, Running, CannotTell };

// How one child run ended (CGlobal::runChild): it was not started for an argument that is not
// printable (argumentValueFault), it was never started (no such program, or it could not be
// executed), it was stopped at its time-out, it was ended by a signal, it was stopped for writing
// more than its output cap, or it exited with `exitCode`. Only a child that exited has an exit
// code and outputs; they stay -1 and empty otherwise.
struct ChildResult {
    enum class End { Refused, NotStarted, TimedOut, Crashed, PastOutputCap, Exited };

    QString program;  // the program's file name, for the log
    End end = End::NotStarted;
    QString refusal;       // why a refused child was not started: "its argument <shown> holds ..."
    int signalNumber = 0;  // the signal that ended a crashed child
    int exitCode = -1;
    QByteArray out;  // standard output, trimmed
    QByteArray err;  // standard error, trimmed

    // The child ran to its own end and has an exit code.
    bool exited() const { return end == End::Exited; }
    bool exitedWith(int code) const { return exited() && exitCode == code; }
    // The one way a run's end is told in the log: "<program> was not run: its argument <shown>
    // holds a control character (U+000A)", "<program> could not be started", "<program> did
    // not finish in time and was stopped", "<program> was ended by signal <n>", "<program> was
    // stopped for writing too much output" or "<program> exited with <code>", the last followed
    // by ": <its standard error>" (secrets masked, cut to ERROR_OUTPUT_LOG_LIMIT characters) when
    // it wrote any.
    QString describe() const;
    static constexpr int ERROR_OUTPUT_LOG_LIMIT = 4096;
};

// How CGlobal::copyFolder copies, named at the call: `FolderCopy::level()` copies the files of the
// top folder only, `FolderCopy::tree()` its sub-folders too (never through a link);
// `.executable()` gives every copy mode 0755, `.ownerOnlyCopies()` gives it 0600 at its creation,
// `.moving()` removes each file once it is copied, `.excluding(names)` leaves the top folder's
// files of those names out (case ignored).
struct FolderCopy {
    bool recursive = false;
    bool makeExecutable = false;
    bool removeSource = false;
    bool ownerOnly = false;
    QStringList exclusions;

    static FolderCopy level() { return FolderCopy(); }
    static FolderCopy tree()
    {
        FolderCopy copy;
        copy.recursive = true;
        return copy;
    }
    FolderCopy executable() const
    {
        FolderCopy copy = *this;
        copy.makeExecutable = true;
        return copy;
    }
    FolderCopy moving() const
    {
        FolderCopy copy = *this;
        copy.removeSource = true;
        return copy;
    }
    FolderCopy ownerOnlyCopies() const
    {
        FolderCopy copy = *this;
        copy.ownerOnly = true;
        return copy;
    }
    FolderCopy excluding(const QStringList& names) const
    {
        FolderCopy copy = *this;
        copy.exclusions = names;
        return copy;
    }
};

// Static helpers and process-wide globals of the agent. Never instantiated.
class CGlobal
{
public:
    CGlobal() {}
    virtual ~CGlobal() {}
    virtual void notInstantiable() = 0;

    // ---- process-wide state -------------------------------------------------------------
    static QDir g_engineTmpDir;      // the work directory (log files, "logs" folder)
    static QDir g_tmpDir;            // set by getTempDir, read by nobody
    static QString g_gLogFilepath;   // key of the main log file in the global logger
    static QDir g_zeltBinDir;        // directory of the executable
    static CLogger* gp_logger;       // the global logger; null until setAppSettings made it

    // ---- fixed system paths and waits ---------------------------------------------------
    // Every fixed absolute path of the program ("/opt/orv", "/var/run/orvzeltd.pid", "/tmp",
    // "/proc/uptime", "/sys/block", ...) goes through here. In a build with test hooks the
    // environment variable ORVZELT_TEST_ROOT puts a prefix in front of it; otherwise the path
    // comes back unchanged.
    static QString systemPath(const QString& fixedPath);
    // A fixed wait in milliseconds, shortened by ORVZELT_TEST_TIME_SCALE in a build with test
    // hooks. Child-process time-outs are not waits and do not go through here.
    static int scaledWait(int msecs);
    // Blocks for at least `ms` milliseconds (scaled as above) while the thread's pending Qt events
    // are handled; measured on a monotonic clock, so a clock step neither ends nor stretches it.
    static void wait(int ms);
#ifdef ORVZELT_TEST_HOOKS
    // In-process tests: hands every later fixed wait of this process (sleep, CGlobal::wait) to `hook` with its scaled length, which ends it on an event
    // of the test's instead of the clock; nullptr gives the waits back to the clock.
    static void setWaitHookForTests(std::function<void(int msecs)> hook);
    // Whether a hook took this wait (and has ended it).
    static bool waitTakenByTest(int msecs);
#endif

    // ---- 8-bit text -----------------------------------------------------------------------
    // The process-wide codec for 8-bit strings: Latin-1 until the first console message,
    // UTF-8 from then on. Every conversion between QString and C strings goes through these;
    // bytes read as a C string end at their first zero byte.
    static QByteArray toCString(const QString& text);
    static QString fromCString(const QByteArray& bytes);
    static QString fromCString(const char* text);
    static bool cStringCodecIsUtf8();
    static void setCStringCodecUtf8();
    // Whether two words are the same, case ignored: the one such test of the agent (sorting by
    // name ignoring case is an order, not this test).
    static bool sameWord(const QString& a, const QString& b)
    {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    }
    static bool sameWord(const QString& a, QLatin1String b)
    {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    }

    // ---- logging --------------------------------------------------------------------------
    // One entry into the global logger's main file; does nothing without a global logger. The
    // logger writes every entry as loggedText shows it (unprintable characters escaped, its line
    // breaks and tabs kept, then the one mask): whatever a line repeats of a command line, a
    // file's record or a setting, no terminal sequence, no URL's credentials and no held password
    // reach the log or the health log. A value that must stay on its line goes in through
    // shownValue.
    static void log(const char* sourceFile, int line, CLogger::LogType level, const QString& message,
                    int auditType = CLogger::AUDIT_NONE);
    // Text from outside (a tool's output, a URL) as it may be logged: header lines of
    // Authorization, Proxy-Authorization, Cookie, Set-Cookie and X-Auth-Token go with the rest of
    // their line (any case), JSON members whose key names a token, password or secret have their
    // value masked, and a URL's credentials show as "****" (maskUrlPasswords).
    static QString redactSecrets(const QString& text);
    // At most `budget` characters of text, the budget reduced by what is kept; a cut text ends
    // with a line that says how much was left out.
    static QString cutForLog(const QString& text, int& budget);

    // ---- work directory, console and PID file ---------------------------------------------
    static void setAppSettings(QString logFileName);
    static bool setTempDir(QString base);
    static bool getTempDir(QString& path);
    static bool getTempPath(QString& path);
    static bool getAppDataStagingDirPath(QString& path);
    static void cleanUp();
    // Prints `text` (up to a NUL) on standard output, shown and masked as in log().
    static void printOnConsole(QString text, bool newline = true);
    static void printOnConsoleT(QString text);
    static bool closeStandardFds();
    // Records this process as the service (recordServiceProcess), then writes its PID into the
    // PID file, alone on its line as ever.
    static bool writeLinuxServicePidToFile();
    static bool readLinuxServicePidFile(int& pid);
    // Removes the PID file, then the record beside it.
    static void deleteLinuxServicePidFile();

    // ---- child processes ------------------------------------------------------------------
    // Every child is found through, and gets as its PATH, the fixed search path
    // "/usr/sbin:/usr/bin:/sbin:/bin" (a program named with a "/" is taken as it is): never
    // through the PATH of whoever started the agent. In a build with test hooks the environment
    // variable ORVZELT_TEST_PATH, when set, takes its place, so that tests reach the doubles.
    static QString childSearchPath();
    // The whole environment the service starts with: PATH the search path above and nothing of
    // the starter's (in a build with test hooks also the tests' ORVZELT_TEST_* variables, the
    // doubles' FAKE_*, ORVREST_* and ORVMAVO_* knobs and the sanitizers' options).
    static QProcessEnvironment serviceEnvironment();
    // What every agent process sets first, before it makes anything, whoever started it: umask
    // AGENT_UMASK, so that no file or folder it makes (nor any of its children, which inherit it)
    // is open to group or other writers.
    static void takeAgentUmask();
    static constexpr int AGENT_UMASK = 022;
    // What the service process sets for itself next, however it was started: PATH the search
    // path, working folder "/".
    static void settleServiceProcess();
    // How much output (both streams together) a child may write before it is killed and its run
    // fails: a host tool's, and an answer's (the REST tool's, the update engine's).
    static constexpr qint64 HOST_TOOL_OUTPUT_CAP = 4 * 1024 * 1024;
    static constexpr qint64 ANSWER_OUTPUT_CAP = 64 * 1024 * 1024;
    // Runs `program` with `arguments` in `workDir` (empty: the agent's own) and waits for it: 30 s
    // to start, `msecs` to finish (-1: no limit), at most `outputCap` bytes of output. Every child
    // the agent waits for runs through here; a child still running at its time-out is killed. A
    // child whose argument is not printable (argumentValueFault) is not started: End::Refused.
    static ChildResult runChild(const QString& workDir, const QString& program, const QStringList& arguments, int msecs,
                                qint64 outputCap = HOST_TOOL_OUTPUT_CAP);
    // Starts `program` with `arguments` in `workDir`, detached: it outlives the agent, its output
    // discarded; `pid` receives its process id. Not waited for (the update engine's installation).
    // An argument that is not printable starts nothing (false, logged at ERROR).
    static bool runProcessDetached(QString workDir, QString program, QStringList arguments, qint64& pid);
    // Starts the service program detached as the service must start, whoever asks: with
    // serviceEnvironment(), umask AGENT_UMASK and "/" as its working folder.
    static bool startServiceProcess(const QString& program, const QStringList& arguments, qint64& pid);
    static bool isProcessRunning(qint64 pid);
    // The name ("/proc/<pid>/comm") and argument words ("/proc/<pid>/cmdline") of a process on
    // this machine, never through the test root: the process judged is the one a signal would
    // reach. False, outputs unchanged, when there is no such process. A zombie has no words.
    static bool readProcessIdentity(qint64 pid, QString& comm, QStringList& cmdline);
    // Whether `pid` names the agent's service process: not the caller, running as the agent's own
    // user (really and effectively), named "orvzelt" (or started from a file of that name), with an
    // argument holding "/svc" (any case) right after the word whose base name is "orvzelt", as the
    // program itself tells its service run. An on-demand run, another user's process or any other
    // process is not the service and must never get its stop signal.
    static bool isAgentServiceProcess(qint64 pid);
    // The start time of a live process (field 22 of "/proc/<pid>/stat": clock ticks after the boot),
    // which no later process with its number shares. False when there is no such process.
    static bool processStartTime(qint64 pid, quint64& startTime);
    // Whether `pid` is still the process that a record of the agent's names: it runs as the agent's
    // own user (really and effectively) and started at the recorded `startTime`. A record without
    // one (written by an earlier version) is read conservatively: the process must have started no
    // later than the record was last written (`recordWritten`, with 2 s for the boot time known to
    // the second), since a process that started afterwards is not the one it names.
    static bool isRecordedProcess(qint64 pid, std::optional<quint64> startTime, const QDateTime& recordWritten);
    // Records this process as the service beside the PID file: "<pid> <start time>" in
    // SERVICE_PROCESS_RECORD, replaced whole, mode 0644 (read by the init script too). A failure
    // is logged; the PID file is then judged by its own time.
    static void recordServiceProcess();
    // Whether the service PID file's `pid` is the service that wrote it: isAgentServiceProcess and
    // isRecordedProcess by the record beside the PID file when that names `pid` (a regular file of
    // the agent's user that nobody else may write), else by the PID file's own time.
    static bool isRecordedServiceProcess(qint64 pid);
    // Whether `pid` names a live update-engine process running as the agent's own user (really and
    // effectively). When the agent's record of the engine it started (recordEngineProcess) names
    // this pid, the process must also have the recorded start time and run the recorded program
    // (its executable, or the script its interpreter runs); without such a record (an earlier
    // agent started the engine) its name must be the engine's ("orvmavo_bin_x64") or one of its
    // argument words hold that name. Another process at that number, no process, or a zombie (it
    // has no words) is no engine. A process id that the controller hands over is waited on only
    // while this holds.
    static bool isUpdateEngineProcess(qint64 pid);
    // Records the update engine just started as `pid` running `program` (an absolute path), with
    // its start time, in a file of the work folder that only the agent's user may read and write.
    // A failure is logged; the engine is then known by its name and user alone.
    static void recordEngineProcess(qint64 pid, const QString& program);
    // The process id that record names, and its start time when `startTime` is given: 0 without a
    // record the agent can trust (none, unreadable, or not the agent's own file). Only the local
    // file is read: whether that process still is the engine, isUpdateEngineProcess tells.
    static qint64 recordedEngineProcess(quint64* startTime = nullptr);
    // When process `pid` started, in seconds since the epoch (the kernel's boot time and the
    // process's start after it, to the second); false when that cannot be read.
    static bool processStartSeconds(qint64 pid, qint64& seconds);
    static void sleep(int msecs);
    // The type of the event that asks the application to shut down.
    static constexpr int SHUTDOWN_EVENT_TYPE = 192;
    // Posts that event to the application object, when there is one.
    static void initiateShutDown();
    // A path as a child's argument: one that begins with "-" gets "./" in front, so that no tool
    // takes it for an option. Any other path comes back unchanged.
    static QString argumentPath(const QString& path);

    // ---- instance checks and host probes --------------------------------------------------
    // The process checks read the process list (processlist.h) and count only processes that run
    // as the agent's own user, really and effectively. The counts: false, both 0, when the list
    // could not be read whole.
    static bool checkORVZELTInstanceisRunninginLinux(int& serviceCount, int& onDemandCount);
    // Whether another agent process of the kind runs (the calling process counts itself).
    static ProcessCheck checkForRunningORVToolsInstance(InstanceToCheck which, ModeRunning mode);
    // Whether a process's command line holds `name`, taken literally, followed by its end or a
    // blank; a grep's never counts.
    static ProcessCheck checkInstanceisRunninginLinux(QString name);
    static ProcessCheck checkForRunningORVMAVOInstance();
    // What a refusal says when the process list could not be read whole: "The process list could
    // not be read whole, so <unknown> cannot be told. <refusal> Make sure /proc is mounted and
    // readable, then run the command again."
    static QString unreadableProcessListText(const QString& unknown, const QString& refusal);
    static bool isTUNLDriverAvailable();
    static void getLastBootTime(QDateTime& bootTime);
    static bool getFreeDiskSpace(QString path, qulonglong& bytes);

    // ---- files and folders ----------------------------------------------------------------
    static bool deleteFile(QString path);
    static bool copyFile(QString source, QString destination, bool overwrite);
    static bool writeToFile(QString& text, QString path);
    // Replaces the file at `path` by one holding `content` with the permission bits `mode`:
    // written beside it and renamed over it (CFileReplacement), so that it is never torn and a
    // link at `path` is replaced, not written through.
    static bool replaceFile(const QString& path, const QByteArray& content, int mode);
    static bool readFromFile(QString& text, QString path);
    static bool readLinuxFile(QString path, QStringList& lines);   // true = failure
    // Fetches an http or https URL into `path`, verifying the server's certificate, within
    // DOWNLOAD_CONNECT_SECONDS to connect and DOWNLOAD_TOTAL_SECONDS in all; the file is put in
    // place only whole (CFileReplacement).
    static bool download_file(QString url, QString path);
    static const long DOWNLOAD_CONNECT_SECONDS = 30;
    static const long DOWNLOAD_TOTAL_SECONDS = 3600;
    static QString extractStringWithinSubstrings(QString text, QString start, QString end);
    static bool checkStringWithinSubstrings(QString text, QString start, QString end);
    static QString generateUUID();
    // Copies the files of `source` that match `nameFilters` (all for none) into `destination`,
    // made (one level, 0755) when missing, as `how` says.
    static bool copyFolder(const QString& source, const QString& destination, const QStringList& nameFilters,
                           const FolderCopy& how);
    // The same from or into a folder the caller holds open: nothing of it is looked up by name again.
    static bool copyFolder(const QString& source, const CSafeFolder& destination, const QStringList& nameFilters,
                           const FolderCopy& how);
    static bool copyFolder(const CSafeFolder& source, const QString& destination, const QStringList& nameFilters,
                           const FolderCopy& how);
    static bool copyFolder(const CSafeFolder& source, const CSafeFolder& destination, const QStringList& nameFilters,
                           const FolderCopy& how);
    static bool removeFolder(QString path);
    static bool clearFolder(QString path);
    // False (logged at ERROR) for a folder that a clear or removal on a setting's behalf must never
    // touch: empty or relative paths, "/", the top-level system folders, every folder below the
    // system trees (bin, boot, dev, etc, lib, lib64, proc, root, run, sbin, sys, usr), var/lib,
    // var/log, var/cache, var/spool, "/opt/orv" and "/opt/orv/orvzelt". Paths are compared clean
    // and, where they exist, canonical, so a link to "/" counts as "/".
    static bool isClearableFolder(const QString& path);
    static void getORVMAVOFilesSize(QString path, QStringList nameFilters, qulonglong& total);

    // ---- virtual-media device on the host -------------------------------------------------
    static void getCDROMDevicesOnLinux(QStringList& devices);
    // The name of the block device a mount-table source names: "/dev/<name>", or a path under
    // /dev that leads to a device there; empty for any other source (a network share, a FUSE
    // file system's own name). The name is plain (letters, digits, "_", "-", ".").
    static QString blockDeviceName(const QString& source);
    // Whether the kernel's block device `name` hangs on a USB bus, as sysfs shows it: the device
    // that /sys/class/block/<name> leads to lies below a "usb<n>" bus.
    static bool isUsbBlockDevice(const QString& name);
    static bool isVMediaDevice(QString& device);                    // false = the virtual drive
    // Mounts the device at the fixed mount point, made first as a folder of the agent's own with
    // mode 0700 (a link or another user's entry there fails the mount).
    static bool mountNewDeviceOnLinux(QString device);              // true = failure
    static bool unMountNewDeviceOnLinux(QString device);            // true = success
    static bool mountISOInLinux(QString isoPath, QString mountPoint); // true = failure

    // ---- signature check of hash files ----------------------------------------------------
    // True when the signature file's signature verifies, with the PKCS#1 PEM RSA key in keyFile,
    // over the signature file's image part followed by dataFile (at most 32 MiB; a longer data
    // file is refused). Failures are logged at ERROR, a signature that does not verify is not.
    static bool verifyHashSignature(QString dataFile, QString signatureFile, QString keyFile);
    static char charTohexLookup(char c);
    static int hexToCharLookup(int value);
    // The arrays that hexDecode, hexEncode and cbcDecrypt256 hand back are the caller's to
    // release with delete[].
    static char* hexDecode(char* text, long& length);
    static char* hexEncode(char* data, long& length);
    static bool cbcDecrypt256(char* input, char* keyHex, char*& output, long& length);
};

// Log through the global logger with the calling file's source name and line. Each source file
// defines `static const char kOrvLogSource[]` with its name without extension
// ("src/kvradapter", "../common/src/global"). Arguments are not evaluated without a logger.
#define ORVLOG(level, message)                                                                   \
    do {                                                                                         \
        if (CGlobal::gp_logger)                                                                  \
            CGlobal::log(kOrvLogSource, __LINE__, CLogger::level, (message));                   \
    } while (0)
#define ORVLOG_AUDIT(level, message, auditType)                                                  \
    do {                                                                                         \
        if (CGlobal::gp_logger)                                                                  \
            CGlobal::log(kOrvLogSource, __LINE__, CLogger::level, (message), (auditType));      \
    } while (0)

#endif
