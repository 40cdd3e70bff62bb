#ifndef ORVZELT_STAGINGLAYOUT_H
#define ORVZELT_STAGINGLAYOUT_H

#include <QString>
#include <QStringList>

#include "orvtoolsconstants.h"

// The names of what the agent puts into its own folder of the staging directory (CStagingFolder):
// every writer takes its names from here. A name decides nothing about what is the agent's.
class CStagingLayout
{
public:
    // ---- folders at the top that the agent makes and fills -------------------------------------
    // The engine's programs, and the engine's working folder while it runs.
    inline static const QString ENGINE_FOLDER = QStringLiteral("x64");
    // The image's candidate components while they are verified, with the keys of the check.
    inline static const QString CANDIDATES_FOLDER = QStringLiteral("swpackages");
    // CONFIGURE's task files.
    inline static const QString CONFIGURE_FOLDER = QStringLiteral("configure");
    // The offline log collection.
    inline static const QString OFFLINE_LOGS_FOLDER = QStringLiteral("offline_gatherlogs");

    // ---- files at the top ----------------------------------------------------------------------
    // The engine's input file.
    inline static const QString ENGINE_INPUT_FILE = QStringLiteral("inputfile.txt");
    // The copy of the published inventory that EXPORTCONFIG writes and IMPORTCONFIG reads.
    inline static const QString INVENTORY_COPY_FILE = QStringLiteral("ExportedSystemInventoryData.json");
    // The verification of the engine's files: the key of the signed hash and the hash computed.
    inline static const QString HASH_KEY = QStringLiteral("ZIRM5.rsa");
    inline static const QString COMPUTED_HASH = QStringLiteral("zelt-mavo.hash");
    // The engine's combined report of its analysis.
    inline static const QString COMBINED_REPORTS = QStringLiteral("ORVMAVO_Combined_Report*.xml");
    // The engine's log archives that its log script leaves (a gathering's prefix and "_" before
    // the name of the first, until it is moved).
    inline static const QString ENGINE_LOG_ARCHIVES = QStringLiteral("ORVMAVO_Logs_*.tar.gz");
    // The engine's signed hash and its signature.
    static QStringList signatureFiles() { return {ENGINE_HASH_FILE, ENGINE_SIGNATURE_FILE}; }
    // The list of digests of the engine of `version` that the verification puts beside the engine
    // ("mavo<version>.sha512"; "*" gives the filter of every version's).
    static QString engineDigestFile(const QString& version);
    // The component files STAGE copies from the image: "*.rpm", the bundle description "bp*.xml"
    // and the packages of the bundle table, by name.
    static QStringList componentFilters();
    // The bundle table: the packages that staging takes from an image by name.
    static const QStringList& bundleComponentTable();

    // ---- the engine's tree, copied from the image's tree at any depth --------------------------
    // The engine's files (the build marker "orvmavo7*_b*.txt" among them) and its data files.
    static const QStringList& engineFiles();
    static const QStringList& engineDataFiles();
};

#endif
