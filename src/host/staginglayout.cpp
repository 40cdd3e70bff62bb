/*
 * Names the files that make up a staging area: the digest file for an engine version, shell
 * patterns that pick out components, and fixed lists of engine programs and engine data files.
 * Each list is a function-local static, built on the first call and then handed out by reference.
 */
#include "staginglayout.h"

namespace {
const QString ENGINE_DIGEST_PREFIX = QStringLiteral("mavo");
const QString ENGINE_DIGEST_SUFFIX = QStringLiteral(".sha512");
const QStringList COMPONENT_FILTERS{QStringLiteral("*.rpm"), QStringLiteral("bp*.xml")};
}  // namespace

QString CStagingLayout::engineDigestFile(const QString& version)
{
    // For version "2" this gives "mavo2.sha512"; the version goes in as given, with no check on
    // its characters.
    return ENGINE_DIGEST_PREFIX + version + ENGINE_DIGEST_SUFFIX;
}

const QStringList& CStagingLayout::bundleComponentTable()
{
    // The entries are filled in from the included table when the program is built; the static list
    // is made once, on the first call.
    static const QStringList table{
#include "brixcomponenttable.inc"
    };
    return table;
}

QStringList CStagingLayout::componentFilters()
{
    // The two fixed patterns come first, then the bundle table's entries, returned as a new list
    // on each call.
    return COMPONENT_FILTERS + bundleComponentTable();
}

const QStringList& CStagingLayout::engineFiles()
{
    // The last entry is a wildcard pattern, not a plain file name.
    static const QStringList files{QStringLiteral("gatherlogs.sh"),          QStringLiteral("orvoncfg"),
                                   QStringLiteral("orvmavo_bin_x64"),        QStringLiteral("liborvoncfg64.so"),
                                   QStringLiteral("orvmavo_drop_table_x64"), QStringLiteral("orvmavo_migration_x64"),
                                   QStringLiteral("orvmavo_service_x64"),    QStringLiteral("orvmavo7*_b*.txt")};
    return files;
}

const QStringList& CStagingLayout::engineDataFiles()
{
    static const QStringList files{QStringLiteral("zapi_cn.qm"),
                                   QStringLiteral("zapi_en.qm"),
                                   QStringLiteral("zapi_ja.qm"),
                                   QStringLiteral("masterdependency.xml"),
                                   QStringLiteral("platformdependency.xml"),
                                   QStringLiteral("BaselineDB.pdb")};
    return files;
}
