#ifndef ORVZELT_REQUESTIDENTITY_H
#define ORVZELT_REQUESTIDENTITY_H

#include <QJsonObject>
#include <QString>

#include <optional>

// The management appliance's own request, as its page "OrvServerSettings" holds it: the members
// the appliance writes to ask for a request ("BaselineUri", "InstallType", "ForceInstall"; its
// "InstallState" is the request's progress, not the request).
struct ApplianceRequest {
    QString baselineUri;
    QString installType;
    bool forceInstall = false;
};

// Whether two are the same request of the appliance: the address exactly, the install type without
// regard to case (as the agent reads it), the force flag.
bool sameApplianceRequest(const ApplianceRequest& a, const ApplianceRequest& b);

// One value names a request, whatever state it is in: its baseline address and version, who asked
// for it ("OperationRequestor") and, for the appliance's request, the appliance's own request beside
// it, as a step read it from the appliance's page. A new request (SET BASELINEURI, an import, the
// appliance's take-over) empties the version, and STAGE writes the image's: so a request staged
// again, even of the same address, is another one. Everything the agent makes for a request (the
// staged set, the record of a finished step, the mirror in the appliance's page) carries this value
// and is used only for the request it names.
struct RequestIdentity {
    QString baseline;
    QString baselineVersion;
    QString requestor;
    // Known to a step that read the appliance's page for the appliance's request; unknown
    // otherwise.
    std::optional<ApplianceRequest> appliance = std::nullopt;
};

// Whether `a` and `b` name the same request: address and version exactly, the requestor without
// regard to case, and the appliance's requests when both know them.
bool sameIdentity(const RequestIdentity& a, const RequestIdentity& b);

// The identity as a record on this host keeps it (the agent's own files): each address as its
// SHA-512, so that no credential an address carries is written; the rest as it is.
QJsonObject identityRecord(const RequestIdentity& identity);
// Whether `record` (identityRecord's) names `request`, compared as sameIdentity compares. A record
// that is not one (a member missing or of another type) names none.
bool recordNames(const QJsonObject& record, const RequestIdentity& request);

#endif
