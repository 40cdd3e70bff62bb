#ifndef ORVZELT_ORVTOOLSAPPLICATION_H
#define ORVZELT_ORVTOOLSAPPLICATION_H

#include <QCoreApplication>

// The process's application object.
class CORVTOOLSApplication : public QCoreApplication
{
    Q_OBJECT

public:
    CORVTOOLSApplication(int& argc, char** argv);
    ~CORVTOOLSApplication() override;

    // Blocks for at least `ms` milliseconds while the thread's pending Qt events are handled.
    static void timeToWait(int ms);
};

#endif
