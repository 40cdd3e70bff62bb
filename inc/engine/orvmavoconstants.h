#ifndef ORVZELT_ORVMAVOCONSTANTS_H
#define ORVZELT_ORVMAVOCONSTANTS_H

#include <QString>

// Names of the update engine: its program and script, its command-line arguments, its input-file
// keys and its local report folder. Several of them are kept for completeness of the engine's
// vocabulary and read by nothing. The report folder is a fixed system path and goes through
// CGlobal::systemPath where it is used.

// Programs
inline const QString ORVMAVOBINARY = QStringLiteral("orvmavo_bin_x64");
inline const QString GATHERLOGSNAME = QStringLiteral("gatherlogs.sh");

// Command-line arguments
inline const QString ORVMAVO_INPUT_FILE = QStringLiteral("-inputfile");
inline const QString ORVMAVO_IGNORE_WARN = QStringLiteral("-ignore_warnings");
inline const QString ORVMAVO_OPTIONAL_SNMP = QStringLiteral("-use_snmp");
inline const QString ORVMAVO_BINARY_SILENT = QStringLiteral("-s");
inline const QString ORVMAVO_VERSION = QStringLiteral("-v");
inline const QString ORVMAVO_OVERRIDE_DB = QStringLiteral("-overridedb");
inline const QString ORVMAVO_HIDE_CONSOLE = QStringLiteral("-hideconsole");
inline const QString ORVMAVO_TPMBYPASS = QStringLiteral("-tpmbypass");
inline const QString ORVMAVO_IGNORETPM = QStringLiteral("-ignore_tpm");

// Input-file keys
inline const QString ORVMAVO_USE_LOC = QStringLiteral("SOURCEPATH=");
inline const QString ORVMAVO_INSTALL_REP = QStringLiteral("INSTALLED_REPORT=YES");
inline const QString ORVMAVO_COMBINED_REP = QStringLiteral("COMBINED_REPORT=YES");
inline const QString ORVMAVO_SILENT = QStringLiteral("SILENT=YES");
inline const QString ORVMAVO_REWRITE = QStringLiteral("REWRITE=YES");
inline const QString ORVMAVO_DOWNGRADE = QStringLiteral("DOWNGRADE=YES");
inline const QString ORVMAVO_FORCE_FW = QStringLiteral("FORCEROM=YES");
inline const QString ORVMAVO_FORCE_SW = QStringLiteral("FORCESOFTWARE=YES");
inline const QString ORVMAVO_FORCE_ALL = QStringLiteral("FORCEALL=YES");
inline const QString ORVMAVO_OPTIONAL_WMI = QStringLiteral("USEWMI=YES");
inline const QString ORVMAVO_OPTIONAL_NMX = QStringLiteral("USENMX=YES");
inline const QString ORVMAVO_OPTIONAL_NOMGMT = QStringLiteral("NOMGMT=YES");
inline const QString ORVMAVO_REBOOT_ALWAYS = QStringLiteral("REBOOTALLOWED=YES");
inline const QString ORVMAVO_REBOOT_MSG = QStringLiteral("REBOOTMESSAGE=");
inline const QString ORVMAVO_REBOOT_DELAY = QStringLiteral("REBOOTDELAY=");

// The product name in the engine's version answer and the engine's local report folder (the input
// file in the staging directory: CStagingLayout)
inline const QString ORVMAVO_DESC = QStringLiteral("ORV Velta Manager");
inline const QString ORVMAVO_TEMP_LOCATION_LINUX = QStringLiteral("/tmp/ORVMAVO/localhost/");

#endif
