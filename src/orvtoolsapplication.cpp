#include "orvtoolsapplication.h"

#include <QElapsedTimer>

#include <ctime>

#include "global.h"

CORVTOOLSApplication::CORVTOOLSApplication(int& argc, char** argv) : QCoreApplication(argc, argv)
{
    CGlobal::g_zeltBinDir = QDir(QCoreApplication::applicationDirPath());
}

CORVTOOLSApplication::~CORVTOOLSApplication() = default;

void CORVTOOLSApplication::timeToWait(int ms)
{
    ms = CGlobal::scaledWait(ms);
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, qMax(ms, 0));
        if (ms > 0) {
            struct timespec pause;
            pause.tv_sec = ms / 1000;
            pause.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
            ::nanosleep(&pause, nullptr);
        }
    } while (timer.elapsed() < ms);
}
