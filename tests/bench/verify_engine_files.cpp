// Times the engine file check on a staging folder, with the trust material embedded in this build:
//   orvzelt_bench_verify STAGING-FOLDER RUNS
// One warm-up check, then RUNS timed checks. Prints the mean seconds of one check and exits with
// the check's result (0: verified).

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

#include "safefiles.h"
#include "securityutilitylinux.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc == 3 ? std::atoi(argv[2]) : 0;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: %s STAGING-FOLDER RUNS\n", argv[0]);
        return 2;
    }
    const CSafeFolder dir(QString::fromLocal8Bit(argv[1]));
    CSecurityUtilityLinux security;
    int result = security.verifyORVMAVOFiles(dir);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < runs && result == 0; ++i)
        result = security.verifyORVMAVOFiles(dir);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9 / runs;
    if (result != 0) {
        std::fprintf(stderr, "the engine files did not verify (%d)\n", result);
        return result;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
