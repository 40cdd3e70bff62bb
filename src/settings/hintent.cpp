/*
 * A tree of named nodes. Each node owns heap-allocated QVariant members keyed by string, and a
 * member holds a bool, a long long, a double, a string, a typed list, one child node or a list of
 * child nodes. Child nodes are stored as shared pointers to clones whose m_parent points at the
 * holding node, so copying a node deep-copies its subtrees. Getters convert between the scalar
 * types and report success through `ok`. Setters keep the stored type of an existing member. A
 * static registry of prototypes, created by the first registerClass call, lets factory() build
 * subclass nodes by class name.
 */
#include "hintent.h"

#include "global.h"

#include <QDebug>
#include <QTextCodec>

#include <cmath>
#include <limits>

namespace {

// Each helper asks the meta-type system for the id at call time, so it does not depend on the
// static m_*_id fields having been initialised yet.
int hsharedPtrId()
{
    return qMetaTypeId<QSharedPointer<CHIntent> >();
}
int hintentListId()
{
    return qMetaTypeId<QList<QSharedPointer<CHIntent> > >();
}
int intListId()
{
    return qMetaTypeId<QList<long long> >();
}
int doubleListId()
{
    return qMetaTypeId<QList<double> >();
}
int boolListId()
{
    return qMetaTypeId<QList<bool> >();
}

// These are the five list kinds. changeBasicToList refuses members that are already one of them.
bool isListType(int id)
{
    return id == QMetaType::QStringList || id == hintentListId() || id == intListId() || id == doubleListId() ||
           id == boolListId();
}

// These are the only four types that changeMemberToType converts between.
bool isSingleValueType(int id)
{
    return id == QMetaType::Bool || id == QMetaType::LongLong || id == QMetaType::Double || id == QMetaType::QString;
}

// A double rounded to the nearest integer, halves upward (2.5 gives 3, -2.5 gives -2). Values
// beyond the 64-bit range saturate and NaN gives 0, where a plain conversion would be undefined.
qlonglong roundHalfUp(double value)
{
    // NaN must be caught first, because every comparison with NaN is false and it would otherwise
    // fall through to qRound64.
    if (std::isnan(value))
        return 0;
    // The upper bound of the 64-bit range is itself out of range, hence `>=`, while the lower
    // bound is representable, hence `<`.
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<qlonglong>::max();
    if (value < -9223372036854775808.0)
        return std::numeric_limits<qlonglong>::min();
    return qRound64(value);
}

// A double with its fraction dropped, saturating like roundHalfUp.
qlonglong truncateToLongLong(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<qlonglong>::max();
    if (value < -9223372036854775808.0)
        return std::numeric_limits<qlonglong>::min();
    // After the range checks the cast is defined and truncates toward zero: -2.7 gives -2.
    return static_cast<qlonglong>(value);
}

}  // namespace

// These keys are skipped by pr_membersCopy. The match is exact and case-sensitive, so "H_ID" is
// still copied.
bool CHIntent::pr_isBookkeepingKey(const QString& key)
{
    static const char* const keys[] = {"h_id", "attachable_id", "attachable_type", "created_at", "update_at"};
    for (const char* k : keys) {
        if (key == QLatin1String(k))
            return true;
    }
    return false;
}

// The types are registered during static initialisation, and the ids are kept for later comparison
// with QVariant::userType().
int CHIntent::m_hsharedptr_id = qRegisterMetaType<QSharedPointer<CHIntent> >("HSharedPtr");
int CHIntent::m_hintentlist_id = qRegisterMetaType<QList<QSharedPointer<CHIntent> > >("HIntentList");
int CHIntent::m_intlist_id = qRegisterMetaType<QList<long long> >("IntList");
int CHIntent::m_doublelist_id = qRegisterMetaType<QList<double> >("DoubleList");
int CHIntent::m_boollist_id = qRegisterMetaType<QList<bool> >("BoolList");
// This stays null until the first registerClass call. Until then, factory() can only build plain
// nodes.
QHash<QString, QSharedPointer<CHIntent> >* CHIntent::mp_registeredClasses = nullptr;

// Repeats the registration from the first registerClass. Registering a type again yields the same
// id.
void CHIntent::pr_registerValueTypes()
{
    m_hsharedptr_id = qRegisterMetaType<QSharedPointer<CHIntent> >("HSharedPtr");
    m_hintentlist_id = qRegisterMetaType<QList<QSharedPointer<CHIntent> > >("HIntentList");
    m_intlist_id = qRegisterMetaType<QList<long long> >("IntList");
    m_doublelist_id = qRegisterMetaType<QList<double> >("DoubleList");
    m_boollist_id = qRegisterMetaType<QList<bool> >("BoolList");
}

// ---- construction, copy and identity ------------------------------------------------------

CHIntent::CHIntent() : m_name(QStringLiteral("CHIntent")) {}

CHIntent::CHIntent(QString name) : m_name(name) {}

// m_members starts empty here, so copyHIntent only inserts.
CHIntent::CHIntent(const CHIntent& other)
{
    copyHIntent(other);
}

// Deletes the owned QVariants. Child nodes inside them are freed only when their last shared
// pointer goes.
CHIntent::~CHIntent()
{
    clearHIntent();
}

CHIntent& CHIntent::operator=(const CHIntent& other)
{
    // Without this guard, the node would copy itself and then clear both the source and the
    // target.
    if (&other == this)
        return *this;
    // Copy first: the other node may live inside this tree and go away with the clear.
    const QString name = other.m_name;
    CHIntent* const parent = other.m_parent;
    const QHash<QString, QVariant*> copies = pr_copiedMembers(other);
    clearHIntent();
    m_name = name;
    m_parent = parent;
    m_members = copies;
    return *this;
}

CHIntent* CHIntent::clone() const
{
    return new CHIntent(*this);
}

CHIntent* CHIntent::instance() const
{
    return new CHIntent();
}

// The virtual clone() keeps the subclass of the child. Only the copy is re-parented to this node,
// and the caller's node is left untouched.
QSharedPointer<CHIntent> CHIntent::pr_adopt(const CHIntent& child)
{
    QSharedPointer<CHIntent> copy(child.clone());
    copy->m_parent = this;
    return copy;
}

// Deep copy of every member. Child nodes and node lists are cloned through pr_adopt, so the result
// shares no subtree with the source, and the copies' parent is the node that calls this. All other
// values are copied as plain QVariants.
QHash<QString, QVariant*> CHIntent::pr_copiedMembers(const CHIntent& source)
{
    QHash<QString, QVariant*> copies;
    const QStringList keys = source.getMemberList();
    for (const QString& key : keys) {
        const QVariant* value = source.m_members.value(key);
        if (!value)
            continue;
        const int id = value->userType();
        if (id == hsharedPtrId()) {
            const QSharedPointer<CHIntent> child = value->value<QSharedPointer<CHIntent> >();
            // A null child pointer drops the key from the copy entirely, while null entries inside
            // a node list are dropped but the list key is kept.
            if (child)
                copies.insert(key, new QVariant(QVariant::fromValue(pr_adopt(*child))));
        } else if (id == hintentListId()) {
            QList<QSharedPointer<CHIntent> > children;
            const QList<QSharedPointer<CHIntent> > stored = value->value<QList<QSharedPointer<CHIntent> > >();
            for (const QSharedPointer<CHIntent>& child : stored) {
                if (child)
                    children.append(pr_adopt(*child));
            }
            copies.insert(key, new QVariant(QVariant::fromValue(children)));
        } else {
            copies.insert(key, new QVariant(*value));
        }
    }
    return copies;
}

// Merges into the existing members. Keys found in `other` replace the current values, the old
// value is deleted only after the new one is in the hash, and keys absent from `other` keep their
// values.
void CHIntent::copyHIntent(const CHIntent& other)
{
    const QString name = other.m_name;
    CHIntent* const parent = other.m_parent;
    const QHash<QString, QVariant*> copies = pr_copiedMembers(other);
    m_parent = parent;
    m_name = name;
    for (auto it = copies.constBegin(); it != copies.constEnd(); ++it) {
        QVariant* old = m_members.value(it.key());
        m_members.insert(it.key(), it.value());
        delete old;
    }
}

// The swap leaves m_members empty before any value is deleted, so destructors of child nodes that
// run during qDeleteAll never see this node's hash half-freed.
void CHIntent::clearHIntent()
{
    m_name = QString();
    m_parent = nullptr;
    QHash<QString, QVariant*> members;
    members.swap(m_members);
    qDeleteAll(members);
}

// For a registered class name, the prototype's instance() gives a new node of its subclass,
// renamed to className. If that instance() returns null, the result is null even when plainAllowed
// is set. An unregistered name gives a plain CHIntent only when plainAllowed is true.
CHIntent* CHIntent::factory(QString className, bool plainAllowed)
{
    if (mp_registeredClasses) {
        const QSharedPointer<CHIntent> prototype = mp_registeredClasses->value(className);
        if (prototype) {
            CHIntent* node = prototype->instance();
            if (node)
                node->setName(className);
            return node;
        }
    }
    if (plainAllowed)
        return new CHIntent(className);
    return nullptr;
}

// ---- structure ----------------------------------------------------------------------------

QVariant* CHIntent::pr_findMember(const QString& key) const
{
    // An empty key never matches any member.
    if (key.isEmpty() || m_members.isEmpty())
        return nullptr;
    return m_members.value(key, nullptr);
}

QStringList CHIntent::getMemberList() const
{
    return m_members.keys();
}

bool CHIntent::hasMember(QString key) const
{
    return pr_findMember(key) != nullptr;
}

int CHIntent::type(QString key) const
{
    const QVariant* value = pr_findMember(key);
    // A missing member reports 0, the id of an unknown type.
    return value ? value->userType() : 0;
}

// The member is erased from the hash and then deleted, because the hash holds the only pointer to
// it.
bool CHIntent::removeMember(QString key)
{
    auto it = m_members.find(key);
    if (it == m_members.end())
        return false;
    QVariant* value = it.value();
    m_members.erase(it);
    delete value;
    return true;
}

// Turns a single value into a one-item list of the matching kind. For example, LongLong 5 becomes
// IntList {5}. A missing member, a member that is already a list, or an unhandled type gives
// false.
bool CHIntent::changeBasicToList(QString key)
{
    const QVariant* value = pr_findMember(key);
    if (!value)
        return false;
    const int id = value->userType();
    if (isListType(id))
        return false;
    if (id == hsharedPtrId()) {
        // Each value is copied out before removeMember deletes the QVariant that `value` points
        // to.
        const QList<QSharedPointer<CHIntent> > children{value->value<QSharedPointer<CHIntent> >()};
        removeMember(key);
        // The list overload clones the child again through pr_adopt, so the list holds a new copy.
        return addModifyMember(key, children);
    }
    switch (id) {
    case QMetaType::Double: {
        const QList<double> list{value->toDouble()};
        removeMember(key);
        return addModifyMember(key, list);
    }
    case QMetaType::QString: {
        const QStringList list{value->toString()};
        removeMember(key);
        return addModifyMember(key, list);
    }
    case QMetaType::LongLong: {
        const QList<long long> list{value->toLongLong()};
        removeMember(key);
        return addModifyMember(key, list);
    }
    case QMetaType::Bool: {
        const QList<bool> list{value->toBool()};
        removeMember(key);
        return addModifyMember(key, list);
    }
    default:
        return false;
    }
}

// Converts between the four scalar types through the getters below. Some examples: Double 2.5 to
// Bool rounds to 3 and gives true, Double 0.4 gives false, and String "abc" to LongLong gives 0.
// The same type returns true without changing anything, and any non-scalar side gives false.
bool CHIntent::changeMemberToType(QString key, int typeId)
{
    const QVariant* value = pr_findMember(key);
    if (!value)
        return false;
    const int id = value->userType();
    if (id == typeId)
        return true;
    if (!isSingleValueType(id) || !isSingleValueType(typeId))
        return false;
    bool ok = false;
    QVariant converted;
    switch (typeId) {
    case QMetaType::Bool:
        converted = QVariant(getboolMember(key, ok));
        break;
    case QMetaType::LongLong:
        converted = QVariant(getqlonglongMember(key, ok));
        break;
    case QMetaType::Double:
        converted = QVariant(getdoubleMember(key, ok));
        break;
    // Only QString reaches the default branch, because isSingleValueType has already limited
    // typeId to four types.
    default:
        converted = QVariant(getStringMember(key, ok));
        break;
    }
    removeMember(key);
    // The value is inserted directly, bypassing pr_store, whose same-type rule would refuse the
    // new type.
    m_members.insert(key, new QVariant(converted));
    return true;
}

// ---- typed getters ------------------------------------------------------------------------

QString CHIntent::getStringMember(QString key, bool& ok) const
{
    ok = false;
    const QVariant* value = pr_findMember(key);
    if (!value)
        return QString();
    switch (value->userType()) {
    case QMetaType::QString:
        ok = true;
        return value->toString();
    case QMetaType::Bool:
        ok = true;
        return value->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::LongLong:
        ok = true;
        return QString::number(value->toLongLong());
    case QMetaType::Double:
        ok = true;
        // Doubles are written with 15 significant digits, so 0.1 gives "0.1" and 1e20 gives
        // "1e+20".
        return QString::number(value->toDouble(), 'g', 15);
    // A string list can be read as a string only when it holds exactly one item. An empty list or
    // a list of two leaves `ok` false.
    case QMetaType::QStringList: {
        const QStringList list = value->toStringList();
        if (list.size() != 1)
            return QString();
        ok = true;
        return list.first();
    }
    default:
        return QString();
    }
}

// Text is false when it is empty, "0" or the word "false" as CGlobal::sameWord compares it. Any
// other text, such as "no", is true. A double is rounded first, so 0.4 is false and 0.5 is true.
bool CHIntent::getboolMember(QString key, bool& ok) const
{
    ok = false;
    const QVariant* value = pr_findMember(key);
    if (!value)
        return false;
    switch (value->userType()) {
    case QMetaType::Bool:
        ok = true;
        return value->toBool();
    case QMetaType::LongLong:
        ok = true;
        return value->toLongLong() != 0;
    case QMetaType::Double:
        ok = true;
        return roundHalfUp(value->toDouble()) != 0;
    case QMetaType::QString: {
        ok = true;
        const QString text = value->toString();
        return !(text.isEmpty() || text == QLatin1String("0") || CGlobal::sameWord(text, QLatin1String("false")));
    }
    default:
        return false;
    }
}

// A missing member or an unsupported type gives kUnreadInteger with `ok` false. Text that is not a
// base-10 integer, such as "12x", still sets `ok` but gives 0.
qlonglong CHIntent::getqlonglongMember(QString key, bool& ok) const
{
    ok = false;
    const QVariant* value = pr_findMember(key);
    if (!value)
        return kUnreadInteger;
    switch (value->userType()) {
    case QMetaType::LongLong:
        ok = true;
        return value->toLongLong();
    case QMetaType::Bool:
        ok = true;
        return value->toBool() ? 1 : 0;
    case QMetaType::Double:
        ok = true;
        return roundHalfUp(value->toDouble());
    case QMetaType::QString: {
        ok = true;
        bool number = false;
        const qlonglong result = value->toString().toLongLong(&number, 10);
        return number ? result : 0;
    }
    default:
        return kUnreadInteger;
    }
}

// Only the low 32 bits are kept: 4294967297 gives 1, and 2147483648 gives -2147483648.
int CHIntent::getintMember(QString key, bool& ok) const
{
    const qlonglong value = getqlonglongMember(key, ok);
    if (!ok)
        return kUnreadInteger;
    return static_cast<int>(static_cast<quint32>(static_cast<quint64>(value)));
}

// Text that does not parse, such as "abc", sets `ok` and gives 0.0. A missing member or an
// unsupported type gives kUnreadNumber.
double CHIntent::getdoubleMember(QString key, bool& ok) const
{
    ok = false;
    const QVariant* value = pr_findMember(key);
    if (!value)
        return kUnreadNumber;
    switch (value->userType()) {
    case QMetaType::Double:
        ok = true;
        return value->toDouble();
    case QMetaType::LongLong:
        ok = true;
        return static_cast<double>(value->toLongLong());
    case QMetaType::Bool:
        ok = true;
        return value->toBool() ? 1.0 : 0.0;
    case QMetaType::QString: {
        ok = true;
        bool number = false;
        const double result = value->toString().toDouble(&number);
        return number ? result : 0.0;
    }
    default:
        return kUnreadNumber;
    }
}

namespace {
// The value of a member of exactly one registered or fixed type, or `failure`.
template <class T>
T typedValue(const QVariant* value, int id, bool& ok, const T& failure)
{
    // The type must match exactly, with no conversion: a LongLong member read as an IntList fails.
    ok = false;
    if (!value || value->userType() != id)
        return failure;
    ok = true;
    return value->value<T>();
}

template <class T>
T itemAt(const QList<T>& list, long long index, bool& ok, const T& failure)
{
    // The `ok` left by the list getter is checked first, so a missing or mistyped list returns
    // `failure` before the index is looked at.
    if (!ok)
        return failure;
    // Index 3 of a three-item list is out of range and clears `ok`.
    if (index < 0 || index >= list.size()) {
        ok = false;
        return failure;
    }
    return list.at(static_cast<int>(index));
}
}  // namespace

QStringList CHIntent::getStringListMember(QString key, bool& ok) const
{
    return typedValue(pr_findMember(key), QMetaType::QStringList, ok, QStringList());
}

QSharedPointer<CHIntent> CHIntent::getHIntentMember(QString key, bool& ok) const
{
    return typedValue(pr_findMember(key), hsharedPtrId(), ok, QSharedPointer<CHIntent>());
}

QList<QSharedPointer<CHIntent> > CHIntent::getHIntentListMember(QString key, bool& ok) const
{
    return typedValue(pr_findMember(key), hintentListId(), ok, QList<QSharedPointer<CHIntent> >());
}

QList<long long> CHIntent::getIntListMember(QString key, bool& ok) const
{
    return typedValue(pr_findMember(key), intListId(), ok, QList<long long>());
}

QList<double> CHIntent::getDoubleListMember(QString key, bool& ok) const
{
    return typedValue(pr_findMember(key), doubleListId(), ok, QList<double>());
}

QList<bool> CHIntent::getBoolListMember(QString key, bool& ok) const
{
    return typedValue(pr_findMember(key), boolListId(), ok, QList<bool>());
}

long long CHIntent::gilAt(QString key, long long index, bool& ok) const
{
    // A missing list and an out-of-range index both give kUnreadListInteger, and only `ok` tells
    // them apart from a stored value.
    return itemAt(getIntListMember(key, ok), index, ok, kUnreadListInteger);
}

double CHIntent::gdlAt(QString key, long long index, bool& ok) const
{
    return itemAt(getDoubleListMember(key, ok), index, ok, kUnreadNumber);
}

bool CHIntent::gblAt(QString key, long long index, bool& ok) const
{
    return itemAt(getBoolListMember(key, ok), index, ok, false);
}

QString CHIntent::gslAt(QString key, long long index, bool& ok) const
{
    return itemAt(getStringListMember(key, ok), index, ok, QString());
}

QSharedPointer<CHIntent> CHIntent::ghlAt(QString key, long long index, bool& ok) const
{
    return itemAt(getHIntentListMember(key, ok), index, ok, QSharedPointer<CHIntent>());
}

// Returns -1 for a missing member or a non-list, so an empty list (0) can be told apart from no
// list.
long long CHIntent::lcount(QString key) const
{
    const QVariant* value = pr_findMember(key);
    if (!value)
        return -1;
    const int id = value->userType();
    if (id == QMetaType::QStringList)
        return value->toStringList().size();
    if (id == hintentListId())
        return value->value<QList<QSharedPointer<CHIntent> > >().size();
    if (id == intListId())
        return value->value<QList<long long> >().size();
    if (id == doubleListId())
        return value->value<QList<double> >().size();
    if (id == boolListId())
        return value->value<QList<bool> >().size();
    return -1;
}

namespace {
template <class L>
bool removeItem(QVariant* value, long long index)
{
    // The list is copied out, shortened and written back as a new QVariant of the same type.
    L list = value->value<L>();
    // Negative indexes never get here, because lremove rejects them first.
    if (index >= list.size())
        return false;
    list.removeAt(static_cast<int>(index));
    *value = QVariant::fromValue(list);
    return true;
}
}  // namespace

bool CHIntent::lremove(QString key, long long index)
{
    QVariant* value = pr_findMember(key);
    if (!value || index < 0)
        return false;
    const int id = value->userType();
    if (id == QMetaType::QStringList)
        return removeItem<QStringList>(value, index);
    if (id == hintentListId())
        return removeItem<QList<QSharedPointer<CHIntent> > >(value, index);
    if (id == intListId())
        return removeItem<QList<long long> >(value, index);
    if (id == doubleListId())
        return removeItem<QList<double> >(value, index);
    if (id == boolListId())
        return removeItem<QList<bool> >(value, index);
    return false;
}

// ---- typed setters ------------------------------------------------------------------------

bool CHIntent::pr_store(const QString& key, const QVariant& value)
{
    // The only place that fills m_members besides changeMemberToType. An empty key is refused, and
    // a new key is inserted.
    if (key.isEmpty())
        return false;
    QVariant* stored = pr_findMember(key);
    if (!stored) {
        m_members.insert(key, new QVariant(value));
        return true;
    }
    // An existing member keeps its type: storing a string over a bool returns false and leaves the
    // bool.
    if (stored->userType() != value.userType())
        return false;
    *stored = value;
    return true;
}

bool CHIntent::addModifyMember(QString key, QString value)
{
    return pr_store(key, QVariant(value));
}

bool CHIntent::addModifyMember(QString key, char const* value)
{
    // The C string is decoded through CGlobal::fromCString.
    return pr_store(key, QVariant(CGlobal::fromCString(value)));
}

bool CHIntent::addModifyMember(QString key, std::string value)
{
    // Up to the first NUL, as the C string it stands for.
    return pr_store(key, QVariant(CGlobal::fromCString(value.c_str())));
}

bool CHIntent::addModifyMember(QString key, bool value)
{
    return pr_store(key, QVariant(value));
}

bool CHIntent::addModifyMember(QString key, int value)
{
    // An int is widened to long long, so it follows the same Double rule as a long long.
    return addModifyMember(key, static_cast<long long>(value));
}

bool CHIntent::addModifyMember(QString key, long long value)
{
    const QVariant* stored = pr_findMember(key);
    // Onto an existing Double member, a long long is stored as a double: 3 becomes 3.0.
    if (stored && stored->userType() == QMetaType::Double)
        return addModifyMember(key, static_cast<double>(value));
    return pr_store(key, QVariant(static_cast<qlonglong>(value)));
}

bool CHIntent::addModifyMember(QString key, double value)
{
    const QVariant* stored = pr_findMember(key);
    // Onto an existing LongLong member, a double is truncated through truncateToLongLong: 2.9
    // gives 2, -2.9 gives -2 and NaN gives 0.
    if (stored && stored->userType() == QMetaType::LongLong)
        return addModifyMember(key, static_cast<long long>(truncateToLongLong(value)));
    return pr_store(key, QVariant(value));
}

bool CHIntent::addModifyMember(QString key, QStringList const& value)
{
    return pr_store(key, QVariant(value));
}

bool CHIntent::addModifyMember(QString key, QList<long long> const& value)
{
    return pr_store(key, QVariant::fromValue(value));
}

bool CHIntent::addModifyMember(QString key, QList<double> const& value)
{
    return pr_store(key, QVariant::fromValue(value));
}

bool CHIntent::addModifyMember(QString key, QList<bool> const& value)
{
    return pr_store(key, QVariant::fromValue(value));
}

// The trailing flag is ignored by both child overloads.
bool CHIntent::addModifyMember(QString key, QSharedPointer<CHIntent> child, bool unused)
{
    return addModifyMember(key, child.data(), unused);
}

// Stores a re-parented clone, so later changes to the caller's node do not reach the tree. A key
// already holding something other than a child node gives false.
bool CHIntent::addModifyMember(QString key, CHIntent const* child, bool)
{
    if (key.isEmpty() || !child)
        return false;
    const QVariant* stored = pr_findMember(key);
    if (stored && stored->userType() != hsharedPtrId())
        return false;
    return pr_store(key, QVariant::fromValue(pr_adopt(*child)));
}

// Null entries are dropped and every remaining child is cloned and re-parented.
bool CHIntent::addModifyMember(QString key, QList<QSharedPointer<CHIntent> > const& children, bool)
{
    if (key.isEmpty())
        return false;
    const QVariant* stored = pr_findMember(key);
    if (stored && stored->userType() != hintentListId())
        return false;
    QList<QSharedPointer<CHIntent> > copies;
    for (const QSharedPointer<CHIntent>& child : children) {
        if (child)
            copies.append(pr_adopt(*child));
    }
    return pr_store(key, QVariant::fromValue(copies));
}

// Unlike addModifyMember, this stores the caller's own node, without cloning, and points its
// m_parent at this node.
bool CHIntent::pr_takeChild(const QString& key, const QSharedPointer<CHIntent>& child)
{
    if (key.isEmpty() || !child)
        return false;
    const QVariant* stored = pr_findMember(key);
    if (stored && stored->userType() != hsharedPtrId())
        return false;
    child->m_parent = this;
    return pr_store(key, QVariant::fromValue(child));
}

// `children` is taken by value, so removing the null entries leaves the caller's list as it was.
bool CHIntent::pr_takeChildren(const QString& key, QList<QSharedPointer<CHIntent> > children)
{
    if (key.isEmpty())
        return false;
    const QVariant* stored = pr_findMember(key);
    if (stored && stored->userType() != hintentListId())
        return false;
    children.removeAll(QSharedPointer<CHIntent>());
    for (const QSharedPointer<CHIntent>& child : children)
        child->m_parent = this;
    return pr_store(key, QVariant::fromValue(children));
}

// ---- appends ------------------------------------------------------------------------------

namespace {
// Appends in place: the list held by the member grows by one item without being copied (it is
// copied only when a list handed out by a getter still shares it).
template <class T>
bool appendItem(QVariant* value, int id, const T& item)
{
    if (!value || value->userType() != id)
        return false;
    // The cast to the list type is only reached after the type check above.
    static_cast<QList<T>*>(value->data())->append(item);
    return true;
}
}  // namespace

// Needs an existing node-list member, because nothing creates a list here. The node itself is
// appended without a copy.
bool CHIntent::pr_appendTakenChild(const QString& key, const QSharedPointer<CHIntent>& child)
{
    QVariant* value = pr_findMember(key);
    if (!child || !value || value->userType() != hintentListId())
        return false;
    child->m_parent = this;
    return appendItem(value, hintentListId(), child);
}

bool CHIntent::append(QString key, QSharedPointer<CHIntent> child, bool unused)
{
    return append(key, child.data(), unused);
}

// Appends a re-parented clone, so the caller's node stays separate.
bool CHIntent::append(QString key, CHIntent const* child, bool)
{
    QVariant* value = pr_findMember(key);
    if (!child || !value || value->userType() != hintentListId())
        return false;
    return appendItem(value, hintentListId(), pr_adopt(*child));
}

// Same in-place growth as appendItem, on a string-list member.
bool CHIntent::append(QString key, QString value)
{
    QVariant* stored = pr_findMember(key);
    if (!stored || stored->userType() != QMetaType::QStringList)
        return false;
    static_cast<QStringList*>(stored->data())->append(value);
    return true;
}

bool CHIntent::append(QString key, long long value)
{
    return appendItem(pr_findMember(key), intListId(), value);
}

bool CHIntent::append(QString key, double value)
{
    return appendItem(pr_findMember(key), doubleListId(), value);
}

bool CHIntent::append(QString key, bool value)
{
    return appendItem(pr_findMember(key), boolListId(), value);
}

// ---- class registry -----------------------------------------------------------------------

void CHIntent::registerClass(QString className, QSharedPointer<CHIntent> prototype)
{
    // On the first call only, the registry is created, the value types are registered and the
    // locale and C-string codecs are set to UTF-8. This happens even when the prototype is then
    // refused.
    if (!mp_registeredClasses) {
        mp_registeredClasses = new QHash<QString, QSharedPointer<CHIntent> >();
        pr_registerValueTypes();
        if (QTextCodec* utf8 = QTextCodec::codecForName("UTF-8"))
            QTextCodec::setCodecForLocale(utf8);
        CGlobal::setCStringCodecUtf8();
    }
    // A null prototype could never make a node; it is not registered.
    if (!prototype || mp_registeredClasses->contains(className))
        return;
    mp_registeredClasses->insert(className, prototype);
}

bool CHIntent::isClassRegistered(QString className)
{
    // False before any registerClass call.
    return mp_registeredClasses && mp_registeredClasses->contains(className);
}

QSharedPointer<CHIntent> CHIntent::getRegisteredClass(QString className)
{
    if (!mp_registeredClasses)
        return QSharedPointer<CHIntent>();
    // A name that is not registered gives a null pointer.
    return mp_registeredClasses->value(className);
}

void CHIntent::dumpRegisteredClasses()
{
    if (!mp_registeredClasses)
        return;
    for (auto it = mp_registeredClasses->constBegin(); it != mp_registeredClasses->constEnd(); ++it) {
        // Each line shows the registered name and the name the prototype node carries.
        const QString line = QStringLiteral("\"%1\" = \"%2\" ").arg(it.key(), it.value()->getName());
        qDebug().noquote().nospace() << line;
    }
}

// ---- member copies and paths --------------------------------------------------------------

bool CHIntent::pr_membersCopy(const CHIntent& source, CHIntent& target, const QStringList& excluded)
{
    // Copies every member except bookkeeping keys, keys that contain "__attr" and keys in
    // `excluded`. The return value is true once any key gets past those filters, whatever the
    // target then does with it.
    bool taken = false;
    const QStringList keys = source.getMemberList();
    for (const QString& key : keys) {
        const int id = source.type(key);
        if (pr_isBookkeepingKey(key) || key.contains(QLatin1String("__attr")) || excluded.contains(key))
            continue;
        taken = true;
        bool ok = false;
        switch (id) {
        case QMetaType::Bool:
            target.amm(key, source.gb(key, ok));
            break;
        case QMetaType::LongLong:
            // The whole 64-bit value: a copy must not lose the upper half.
            target.amm(key, static_cast<long long>(source.gll(key, ok)));
            break;
        case QMetaType::Double:
            target.amm(key, source.gd(key, ok));
            break;
        case QMetaType::QString:
            target.amm(key, source.gs(key, ok));
            break;
        case QMetaType::QStringList:
            target.amm(key, source.gsl(key, ok));
            break;
        // List and child-node ids are not compile-time constants, so they are matched here. Any
        // other type is skipped, yet `taken` is already true.
        default:
            if (id == intListId())
                target.amm(key, source.gil(key, ok));
            else if (id == doubleListId())
                target.amm(key, source.gdl(key, ok));
            else if (id == boolListId())
                target.amm(key, source.gbl(key, ok));
            else if (id == hintentListId())
                target.amm(key, source.ghl(key, ok));
            else if (id == hsharedPtrId())
                target.amm(key, source.gh(key, ok));
            break;
        }
    }
    return taken;
}

// Copies from `source`, while the overload below copies from this node. A null pointer on either
// side gives false.
bool CHIntent::membersCopy(QSharedPointer<CHIntent> source, QSharedPointer<CHIntent> target, QStringList excluded)
{
    if (!source || !target)
        return false;
    return pr_membersCopy(*source, *target, excluded);
}

bool CHIntent::membersCopy(QSharedPointer<CHIntent> target, QStringList excluded)
{
    if (!target)
        return false;
    return pr_membersCopy(*this, *target, excluded);
}

// Walks one child per name in the path. Each name is looked up on the node found for the previous
// name, and a null at any step ends the walk and is returned. An empty path gives null.
QSharedPointer<CHIntent> CHIntent::getTreePathHIntent(QStringList path) const
{
    if (path.isEmpty())
        return QSharedPointer<CHIntent>();
    bool ok = false;
    QSharedPointer<CHIntent> node = gh(path.first(), ok);
    for (int i = 1; node && i < path.size(); ++i)
        node = node->gh(path.at(i), ok);
    return node;
}
