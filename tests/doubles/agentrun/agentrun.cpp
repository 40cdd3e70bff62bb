// A second agent process for tests: settles the agent's provider on the controller the way the
// first namespace access of any agent process does, inside the test root of its environment
// (ORVZELT_TEST_ROOT).
//
//   agentrun <application folder> <link cache file>
//
// Prints the agent's namespace link and exits 0, or prints the error and exits 1.

#include <QCoreApplication>

#include <cstdio>
#include <exception>

#include "kvradapter.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: agentrun <application folder> <link cache file>\n");
        return 2;
    }
    CKVRAdapter::setCacheFilePathForTests(QString::fromLocal8Bit(argv[2]));
    CKVRAdapter adapter(QString::fromLocal8Bit(argv[1]));
    try {
        adapter.initializeORVZELTNS();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
