#ifndef ORVZELT_TESTVIEW_H
#define ORVZELT_TESTVIEW_H

#include "hintent.h"

namespace orvtest {

// A node type derived the way the namespace views are, registered by tests as "CTestView".
class CTestView : public CHIntent
{
public:
    CTestView() : CHIntent(QStringLiteral("CTestView")) {}
    using CHIntent::operator=;
    CTestView* clone() const override { return new CTestView(*this); }
    CTestView* instance() const override { return new CTestView(); }
};

}  // namespace orvtest

#endif
