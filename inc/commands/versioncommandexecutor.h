#ifndef ORVZELT_VERSIONCOMMANDEXECUTOR_H
#define ORVZELT_VERSIONCOMMANDEXECUTOR_H

#include <QString>

#include "commandexecutor.h"

// The product's ownership notice: the first line of HELP and of the long VERSION output.
// Single blanks only, since it is printed simplified.
inline const QString ORV_BANNER_TEXT =
    QStringLiteral("ORV ZELT (C) Copyright the ORV Velta Tools developers. All rights reserved.");
// The agent's version as VERSION shows it (not the log header's form).
inline const QString ORV_VERSION_TEXT = QStringLiteral("1.6.5.0 \"4\"");
inline const QString ORV_PRODUCT_NAME = QStringLiteral("ORV Velta Tools");

// VERSION: prints the agent's version; touches neither the controller nor the cache.
//   long form    the banner, then "ORV Velta Tools version 1.6.5.0 "4"", both INFO   OK (0)
//   short form   "1.6.5.0 "4"" alone, INFO                                           OK (0)
// Every line is printed simplified with a line break and logged, quiet or not.
class CVersionCommandExecutor : public CCommandExecutor
{
public:
    CVersionCommandExecutor(bool silent, bool nested, CKVRInterface& interface, bool shortForm);
    ~CVersionCommandExecutor() override;

    RetCode execute() override;
    // Always true.
    bool isCommandAllowed() override;

private:
    bool m_shortForm;
};

#endif
