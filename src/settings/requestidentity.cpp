/*
 * Builds and compares the identity of a request: its baseline, baseline version and requestor,
 * plus an optional appliance part with a baseline URI, install type and force flag. identityRecord
 * turns an identity into a JSON record that stores SHA-512 hex digests in place of the baseline
 * and appliance URI. recordNames rebuilds that record from a request and checks a stored record
 * against it. Requestor and install type match without regard to case, and a missing appliance
 * part on either side does not prevent a match.
 */
#include "requestidentity.h"

#include <QCryptographicHash>

namespace {
const QString KEY_BASELINE = QStringLiteral("baselineDigest");
const QString KEY_VERSION = QStringLiteral("baselineVersion");
const QString KEY_REQUESTOR = QStringLiteral("requestor");
const QString KEY_APPLIANCE = QStringLiteral("appliance");
const QString KEY_APPLIANCE_BASELINE = QStringLiteral("baselineUriDigest");
const QString KEY_INSTALL_TYPE = QStringLiteral("installType");
const QString KEY_FORCE_INSTALL = QStringLiteral("forceInstall");

QString digestOf(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha512).toHex());
}

bool isText(const QJsonObject& object, const QString& key)
{
    return object.value(key).isString();
}
}  // namespace

bool sameApplianceRequest(const ApplianceRequest& a, const ApplianceRequest& b)
{
    return a.baselineUri == b.baselineUri && a.installType.compare(b.installType, Qt::CaseInsensitive) == 0
           && a.forceInstall == b.forceInstall;
}

bool sameIdentity(const RequestIdentity& a, const RequestIdentity& b)
{
    if (a.baseline != b.baseline || a.baselineVersion != b.baselineVersion
        || a.requestor.compare(b.requestor, Qt::CaseInsensitive) != 0)
        return false;
    // When either side has no appliance part, the first three fields alone decide the match.
    return !a.appliance || !b.appliance || sameApplianceRequest(*a.appliance, *b.appliance);
}

QJsonObject identityRecord(const RequestIdentity& identity)
{
    // Only the digest of the baseline is kept, so a stored record can be matched but the baseline
    // cannot be read back from it.
    QJsonObject record{{KEY_BASELINE, digestOf(identity.baseline)},
                       {KEY_VERSION, identity.baselineVersion},
                       {KEY_REQUESTOR, identity.requestor}};
    if (identity.appliance)
        record.insert(KEY_APPLIANCE, QJsonObject{{KEY_APPLIANCE_BASELINE, digestOf(identity.appliance->baselineUri)},
                                                 {KEY_INSTALL_TYPE, identity.appliance->installType},
                                                 {KEY_FORCE_INSTALL, identity.appliance->forceInstall}});
    return record;
}

bool recordNames(const QJsonObject& record, const RequestIdentity& request)
{
    // A stored record whose core fields are missing or are not strings never matches.
    if (!isText(record, KEY_BASELINE) || !isText(record, KEY_VERSION) || !isText(record, KEY_REQUESTOR))
        return false;
    const QJsonObject wanted = identityRecord(request);
    // Digests and versions must be equal as JSON values; the requestor is compared ignoring case.
    if (record.value(KEY_BASELINE) != wanted.value(KEY_BASELINE) || record.value(KEY_VERSION) != wanted.value(KEY_VERSION)
        || record.value(KEY_REQUESTOR).toString().compare(wanted.value(KEY_REQUESTOR).toString(), Qt::CaseInsensitive) != 0)
        return false;
    // If the stored record has no appliance part, it matches. If only the stored record has one,
    // it matches only when that part is a JSON object; for example, an appliance value of 3
    // returns false.
    if (!record.contains(KEY_APPLIANCE) || !wanted.contains(KEY_APPLIANCE))
        return !record.contains(KEY_APPLIANCE) || record.value(KEY_APPLIANCE).isObject();
    const QJsonObject kept = record.value(KEY_APPLIANCE).toObject();
    const QJsonObject asked = wanted.value(KEY_APPLIANCE).toObject();
    // The force flag is compared as a JSON value, so a stored flag that is not the same boolean
    // never matches.
    return kept.value(KEY_APPLIANCE_BASELINE) == asked.value(KEY_APPLIANCE_BASELINE)
           && kept.value(KEY_INSTALL_TYPE).isString()
           && kept.value(KEY_INSTALL_TYPE).toString().compare(asked.value(KEY_INSTALL_TYPE).toString(), Qt::CaseInsensitive) == 0
           && kept.value(KEY_FORCE_INSTALL) == asked.value(KEY_FORCE_INSTALL);
}
