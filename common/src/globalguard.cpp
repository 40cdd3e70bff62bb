// The guard in front of every clear or removal of a folder that a setting names.
#include "global.h"

#include <QDir>
#include <QFileInfo>

static const char kOrvLogSource[] = "../common/src/global";

namespace {

// Folders directly under "/" that are never cleared or removed themselves.
const QStringList kTopLevelSystemFolders{
    QStringLiteral("bin"),  QStringLiteral("boot"), QStringLiteral("dev"),   QStringLiteral("etc"),
    QStringLiteral("home"), QStringLiteral("lib"),  QStringLiteral("lib64"), QStringLiteral("opt"),
    QStringLiteral("proc"), QStringLiteral("root"), QStringLiteral("run"),   QStringLiteral("sbin"),
    QStringLiteral("srv"),  QStringLiteral("sys"),  QStringLiteral("tmp"),   QStringLiteral("usr"),
    QStringLiteral("var")};

// Trees directly under "/" in which no folder is ever a staging directory.
const QStringList kSystemTrees{
    QStringLiteral("bin"),  QStringLiteral("boot"), QStringLiteral("dev"), QStringLiteral("etc"),
    QStringLiteral("lib"),  QStringLiteral("lib64"), QStringLiteral("proc"), QStringLiteral("root"),
    QStringLiteral("run"),  QStringLiteral("sbin"), QStringLiteral("sys"), QStringLiteral("usr")};

// Further folders, relative to "/", protected as themselves.
const QStringList kProtectedFolders{
    QStringLiteral("opt/orv"),  QStringLiteral("opt/orv/orvzelt"), QStringLiteral("var/lib"),
    QStringLiteral("var/log"),  QStringLiteral("var/cache"),       QStringLiteral("var/spool")};

// The part of an absolute clean path below base ("" for base itself); false when the path does
// not lie in base.
bool relativeTo(const QString& path, const QString& base, QString& relative)
{
    if (base == QLatin1String("/")) {
        relative = path.mid(1);
        return true;
    }
    if (path == base) {
        relative.clear();
        return true;
    }
    if (!path.startsWith(base + QLatin1Char('/')))
        return false;
    relative = path.mid(base.size() + 1);
    return true;
}

// True when path, seen from base as the system's "/", is a protected folder.
bool isProtectedBelow(const QString& path, const QString& base)
{
    QString relative;
    if (!relativeTo(path, base, relative))
        return false;
    if (relative.isEmpty())
        return true;
    const QString top = relative.section(QLatin1Char('/'), 0, 0);
    if (kSystemTrees.contains(top))
        return true;
    if (!relative.contains(QLatin1Char('/')) && kTopLevelSystemFolders.contains(top))
        return true;
    return kProtectedFolders.contains(relative);
}

// The clean form of path and, when the folder exists, its canonical form (links resolved).
QStringList formsOf(const QString& path)
{
    QStringList forms{QDir::cleanPath(path)};
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && !forms.contains(canonical))
        forms << canonical;
    return forms;
}

// The roots that stand for "/": the real one and, in a test build with a test root, the test
// root in its clean and canonical forms.
QStringList systemRoots()
{
    QStringList roots{QStringLiteral("/")};
    const QString testRoot = CGlobal::systemPath(QStringLiteral("/"));
    if (testRoot != QLatin1String("/"))
        roots << formsOf(testRoot);
    return roots;
}

// In a test build with a test root, every folder outside the test root is refused, so a test
// can never clear a folder of the machine it runs on.
bool isOutsideTestRoot(const QStringList& forms, const QStringList& roots)
{
    if (roots.size() < 2)
        return false;
    for (const QString& form : forms) {
        bool inside = false;
        QString relative;
        for (int i = 1; i < roots.size() && !inside; ++i)
            inside = relativeTo(form, roots.at(i), relative) && !relative.isEmpty();
        if (!inside)
            return true;
    }
    return false;
}

} // namespace

bool CGlobal::isClearableFolder(const QString& path)
{
    bool refused = path.isEmpty() || QDir::isRelativePath(path);
    if (!refused) {
        const QStringList forms = formsOf(path);
        const QStringList roots = systemRoots();
        refused = isOutsideTestRoot(forms, roots);
        for (const QString& form : forms) {
            for (const QString& root : roots)
                refused = refused || isProtectedBelow(form, root);
        }
    }
    if (refused)
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("The folder [%1] is a system or agent folder, or no absolute path: it is "
                              "neither cleared nor removed").arg(path));
    return !refused;
}
