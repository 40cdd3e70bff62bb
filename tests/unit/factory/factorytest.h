#ifndef ORVZELT_FACTORYTEST_H
#define ORVZELT_FACTORYTEST_H

#include <initializer_list>

#include "../kvrinterface/interfacetest.h"
#include "command.h"
#include "commandexecutor.h"
#include "commandexecutorfactory.h"
#include "commandlineparser.h"
#include "hintent.h"

// A parameter list of CommandParameter nodes with these names; a null name makes a node without
// "parameter_name" whose value is `nameless`.
inline QList<QSharedPointer<CHIntent> > parametersNamed(std::initializer_list<const char*> names,
                                                        const char* nameless = "")
{
    QList<QSharedPointer<CHIntent> > list;
    for (const char* name : names) {
        const QSharedPointer<CHIntent> node = QSharedPointer<CHIntent>::create();
        if (name)
            node->amm(PARAMETER_NAME_TAG, QString::fromLatin1(name));
        node->amm(PARAMETER_VALUE_TAG, QString::fromLatin1(name ? "" : nameless));
        list << node;
    }
    return list;
}

// The factory over the process's adapter and cache against the fake controller ("registered").
class FactoryTest : public InterfaceTest
{
protected:
    FactoryTest() : InterfaceTest(QStringLiteral("registered")) {}

    // create with the on-demand run's argument order.
    bool create(int index, const QList<QSharedPointer<CHIntent> >& parameters, QSharedPointer<CCommandExecutor>& out,
                bool silent = false, bool offline = false, bool nested = false)
    {
        CCommandExecutorFactory factory(*adapter, *cache);
        return factory.create(index, parameters, out, silent, offline, nested);
    }
};

#endif
