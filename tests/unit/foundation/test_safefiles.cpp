// The no-follow file helpers and what is built on them: clearing and removing folders that a
// setting names, files replaced whole, downloads.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "global.h"
#include "kvradapter.h"
#include "orvtoolsconstants.h"
#include "safefiles.h"
#include "testsupport.h"

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

struct FolderOperation {
    const char* name;
    std::function<bool(const QString&)> run;
};

const FolderOperation kFolderOperations[] = {
    {"clearFolder", [](const QString& path) { return CGlobal::clearFolder(path); }},
    {"removeFolder", [](const QString& path) { return CGlobal::removeFolder(path); }},
};

class SafeFilesTest : public ::testing::Test
{
protected:
    QString at(const QString& relative) const { return dir.filePath(relative); }
    void make(const QString& relative, const QByteArray& content = "x") const
    {
        QDir().mkpath(QFileInfo(at(relative)).absolutePath());
        orvtest::writeBytes(at(relative), content);
    }

    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    QTemporaryDir dir;
};

}  // namespace

// A file swapped for a link to a private file outside while the folder is being cleared: the
// private file keeps its content and its mode (it once came out world-writable).
TEST_F(SafeFilesTest, ClearingNeverChangesAFileBehindALinkSwappedIn)
{
    const int files = 3000;
    for (const FolderOperation& operation : kFolderOperations) {
        SCOPED_TRACE(operation.name);
        make("outside/secret", "SECRET");
        setMode(at("outside/secret"), 0600);
        QDir().mkpath(at("tree"));
        for (int i = 0; i < files; ++i)
            make(QStringLiteral("tree/f%1").arg(i, 4, 10, QLatin1Char('0')));
        const QByteArray first = QFile::encodeName(at("tree/f0000"));
        const QByteArray last = QFile::encodeName(at(QStringLiteral("tree/f%1").arg(files - 1)));
        const QByteArray staged = QFile::encodeName(at("tree/.swap"));
        ASSERT_EQ(::symlink(QFile::encodeName(at("outside/secret")).constData(), staged.constData()), 0);

        // As soon as the walk has begun, the last file becomes a link to the secret.
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            struct stat info;
            while (!done && ::lstat(first.constData(), &info) == 0)
                std::this_thread::yield();
            ::rename(staged.constData(), last.constData());
        });
        operation.run(at("tree"));
        done = true;
        swapper.join();

        EXPECT_EQ(orvtest::readBytes(at("outside/secret")), QByteArray("SECRET"));
        EXPECT_EQ(modeOf(at("outside/secret")), 0600u);
        QDir(at("tree")).removeRecursively();
        QFile::remove(at("tree"));
    }
}

// A clear that fails part-way leaves every file it did not remove as it was.
TEST_F(SafeFilesTest, AFailedClearLeavesPermissionsAsTheyWere)
{
    // Removing a file from a folder without write permission fails; root passes every such test,
    // so as root the clear runs in a child as nobody.
    const bool asRoot = ::geteuid() == 0;
    const uid_t nobody = 65534;
    setMode(dir.path(), 0711);
    for (const FolderOperation& operation : kFolderOperations) {
        SCOPED_TRACE(operation.name);
        make("tree/a");
        make("tree/sub/b");
        setMode(at("tree/a"), 0644);
        setMode(at("tree/sub/b"), 0600);
        setMode(at("tree/sub"), 0555);
        if (asRoot) {
            for (const char* path : {"tree", "tree/a", "tree/sub", "tree/sub/b"})
                ASSERT_EQ(::lchown(QFile::encodeName(at(path)).constData(), nobody, nobody), 0);
        }

        bool result = true;
        if (asRoot) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                    ::_exit(2);
                ::_exit(operation.run(at("tree")) ? 1 : 0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_NE(WEXITSTATUS(status), 2);
            result = WEXITSTATUS(status) == 1;
        } else {
            result = operation.run(at("tree"));
        }

        EXPECT_FALSE(result);
        EXPECT_FALSE(QFileInfo::exists(at("tree/a")));
        EXPECT_EQ(modeOf(at("tree/sub/b")), 0600u);
        setMode(at("tree/sub"), 0755);
        QDir(at("tree")).removeRecursively();
    }
}

TEST_F(SafeFilesTest, FolderEntriesAreCreatedAndRemovedWithoutFollowingLinks)
{
    make("outside/secret", "SECRET");
    make("folder/old", "old");
    make("folder/.hidden");
    QDir().mkpath(at("folder/sub"));
    ASSERT_TRUE(QFile::link(at("outside/secret"), at("folder/link")));
    const CSafeFolder folder(at("folder"));
    ASSERT_TRUE(folder.isOpen());
    EXPECT_EQ(folder.entries(), QStringList({"link", "old", "sub"}));
    EXPECT_EQ(folder.kind("link"), CSafeFolder::SYMBOLIC_LINK);
    EXPECT_EQ(folder.kind("sub"), CSafeFolder::FOLDER);
    EXPECT_EQ(folder.kind("old"), CSafeFolder::REGULAR_FILE);
    EXPECT_EQ(folder.kind("none"), CSafeFolder::MISSING);
    EXPECT_EQ(folder.copy("link", at("copy"), false, false), CSafeFolder::LINK);
    EXPECT_FALSE(QFileInfo::exists(at("copy")));

    // A file made afresh replaces a file or a link of its name, never a folder.
    for (const char* name : {"old", "link", "new"}) {
        SCOPED_TRACE(name);
        const int fd = folder.createFile(QLatin1String(name), 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "mine", 4), 4);
        ::close(fd);
        EXPECT_EQ(orvtest::readBytes(at("folder/") + QLatin1String(name)), QByteArray("mine"));
        EXPECT_EQ(modeOf(at("folder/") + QLatin1String(name)), 0600u);
    }
    EXPECT_LT(folder.createFile("sub", 0600), 0);
    EXPECT_EQ(orvtest::readBytes(at("outside/secret")), QByteArray("SECRET"));
}

namespace {

// Writes of this process beyond `bytes` fail (a full disk, as a write sees it) while it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    struct rlimit m_previous;
    void (*m_handler)(int);
};

}  // namespace

// The link cache, the registration recovery file and the PID file are replaced whole: a write
// that fails leaves the old file, and a link planted under the name is replaced, not followed.
TEST_F(SafeFilesTest, FilesReplacedWholeAreNeverTornNorWrittenThroughALink)
{
    struct Row {
        const char* name;
        QString path;
        std::function<bool()> write;
        QByteArray written;
    };
    const QString cacheFile = at("bin/orvzelt_cache_file");
    QDir().mkpath(at("bin"));
    CKVRAdapter::setCacheFilePathForTests(cacheFile);
    CKVRAdapter adapter(at("bin"));
    const Row rows[] = {
        {"replaceFile", at("file"), [&] { return CGlobal::replaceFile(at("file"), "new content", 0640); },
         "new content"},
        {"PID file", root.file(QStringLiteral("/var/run/orvzeltd.pid")), [] { return CGlobal::writeLinuxServicePidToFile(); },
         QByteArray::number(static_cast<qint64>(::getpid()))},
        {"link cache", cacheFile,
         [&] {
             QString version = QStringLiteral("2.30");
             return adapter.writeToKVRFileCache(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, version, false);
         },
         R"({"ZirmFWVersion":"2.30"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        orvtest::writeBytes(row.path, "old");
        {
            const FileSizeLimit full(2);
            EXPECT_FALSE(row.write());
        }
        EXPECT_EQ(orvtest::readBytes(row.path), QByteArray("old"));

        make("outside/target", "OUTSIDE");
        QFile::remove(row.path);
        ASSERT_TRUE(QFile::link(at("outside/target"), row.path));
        EXPECT_TRUE(row.write());
        EXPECT_EQ(orvtest::readBytes(at("outside/target")), QByteArray("OUTSIDE"));
        EXPECT_FALSE(QFileInfo(row.path).isSymLink());
        EXPECT_EQ(orvtest::readBytes(row.path), row.written);
        const QFileInfo info(row.path);
        EXPECT_TRUE(QDir(info.absolutePath()).entryList({"." + info.fileName() + ".*"}, QDir::Hidden | QDir::Files).isEmpty());
    }
    CKVRAdapter::setCacheFilePathForTests(QString());
}

// Payload files are made afresh, private to the agent: never over a file or a link that is
// already there, and never left behind half written.
TEST_F(SafeFilesTest, NewPrivateFilesAreMadeOnlyWhereNothingIs)
{
    make("outside/target", "OUTSIDE");
    make("taken", "TAKEN");
    ASSERT_TRUE(QFile::link(at("outside/target"), at("link")));
    EXPECT_TRUE(writeNewPrivateFile(at("fresh"), "payload"));
    EXPECT_EQ(orvtest::readBytes(at("fresh")), QByteArray("payload"));
    EXPECT_EQ(modeOf(at("fresh")), mode_t(0600));

    EXPECT_FALSE(writeNewPrivateFile(at("taken"), "payload"));
    EXPECT_EQ(orvtest::readBytes(at("taken")), QByteArray("TAKEN"));
    EXPECT_FALSE(writeNewPrivateFile(at("link"), "payload"));
    EXPECT_EQ(orvtest::readBytes(at("outside/target")), QByteArray("OUTSIDE"));
    {
        const FileSizeLimit full(2);
        EXPECT_FALSE(writeNewPrivateFile(at("cut"), "payload"));
    }
    EXPECT_FALSE(QFileInfo::exists(at("cut")));
}

namespace {

// A small web server on the loopback: "/ok" answers "downloaded", "/cut" promises 100000 bytes and
// hangs up after 10, anything else is 404.
const char kServer[] = R"(
import http.server, socketserver, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path == "/ok":
            body = b"downloaded"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        else:
            self.send_error(404)
server = socketserver.TCPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

}  // namespace

TEST_F(SafeFilesTest, DownloadsPutOnlyWholeWebFilesInPlace)
{
    QProcess server;
    server.start(QString::fromLatin1(orvtest::kPython),
                 {QStringLiteral("-IS"), QStringLiteral("-c"), QString::fromLatin1(kServer)});
    ASSERT_TRUE(server.waitForReadyRead(orvtest::kCeilingMs));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(server.readLine().trimmed()));
    make("outside/secret", "SECRET");
    make("outside/target", "OUTSIDE");

    struct Row {
        const char* name;
        QString url;
        bool link;           // the target is a link to a file outside
        bool result;
        QByteArray target;   // what the target holds afterwards
    };
    const Row rows[] = {
        {"whole file", base + "/ok", false, true, "downloaded"},
        {"link at the target", base + "/ok", true, true, "downloaded"},
        {"cut transfer", base + "/cut", false, false, "old"},
        {"not found", base + "/missing", false, false, "old"},
        {"local file", QStringLiteral("file://") + at("outside/secret"), false, false, "old"},
        {"other protocol", QStringLiteral("dict://127.0.0.1:1/x"), false, false, "old"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = at("download");
        QFile::remove(target);
        if (row.link)
            ASSERT_TRUE(QFile::link(at("outside/target"), target));
        else
            orvtest::writeBytes(target, "old");

        EXPECT_EQ(CGlobal::download_file(row.url, target), row.result);

        EXPECT_EQ(orvtest::readBytes(target), row.target);
        EXPECT_EQ(orvtest::readBytes(at("outside/target")), QByteArray("OUTSIDE"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
    server.kill();
    server.waitForFinished(orvtest::kCeilingMs);
}
