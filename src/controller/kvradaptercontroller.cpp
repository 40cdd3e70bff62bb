// The controller checks (firmware version, data-center lock, TPM) and the controller's virtual DVD
// drive: finding it, inserting the baseline image and ejecting it.

#include "kvradapter.h"

#include <QRegularExpression>

#include "global.h"
#include "orvtoolsconstants.h"

static const char kOrvLogSource[] = "src/kvradapter";

namespace {
// The oldest controller firmware the agent works with, "2.30". Compared in single precision: a
// version text of "2.30" read as a float is exactly this value, whereas the double 2.3 lies above
// it and would turn away a controller at the minimum.
const float kMinimumZirmVersion = 2.3f;

const QString PAYLOAD_PATH = QStringLiteral("path");
const QString PAYLOAD_BODY = QStringLiteral("body");
const QString VM_IMAGE = QStringLiteral("Image");
const QString VM_BOOT_ON_NEXT_SERVER_RESET = QStringLiteral("BootOnNextServerReset");
const QString VM_DVD = QStringLiteral("DVD");
const QString VM_CONNECTIONS_EXHAUSTED = QStringLiteral("Maximum number of connections are already established");

// The first member of a collection, null when there is none.
QSharedPointer<CHIntent> firstMember(const CHIntent& collection)
{
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > members = CKVRAdapter::collectionMembers(collection, ok);
    return ok && !members.isEmpty() ? members.first() : QSharedPointer<CHIntent>();
}

// The href of a collection's first member; false when there is none.
bool firstMemberHref(const CHIntent& collection, QString& href)
{
    const QSharedPointer<CHIntent> member = firstMember(collection);
    if (!member)
        return false;
    bool ok = false;
    href = member->gs(HREF_TAG, ok);
    return ok;
}

// The child reached through the named child members, or null when one is missing.
QSharedPointer<CHIntent> childAt(QSharedPointer<CHIntent> node, const QStringList& keys)
{
    bool ok = true;
    for (const QString& key : keys) {
        if (!node)
            break;
        node = node->gh(key, ok);
        if (!ok)
            return {};
    }
    return node;
}

// Reads a collection, then its first member, and gives the member's child reached through the
// named child members. A 401 on the collection gives `unauthorized`; any other failure on the
// way, a missing child included, gives 1.
RetCode readFirstMemberChild(CKVRAdapter& adapter, const QString& collectionUri, RetCode unauthorized,
                             const QStringList& keys, QSharedPointer<CHIntent>& child)
{
    QSharedPointer<CHIntent> collection;
    const RetCode read = adapter.funcKVRGet(collectionUri, collection);
    if (read != OK)
        return read == REST_UNAUTHORIZED ? unauthorized : GENERAL_FAILURE;
    QString href;
    QSharedPointer<CHIntent> member;
    RetCode memberRead = GENERAL_FAILURE;
    if (!adapter.readLinkedResource(firstMember(*collection), href, member, memberRead) || memberRead != OK)
        return GENERAL_FAILURE;
    child = childAt(member, keys);
    return child ? OK : GENERAL_FAILURE;
}

// The controller's firmware version as the first manager shows it, such as "2.30": 0 with `text`
// set; 25 when the managers collection answers 401; 1 on any other failure, `text` untouched.
RetCode readFirmwareVersionText(CKVRAdapter& adapter, QString& text)
{
    QSharedPointer<CHIntent> current;
    const RetCode read = readFirstMemberChild(adapter, MANAGER_URI, QVL_LOCK_ON, {FIRMWARE_TAG, CURRENT_TAG}, current);
    if (read != OK)
        return read;
    bool ok = false;
    const QString versionString = current->gs(VERSIONSTRING_TAG, ok);
    if (!ok)
        return GENERAL_FAILURE;
    static const QRegularExpression versionPattern(REGEX_ZIRM_VERSION);
    const QRegularExpressionMatch match = versionPattern.match(versionString);
    if (!match.hasMatch())
        return GENERAL_FAILURE;
    text = match.captured(1);
    return OK;
}

// The search for the virtual DVD drive: each read's result goes into `lastRead`, so that a search
// that finds nothing can tell the read that failed last.

// Whether the resource a virtual-media member links to is a DVD drive; `href` is its path.
bool isDvdDrive(CKVRAdapter& adapter, const QSharedPointer<CHIntent>& member, QString& href, RetCode& lastRead)
{
    QSharedPointer<CHIntent> drive;
    if (!adapter.readLinkedResource(member, href, drive, lastRead) || lastRead != OK)
        return false;
    bool ok = false;
    const QStringList mediaTypes = drive->gsl(MEDIA_TYPES, ok);
    return ok && mediaTypes.contains(VM_DVD, Qt::CaseInsensitive);
}

// The DVD drive among a manager's virtual media: reads the manager, then its virtual-media
// collection, then each of its members until one is a DVD drive.
bool findDvdOfManager(CKVRAdapter& adapter, const QSharedPointer<CHIntent>& managerMember, QString& dvdHref,
                      RetCode& lastRead)
{
    QString href;
    QSharedPointer<CHIntent> manager;
    if (!adapter.readLinkedResource(managerMember, href, manager, lastRead) || lastRead != OK)
        return false;
    QSharedPointer<CHIntent> media;
    if (!adapter.readLinkedResource(childAt(manager, {LINKS_TAG, VIRTUAL_MEDIA}), href, media, lastRead)
        || lastRead != OK)
        return false;
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > drives = CKVRAdapter::collectionMembers(*media, ok);
    for (const QSharedPointer<CHIntent>& drive : drives) {
        if (isDvdDrive(adapter, drive, href, lastRead)) {
            dvdHref = href;
            return true;
        }
    }
    return false;
}

// The DVD drive's path for an insert or an eject; false, logged, when it cannot be found.
bool findDvdPath(CKVRAdapter& adapter, QString& path)
{
    const RetCode found = adapter.getVirtualMediaPath(path);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Virtual Media path:%1").arg(path));
    if (found == OK)
        return true;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Not able to retreive the virtual media path"));
    return false;
}
}  // namespace

RetCode CKVRAdapter::getZirmFirmwareVersion(float& version)
{
    QString text;
    if (readFromKVRFileCache(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, text)) {
        // A cached text that is no number reads as 0, too old: the caller then drops the cache.
        m_firmwareVersion = text;
        version = text.toFloat();
        return OK;
    }

    // A version this process has read already is the controller's answer: the firmware does not
    // change under a running command. The cache file gets it as it would get the answer.
    if (m_firmwareVersion.isEmpty()) {
        const RetCode read = readFirmwareVersionText(*this, m_firmwareVersion);
        if (read != OK)
            return read;
    }
    text = m_firmwareVersion;
    writeToKVRFileCache(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, text, false);
    version = text.toFloat();
    return OK;
}

RetCode CKVRAdapter::ZirmversionAndQVLcheck()
{
    float version = 0.0f;
    const RetCode result = getZirmFirmwareVersion(version);
    if (result != OK)
        return result;
    return version < kMinimumZirmVersion ? ZIRM_VERSION_TOO_OLD : OK;
}

RetCode CKVRAdapter::tpmCheck()
{
    QSharedPointer<CHIntent> orv;
    const RetCode read = readFirstMemberChild(*this, SYSTEMS_URI, TPM_CHECK_UNAUTHORIZED, {OEM_TAG, ORV_TAG}, orv);
    if (read != OK)
        return read;
    // One module may come as a single object instead of a list.
    orv->changeBasicToList(TRUSTEDMODULES_TAG);
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > modules = orv->ghl(TRUSTEDMODULES_TAG, ok);
    if (!ok)
        return GENERAL_FAILURE;
    for (const QSharedPointer<CHIntent>& module : modules) {
        if (!module)
            continue;
        const QString status = module->gs(STATUS_TAG, ok);
        if (ok && CGlobal::sameWord(status, PRESENT_AND_ENABLED))
            return OK;
    }
    return GENERAL_FAILURE;
}

RetCode CKVRAdapter::getVirtualMediaPath(QString& path)
{
    if (!m_virtualMediaPathKnown) {
        QSharedPointer<CHIntent> managers;
        RetCode lastRead = funcKVRGet(MANAGER_URI, managers);
        if (lastRead != OK)
            return lastRead;
        bool ok = false;
        const QList<QSharedPointer<CHIntent> > managerList = CKVRAdapter::collectionMembers(*managers, ok);
        for (const QSharedPointer<CHIntent>& manager : managerList) {
            m_virtualMediaPathKnown = findDvdOfManager(*this, manager, m_virtualMediaPath, lastRead);
            if (m_virtualMediaPathKnown)
                break;
        }
        // No DVD resource: a failure even when every read succeeded, so that no caller sends its
        // body to an empty path.
        if (!m_virtualMediaPathKnown)
            return lastRead != OK ? lastRead : GENERAL_FAILURE;
    }
    path = m_virtualMediaPath;
    return OK;
}

RetCode CKVRAdapter::mountISOViaZIRM(QString imageUrl)
{
    QString path;
    if (!findDvdPath(*this, path))
        return GENERAL_FAILURE;

    QSharedPointer<CHIntent> orv(new CHIntent(ORV_TAG));
    orv->amm(VM_BOOT_ON_NEXT_SERVER_RESET, false);
    QSharedPointer<CHIntent> oem(new CHIntent(OEM_TAG));
    oem->amm(ORV_TAG, orv);
    QSharedPointer<CHIntent> body(new CHIntent(PAYLOAD_BODY));
    body->amm(VM_IMAGE, imageUrl);
    body->amm(OEM_TAG, oem);
    CHIntent payload;
    payload.amm(PAYLOAD_PATH, path);
    payload.amm(PAYLOAD_BODY, body);

    ORVLOG(LOGTYPE_INFO, QStringLiteral("Performing rawpatch onto %1").arg(path));
    QByteArray output;
    RetCode result = runORVRESTWithPayload(REST_PATCH, payload.toJsonFromHIntent(), output);
    if (result == REST_BAD_REQUEST
        && CGlobal::fromCString(output).contains(VM_CONNECTIONS_EXHAUSTED, Qt::CaseInsensitive))
        result = VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED;
    return result;
}

RetCode CKVRAdapter::disMountISO()
{
    QString path;
    if (!findDvdPath(*this, path))
        return GENERAL_FAILURE;

    // The controller expects this body as it stands; the path goes in as a JSON string, escaped
    // like every string of the JSON form, so that an href from the controller cannot change it.
    const QString body = QStringLiteral("{ \"path\":\"") + CHIntent::removeJSONSpecialCharacters(path)
                         + QStringLiteral("\", \"body\":{ \"Image\": null } }");
    return runORVRESTWithPayload(REST_PATCH, body);
}

RetCode CKVRAdapter::insertedImage(QString& image)
{
    QString path;
    if (!findDvdPath(*this, path))
        return GENERAL_FAILURE;
    QSharedPointer<CHIntent> drive;
    const RetCode read = funcKVRGet(path, drive);
    if (read != OK)
        return read;
    bool ok = false;
    const QString inserted = drive ? drive->gs(VM_IMAGE, ok) : QString();
    image = ok ? inserted : QString();
    return OK;
}

RetCode CKVRAdapter::getSystemsLinks(QString& link)
{
    QSharedPointer<CHIntent> systems;
    const RetCode read = funcKVRGet(SYSTEMS_URI, systems);
    if (read != OK)
        return read;
    return firstMemberHref(*systems, link) ? OK : GENERAL_FAILURE;
}
