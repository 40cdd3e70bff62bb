/*
 * Starts a console application, chooses the service log file or the normal one, prints the work
 * directory and log file, then reports that no command exists and exits with 1 after cleanup.
 */
#include <QCoreApplication>

#include "global.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Any first argument holding "/svc" in any letters counts, so "/SVC" and "x/svc" both select
    // service mode.
    const bool service = argc > 1 && QString::fromLocal8Bit(argv[1]).contains(QStringLiteral("/svc"), Qt::CaseInsensitive);
    CGlobal::setAppSettings(service ? QStringLiteral("orvzelt_service.log") : QStringLiteral("orvzelt.log"));
    CGlobal::printOnConsole(QStringLiteral("ORV ZELT: work directory %1, log file %2")
                                .arg(CGlobal::g_engineTmpDir.absolutePath(), CGlobal::g_gLogFilepath));
    CGlobal::printOnConsole(QStringLiteral("No command is available in this build yet."));
    CGlobal::cleanUp();
    return 1;
}
