// Verification of the update engine files and the component packages staged for the engine, and
// the import of package-signing keys, with the real `sha512sum`, `rpm` and `tar`.
//
// Every tool runs as an argument vector in the folder under test, never through a shell, and that
// folder is the one the caller holds open: the tool's working directory is the open folder's
// descriptor path (CSafeFolder::descriptorPath), and the tool is given names relative to it, so no
// tool looks the folder up by its name again. Files of the folder are read and written through the
// descriptor. Output that an administrator would pipe through `grep` is filtered here instead: "no
// matching line" counts as grep's failure would. Log lines that show a command show it as one
// would type it, and name the folder by its path.

#include "securityutilitylinux.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include "global.h"
#include "orvtoolsconstants.h"
#include "outsidevalues.h"
#include "safefiles.h"
#include "staginglayout.h"

static const char kOrvLogSource[] = "src/securityutilitylinux";

namespace {
// Tools and their options, as the logged commands show them.
const QString SHA512SUM = QStringLiteral("sha512sum -c");
const QString SHA_EXT = QStringLiteral(".sha512");
const QString MAVO = QStringLiteral("mavo");
const QString BRIX = QStringLiteral("brix");
const QString RPM_COMMAND = QStringLiteral("rpm");
const QString CHECKSIG = QStringLiteral("--checksig");
const QString QPI = QStringLiteral("-qpi");
const QString QI = QStringLiteral("-qi");
const QString GREP_SIGNATURE = QStringLiteral("| grep -i signature");
const QString QA_GREP = QStringLiteral("-qa | grep");
const QString ORV_SIGNER_NAME = QStringLiteral("Tolvaren-Quessel Company");
const QString ORVANE_SIGNER_NAME = QStringLiteral("Tolvaren Quessel Enterprise");
const QString TAR_COMMAND = QStringLiteral("tar");
const QString TAR_OPTIONS = QStringLiteral("-xvf");
const QString TOUCH_OPTIONS = QStringLiteral("--touch");
// Extracted files belong to root and get root's umask, whatever the archive says of them.
const QString NO_SAME_OWNER = QStringLiteral("--no-same-owner");
const QString NO_SAME_PERMISSIONS = QStringLiteral("--no-same-permissions");
const QString IMPORT_OPTION = QStringLiteral("--import");
const QString ALL_PUB_FILES = QStringLiteral("*.pub");
const QString OUTFILE_REDIRECT = QStringLiteral("> outfile.txt");

// Files of the staging and component folders.
const QString BUILD_MARKER_PATTERN = QStringLiteral("*mavo*_b*.txt");
const QString UNSIGNED_MANIFEST = BRIX + QStringLiteral("UnsignedComponents") + SHA_EXT;
const QString KEY_ARCHIVE = QStringLiteral("ORVANE-GPG-Public-Keys.tar.gz");
const QString KEYS_FOLDER = QStringLiteral("keys");
const QString OUTPUT_LOG = QStringLiteral("outfile.txt");
const mode_t OUTPUT_LOG_MODE = 0644;
// The copies of embedded trust material, read-only as the resources are.
const mode_t EMBEDDED_COPY_MODE = 0444;
const QStringList ENGINE_FILES = {QStringLiteral("gatherlogs.sh"),          QStringLiteral("x64/orvoncfg"),
                                  QStringLiteral("x64/orvmavo_bin_x64"),     QStringLiteral("x64/orvmavo_service_x64"),
                                  QStringLiteral("x64/orvmavo_drop_table_x64"), QStringLiteral("x64/liborvoncfg64.so"),
                                  QStringLiteral("x64/orvmavo_migration_x64")};

// The host's RPM database; only ever named to rpm when a test root moves it.
const QString RPM_DATABASE = QStringLiteral("/var/lib/rpm");

// A whole bundle's packages go through one run: far more than a quick command's few seconds.
const int TOOL_TIMEOUT_MS = 30 * 60 * 1000;

// Runs command (program first) in the open folder dir; a run that did not finish has its reason
// logged.
ChildResult runTool(const CSafeFolder& dir, const QStringList& command)
{
    const ChildResult run = CGlobal::runChild(dir.descriptorPath(), command.first(), command.mid(1), TOOL_TIMEOUT_MS);
    if (!run.exited())
        ORVLOG(LOGTYPE_ERROR, run.describe());
    return run;
}

QStringList words(const QString& command)
{
    return command.split(QLatin1Char(' '));
}

// `rpm` with arguments. A test root moves the database below it, so that tests never import keys
// into the host's database.
QStringList rpmCommand(const QStringList& arguments)
{
    QStringList command{RPM_COMMAND};
    const QString database = CGlobal::systemPath(RPM_DATABASE);
    if (database != RPM_DATABASE)
        command << QStringLiteral("--dbpath") << QDir(database).absolutePath();
    return command + arguments;
}

// The lines of a tool's output (up to its first zero byte) that hold word.
QStringList linesContaining(const QByteArray& out, const QString& word, Qt::CaseSensitivity cs)
{
    QStringList found;
    const QStringList lines = CGlobal::fromCString(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (line.contains(word, cs))
            found << line;
    }
    return found;
}

// Names of the visible regular files directly in the open folder that match the wildcard
// `pattern` (case ignored), sorted by name ignoring case; links and folders are left out.
QStringList filesIn(const CSafeFolder& dir, const QString& pattern)
{
    QStringList names;
    for (const QString& name : dir.entries(pattern)) {
        if (dir.kind(name) == CSafeFolder::REGULAR_FILE)
            names << name;
    }
    return names;
}

// A name of the open folder as an argument of a tool that runs in it: relative, and never read as
// an option.
QString inWorkingFolder(const QString& name)
{
    return QStringLiteral("./") + name;
}

// Whether a file name that an image or a keys folder brings may reach a tool as part of its
// argument: printable (argumentValueFault), as every argument of the agent's. A refused one is
// logged at ERROR after `leftOut`, which says what goes without it ("The component [<name>] is not
// verified").
bool isArgumentName(const QString& name, const QString& leftOut)
{
    const QString fault = argumentValueFault(name);
    if (fault.isEmpty())
        return true;
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("%1: its name %2, which no argument of a tool may hold").arg(leftOut, fault));
    return false;
}

// The visible regular files of an open folder whose names match the wildcard `pattern` (".gz"
// ignoring case, as the archives are found; ".pub" as the shell matches it), links and folders
// left out, sorted by name ignoring case.
QStringList regularEntries(const CSafeFolder& folder, const QString& pattern)
{
    const bool keys = pattern == ALL_PUB_FILES;
    const QRegularExpression exact(QRegularExpression::wildcardToRegularExpression(pattern),
                                   keys ? QRegularExpression::NoPatternOption
                                        : QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    for (const QString& name : folder.entries(pattern)) {
        if (exact.match(name).hasMatch() && folder.kind(name) == CSafeFolder::REGULAR_FILE)
            names << name;
    }
    return names;
}

// Writes a new file `name` into the open folder with `content`: what stood there under the name
// (a file or a link) goes first, and the file is created exclusively through the descriptor, so a
// link put there in between is never followed. A folder in the way makes it fail.
bool writeInto(const CSafeFolder& folder, const QString& name, const QByteArray& content, mode_t mode)
{
    const int fd = folder.createFile(name, mode);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const bool written = file.write(content) == content.size() && file.flush();
    file.close();
    if (!written)
        folder.remove(name);
    return written;
}

// The embedded file ":/<name>", whole; false when there is none.
bool embedded(const QString& name, QByteArray& content)
{
    QFile resource(QStringLiteral(":/") + name);
    if (!resource.open(QIODevice::ReadOnly))
        return false;
    content = resource.readAll();
    return true;
}

// Copies the embedded file ":/<name>" into the open folder under its name. Whatever stands there
// is removed first, so that only the embedded content is ever used; when it cannot be removed the
// copy fails.
bool copyEmbedded(const QString& name, const CSafeFolder& folder)
{
    QByteArray content;
    return embedded(name, content) && writeInto(folder, name, content, EMBEDDED_COPY_MODE);
}

// The text of the regular file `name` of the open folder up to its first zero byte, read without
// following a link; false when it cannot be opened.
bool readText(const CSafeFolder& folder, const QString& name, QString& text)
{
    const int fd = folder.openFile(name);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    text = CGlobal::fromCString(file.readAll());
    return true;
}

// A hash file's text, logged when it cannot be read.
bool readHash(const CSafeFolder& folder, const QString& name, QString& text)
{
    if (readText(folder, name, text))
        return true;
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to read hash from %1").arg(name));
    return false;
}

// The line that `sha512sum <engine files> | sha512sum` prints: the digest of the listing as the
// pipe carried it, final line feed included. A missing file still lists the others.
bool engineDigestLine(const CSafeFolder& dir, QByteArray& line)
{
    const ChildResult run = runTool(dir, QStringList{words(SHA512SUM).first()} + ENGINE_FILES);
    if (!run.exited())
        return false;
    QByteArray listing = run.out;
    if (!listing.isEmpty())
        listing += '\n';
    line = QCryptographicHash::hash(listing, QCryptographicHash::Sha512).toHex() + "  -\n";
    return true;
}

// What `sha512sum -c` reported for one file name.
enum class ManifestVerdict { NotListed, Failed, Passed };

ManifestVerdict manifestVerdict(const QStringList& lines, const QString& name)
{
    const QString head = name + QStringLiteral(": ");
    ManifestVerdict verdict = ManifestVerdict::NotListed;
    for (const QString& line : lines) {
        if (line == head + QStringLiteral("OK"))
            return ManifestVerdict::Passed;
        if (line.startsWith(head))
            verdict = ManifestVerdict::Failed;
    }
    return verdict;
}

// The "Signature" line of `rpm -qpi`, and nothing else of the package's description: no other
// field (a summary, a description, a licence with a line break) can stand in for it. The line
// break is rpm's own escape, so that the argument itself holds none.
const QString SIGNATURE_FIELD_FORMAT =
    QStringLiteral("Signature   : %|DSAHEADER?{%{DSAHEADER:pgpsig}}:{%|RSAHEADER?{%{RSAHEADER:pgpsig}}:"
                   "{%|SIGGPG?{%{SIGGPG:pgpsig}}:{%|SIGPGP?{%{SIGPGP:pgpsig}}:{(none)}|}|}|}|\\n");

// Keeps a tool's output in "outfile.txt" of the open folder for the administrator, made afresh
// there (never through a link, nor in whatever another user renamed into the folder's path
// meanwhile); a failure changes nothing.
void keepOutput(const CSafeFolder& folder, const QByteArray& out)
{
    const int fd = folder.createFile(OUTPUT_LOG, OUTPUT_LOG_MODE);
    if (fd < 0)
        return;
    QFile file;
    if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        file.write(out.isEmpty() ? out : out + '\n');
    else
        ::close(fd);
}

enum class SignerVerdict { Passed, Skipped, Failed };
}  // namespace

CSecurityUtilityLinux::CSecurityUtilityLinux()
    : m_knownUnsignedRpms{
#include "knownunsignedrpms.inc"
      }
{
}

CSecurityUtilityLinux::~CSecurityUtilityLinux() = default;

// ---- engine files -------------------------------------------------------------------------

int CSecurityUtilityLinux::verifyORVMAVOFiles(const CSafeFolder& stagingDir)
{
    // Anything by the hash file's name (a link too) takes the signed-hash path, which reads only a
    // regular file.
    if (stagingDir.kind(ENGINE_HASH_FILE) != CSafeFolder::MISSING)
        return verifyMAVOUsingHash(stagingDir);

    const QStringList markers = filesIn(stagingDir, BUILD_MARKER_PATTERN);
    m_stagingDirectory = stagingDir.path();
    const QStringList versions = determineOrvmavoVersion(markers);
    if (versions.isEmpty()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The ORVMAVO version cannot be determined at stagingDirectory=[%1]. "
                                             "Staging will fail.")
                                  .arg(m_stagingDirectory));
        return 1;
    }
    return checkORVMAVOSignature(stagingDir, versions);
}

int CSecurityUtilityLinux::verifyMAVOUsingHash(const CSafeFolder& dir)
{
    if (!copyEmbedded(CStagingLayout::HASH_KEY, dir)) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("The public key file=[%1] could not be copied to the stagingDirectory=[%2]. "
                              "Verification will fail.")
                   .arg(CStagingLayout::HASH_KEY, dir.path()));
        return 1;
    }
    // The three files as the open folder holds them.
    const QString folder = dir.descriptorPath() + QLatin1Char('/');
    if (!CGlobal::verifyHashSignature(folder + ENGINE_HASH_FILE, folder + ENGINE_SIGNATURE_FILE,
                                      folder + CStagingLayout::HASH_KEY))
        return 1;

    QByteArray digestLine;
    if (!engineDigestLine(dir, digestLine)
        || !writeInto(dir, CStagingLayout::COMPUTED_HASH, digestLine, OUTPUT_LOG_MODE)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to generate zelt-mavo.hash"));
        return 1;
    }
    QString computed;
    QString expected;
    if (!readHash(dir, CStagingLayout::COMPUTED_HASH, computed) || !readHash(dir, ENGINE_HASH_FILE, expected))
        return 1;
    if (computed.trimmed() != expected.trimmed()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("hash strings did not match"));
        return 1;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Verification of mavo hash has succeeded"));
    return 0;
}

QStringList CSecurityUtilityLinux::determineOrvmavoVersion(QStringList names)
{
    QStringList versions;
    for (const QString& name : names) {
        const int underscore = name.indexOf(QLatin1Char('_'));
        if (underscore < 0) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("The ORVMAVO build filename is not correctly formatted at "
                                                 "stagingDirectory=[%1]. Staging will fail.")
                                      .arg(m_stagingDirectory));
            continue;
        }
        const QStringList pieces = name.left(underscore).split(MAVO);
        if (pieces.size() >= 2)
            versions << pieces.at(1);
    }
    return versions;
}

int CSecurityUtilityLinux::checkORVMAVOSignature(const CSafeFolder& dir, QStringList versions)
{
    int result = 1;
    for (const QString& version : versions) {
        result = performSHA512SUMValidation(dir, version);
        if (result == 0) {
            ORVLOG(LOGTYPE_INFO,
                   QStringLiteral("The verification of ORVMAVO Files for version=[%1] has succeeded.").arg(version));
            return 0;
        }
    }
    return result;
}

int CSecurityUtilityLinux::performSHA512SUMValidation(const CSafeFolder& dir, QString version)
{
    if (version.isEmpty()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The version string is empty. verification will fail."));
        return 1;
    }
    const QString name = CStagingLayout::engineDigestFile(version);
    if (!copyEmbedded(name, dir)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The SHA512 file=[%1] could not be copied").arg(name));
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The SHA512 file=[%1] could not be located in stagingDirectory=[%2]. "
                                             "verification will fail.")
                                  .arg(name, m_stagingDirectory));
        return 1;
    }

    const ChildResult run = runTool(dir, words(SHA512SUM) << name);
    if (run.exitedWith(0)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The SHA512 verification of version=[%1] has succeeded. "
                                            "Running verified ORVMAVO.")
                                 .arg(version));
        return 0;
    }
    if (!run.exited()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Reading of the SHA512SUM command output failed. verification failed "
                                             "for orvmavo version =[%1].")
                                  .arg(version));
        return 1;
    }
    ORVLOG(LOGTYPE_ERROR,
           QStringLiteral("The SHA512 verification of version=[%1] has failed. ORVMAVO not verified.").arg(version));
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("The Output of the ORVMAVO verification command is [%1].")
                              .arg(CGlobal::fromCString(run.out)));
    return 1;
}

// ---- component packages -------------------------------------------------------------------

int CSecurityUtilityLinux::verifyComponents(const CSafeFolder& dir)
{
    const QStringList packages = filesIn(dir, QStringLiteral("*.zvexe"));
    m_stagingDirectory = dir.path();
    m_unsignedManifestInPlace = copyEmbedded(UNSIGNED_MANIFEST, dir);
    if (!m_unsignedManifestInPlace) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The SHA512 file=[%1] could not be copied to the stagingDirectory=[%2]. "
                                             "Verification will fail.")
                                  .arg(UNSIGNED_MANIFEST, m_stagingDirectory));
    }

    if (!packages.isEmpty() && verifyUnsignedComponents(dir, packages) != 0) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("SHA512SUM verification of ZVEXEs has failed."));
        return 1;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("SHA512SUM verification of ZVEXEs has succeeded. Proceeding to RPM verification."));

    if (verifySignedRPMComponents(dir) != 0) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Checksig verification of RPMs has failed."));
        return 1;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Checksig verification of RPMs has succeeded."));
    return 0;
}

int CSecurityUtilityLinux::verifyUnsignedComponents(const CSafeFolder& dir, QStringList names)
{
    QByteArray output;
    if (m_unsignedManifestInPlace) {
        // The manifest lists the unsigned components of every bundle, so its lines for files that
        // are not staged always fail: the exit status says nothing, the lines say everything.
        const ChildResult run = runTool(dir, words(SHA512SUM) << UNSIGNED_MANIFEST);
        if (!run.exited()) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("RPM verification failed to run. Staging will not proceed."));
            return 1;
        }
        output = run.out;
    }
    const QStringList lines = CGlobal::fromCString(output).split(QLatin1Char('\n'));

    for (int i = 0; i < names.size();) {
        const QString name = names.at(i);
        const ManifestVerdict verdict = manifestVerdict(lines, name);
        if (verdict == ManifestVerdict::Passed) {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("The verification of the component=[%1] succeeded. It has been removed "
                                                "from componentList.")
                                     .arg(name));
            names.removeAll(name);
            continue;
        }
        if (verdict == ManifestVerdict::NotListed) {
            ORVLOG(LOGTYPE_ERROR,
                   QStringLiteral("The component [%1] was not found in the RPM checksig command output.").arg(name));
        }
        ++i;
    }

    if (!names.isEmpty()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The verification failed. The components not verified are=[%1].")
                                  .arg(names.join(QStringLiteral("##"))));
        return 1;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("The verification of the entire component list has succeeded."));
    return 0;
}

int CSecurityUtilityLinux::verifySignedRPMComponents(const CSafeFolder& dir)
{
    const QStringList staged = filesIn(dir, QStringLiteral("*.rpm"));
    // Made in the open folder, or taken when it is a folder already (never through a link).
    const CSafeFolder keys = CSafeFolder::madeSubFolder(dir, KEYS_FOLDER);
    if (keys.isOpen()) {
        ORVLOG(LOGTYPE_INFO,
               QStringLiteral("The Keys path is created. Public Keys will be stored at [%1]").arg(keys.path()));
    }
    // A key that did not arrive shows up below as a failed signature check.
    if (importEmbeddedKeys(keys) != 0)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The import of the public keys has failed."));
    else
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The import of the public keys is successful."));

    // Packages known to ship unsigned go to the manifest instead, in the list's spelling and as
    // often as the list names them.
    QStringList setAside;
    QStringList signedRpms = staged;
    for (const QString& known : m_knownUnsignedRpms) {
        if (staged.contains(known, Qt::CaseInsensitive)) {
            setAside << known;
            signedRpms.removeAll(known);
        }
    }

    int result = 0;
    QStringList paths;
    for (const QString& name : signedRpms) {
        const QString leftOut =
            QStringLiteral("The component [%1] is not verified").arg(shownValue(dir.path() + QLatin1Char('/') + name));
        if (!isArgumentName(name, leftOut))
            result = 1;
        paths << inWorkingFolder(name);
    }
    if (result == 0 && !signedRpms.isEmpty()) {
        const ChildResult run = runTool(dir, rpmCommand(QStringList{CHECKSIG} + paths));
        if (!run.exited()) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("RPM Checksig verification failed to run. Staging will not proceed."));
            result = 1;
        } else if (run.exitCode != 0) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("Verification of all signed RPMs has failed."));
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("Output of the RPM Checksig verification command : [%1].")
                                      .arg(CGlobal::fromCString(run.out)));
            result = 1;
        } else {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("Checksig verification of signed RPMs has been completed successfully. "
                                                "Proceeding to Signer verification."));
            result = checkSigner(dir, signedRpms);
        }
    }
    if (result == 0)
        result = verifyUnsignedComponents(dir, setAside);
    return result;
}

namespace {
// One package of the signer check: the file `name` of the open folder, named by `path` in the log.
SignerVerdict signerOf(const CSafeFolder& dir, const QString& name, const QString& path)
{
    // Without --noglob, rpm would read quotes, backslashes and wildcards in the path as its own
    // syntax.
    const ChildResult info =
        runTool(dir, rpmCommand({QStringLiteral("--noglob"), QStringLiteral("-qp"), QStringLiteral("--queryformat"),
                                 SIGNATURE_FIELD_FORMAT, inWorkingFolder(name)}));
    const QStringList signatureLines = linesContaining(info.out, QStringLiteral("signature"), Qt::CaseInsensitive);
    if (!info.exited() || signatureLines.isEmpty()) {
        const QString command = QStringList{RPM_COMMAND, QPI, path, GREP_SIGNATURE, OUTFILE_REDIRECT}.join(QLatin1Char(' '));
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The command=[%1] did not run properly. The signer verification for "
                                             "component [%2] might fail.")
                                  .arg(command, path));
        return SignerVerdict::Skipped;
    }
    const QString field = signatureLines.first();
    if (!field.contains(QStringLiteral("key ID"), Qt::CaseInsensitive)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The component [%1] carries no signature and is not on the list of "
                                             "components known to ship unsigned.")
                                  .arg(path));
        return SignerVerdict::Failed;
    }
    const QString keyId = field.split(QLatin1Char(' ')).last().trimmed().right(8);
    if (keyId.isEmpty()) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Unable to determine Signer Information for component [%1]. Could not parse KEY ID.").arg(path));
        return SignerVerdict::Failed;
    }

    // Importing a key made a package named after its short ID in the database.
    const ChildResult installed = runTool(dir, rpmCommand({QStringLiteral("-qa")}));
    QStringList keyPackages;
    for (const QString& line : linesContaining(installed.out, keyId, Qt::CaseSensitive))
        keyPackages << line.trimmed();
    if (!installed.exited() || keyPackages.isEmpty()) {
        const QString command = QStringList{RPM_COMMAND, QA_GREP, keyId, OUTFILE_REDIRECT}.join(QLatin1Char(' '));
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The command [%1] did not run correctly. The signer verification for "
                                             "component [%2] might fail.")
                                  .arg(command, path));
        return SignerVerdict::Failed;
    }

    // The summary of a key package names the key's owner.
    const ChildResult owners = runTool(dir, rpmCommand(QStringList{QI} + keyPackages));
    const QStringList summaryLines = linesContaining(owners.out, QStringLiteral("summary"), Qt::CaseInsensitive);
    if (!owners.exited() || summaryLines.isEmpty()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to determine Signer Information for component [%1].").arg(path));
        return SignerVerdict::Failed;
    }
    const QString summary = summaryLines.join(QLatin1Char(' '));
    if (summary.contains(ORV_SIGNER_NAME, Qt::CaseInsensitive) ||
        summary.contains(ORVANE_SIGNER_NAME, Qt::CaseInsensitive)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Passed signer verification for component [%1].").arg(path));
        return SignerVerdict::Passed;
    }
    ORVLOG(LOGTYPE_ERROR,
           QStringLiteral("Signer Information incorrect for component=[%1]. The Summary is [%2].").arg(path, summary));
    return SignerVerdict::Failed;
}
}  // namespace

int CSecurityUtilityLinux::checkSigner(const CSafeFolder& dir, QStringList rpmNames)
{
    bool passed = false;
    for (const QString& name : rpmNames) {
        const SignerVerdict verdict = signerOf(dir, name, dir.path() + QLatin1Char('/') + name);
        if (verdict == SignerVerdict::Failed)
            return 1;
        passed = passed || verdict == SignerVerdict::Passed;
    }
    return passed ? 0 : 1;
}

// ---- package keys -------------------------------------------------------------------------

int CSecurityUtilityLinux::importPublicKeys(QString dir, bool userDir)
{
    if (userDir)
        return performImportKeysOperation(dir);
    return importEmbeddedKeys(CSafeFolder(dir));
}

int CSecurityUtilityLinux::importEmbeddedKeys(const CSafeFolder& dir)
{
    // The archive is copied as it is, made exclusively: a folder that already holds one (or
    // anything by its name) fails the import.
    const QString resource = QStringLiteral(":/") + KEY_ARCHIVE;
    QByteArray archive;
    const int fd = dir.isOpen() && embedded(KEY_ARCHIVE, archive)
                       ? ::openat(dir.descriptor(), QFile::encodeName(KEY_ARCHIVE).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, EMBEDDED_COPY_MODE)
                       : -1;
    QFile file;
    bool copied = fd >= 0 && file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    if (fd >= 0 && !copied)
        ::close(fd);
    copied = copied && file.write(archive) == archive.size() && file.flush();
    file.close();
    if (fd >= 0 && !copied)
        dir.remove(KEY_ARCHIVE);  // made here but not whole
    if (!copied) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The TAR file=[%1] could not be copied to the stagingDirectory=[%2]. "
                                             "Verification will fail.")
                                  .arg(resource, dir.path()));
        return 1;
    }
    return importKeysFrom(dir);
}

int CSecurityUtilityLinux::performImportKeysOperation(QString dir)
{
    // Absolute, so that no folder or file name can reach tar or rpm as an option.
    return importKeysFrom(CSafeFolder(QDir(dir).absolutePath()));
}

int CSecurityUtilityLinux::importKeysFrom(const CSafeFolder& source)
{
    // The folder may be anyone's, and tar run by root keeps owners and set-uid bits and follows
    // links it finds: every archive is unpacked, and every key read, only in a folder of the
    // agent's own, from copies made there without following a link. The folder goes afterwards.
    QString tempPath;
    CGlobal::getTempPath(tempPath);
    const CPrivateFolder work(tempPath, QStringLiteral("orvzelt-keys-"));
    if (!work.isOpen()) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Unable to make a folder of its own under %1 for the public keys").arg(tempPath));
        return 1;
    }
    const CSafeFolder workFolder(work.path(), false);
    const QStringList archives = regularEntries(source, QStringLiteral("*.gz"));
    if (archives.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("No collection of public keys found. Trying to update all individual keys "
                                            "available in the location."));
    }
    QStringList paths;
    int unpacked = 0;
    bool leftOut = false;
    for (const QString& archive : archives) {
        if (!isArgumentName(archive, QStringLiteral("The archive [%1] of %2 is not unpacked")
                                         .arg(shownValue(archive), shownValue(source.path())))) {
            leftOut = true;
            continue;
        }
        const CSafeFolder target = CSafeFolder::madeSubFolder(workFolder, QStringLiteral("archive%1").arg(++unpacked));
        ChildResult run;
        if (target.isOpen() && source.copyInto(archive, workFolder, false, false) == CSafeFolder::COPIED) {
            run = runTool(target, {TAR_COMMAND, TAR_OPTIONS, work.path() + QLatin1Char('/') + archive, TOUCH_OPTIONS,
                                   NO_SAME_OWNER, NO_SAME_PERMISSIONS});
            keepOutput(source, run.out);
        }
        if (run.exitedWith(0)) {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("Successfully unzipped the %1 file").arg(archive));
        } else {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to open the TAR file to access the public keys. Verification "
                                                 "of components might fail."));
        }
        // Whatever the archive held besides regular key files (links, folders) is left out.
        for (const QString& key : regularEntries(target, ALL_PUB_FILES)) {
            if (isArgumentName(key, QStringLiteral("The key [%1] of the archive %2 is not imported")
                                        .arg(shownValue(key), shownValue(archive))))
                paths << target.path() + QLatin1Char('/') + key;
            else
                leftOut = true;
        }
    }
    // The folder's own keys, as copies.
    const CSafeFolder ownKeys = CSafeFolder::madeSubFolder(workFolder, QStringLiteral("folder"));
    for (const QString& key : regularEntries(source, ALL_PUB_FILES)) {
        if (!isArgumentName(
                key,
                QStringLiteral("The key [%1] of %2 is not imported").arg(shownValue(key), shownValue(source.path())))) {
            leftOut = true;
            continue;
        }
        if (source.copyInto(key, ownKeys, false, false) == CSafeFolder::COPIED)
            paths << ownKeys.path() + QLatin1Char('/') + key;
    }

    ChildResult run;
    if (!paths.isEmpty()) {
        run = runTool(workFolder, rpmCommand(QStringList{IMPORT_OPTION} + paths));
        keepOutput(source, run.out);
    }
    if (!run.exitedWith(0)) {
        const QString command =
            QStringList{RPM_COMMAND, IMPORT_OPTION, ALL_PUB_FILES, OUTFILE_REDIRECT}.join(QLatin1Char(' '));
        ORVLOG(LOGTYPE_WARN, QStringLiteral("Failed to import the public keys using command=[%1]. Verification of "
                                            "components might have a problem.")
                                 .arg(command));
        return 1;
    }
    // The others are in; the import as a whole did not do what it was asked.
    if (leftOut)
        return 1;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Import of public keys has succeeded. Can proceed onto RPM verification using "
                                        "updated public keys."));
    return 0;
}
