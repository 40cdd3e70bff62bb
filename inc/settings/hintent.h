#ifndef ORVZELT_HINTENT_H
#define ORVZELT_HINTENT_H

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <json/forwards.h>

#include "retcode.h"

#include <string>
#include <type_traits>

class QXmlStreamReader;
class QXmlStreamWriter;

// The settings tree: a named node holding a table of typed members, each one value under a text
// key. A value is a boolean, a 64-bit integer, a double, a text, a text list, one child node, a
// list of child nodes, or a list of integers, doubles or booleans. Every setting, request, command
// parameter and result of the agent travels as such a tree; it is written to and read from JSON
// (controller bodies), plain XML (update-engine reports) and typed XML.
//
// Getters take the key and an `ok` flag. On failure they clear the flag and return a fixed value
// that callers use as it comes: -3276890 (gi, gll), -65335.0 (gd), empty text (gs), false (gb),
// null (gh), empty lists. Setters and appends return false when they refuse, and then change
// nothing. Children are stored as deep copies (made by the child's own clone(), so a stored
// namespace view keeps its class) parented to the receiving node, but the getters hand out the
// stored nodes themselves: changing a node obtained from gh changes the tree.
class CHIntent
{
public:
    // The kinds of member value. The first five are the fixed type ids that type() reports; the
    // ids of the other five are handed out at start-up and kept in the statics below.
    enum ValueType {
        Bool = QMetaType::Bool,
        LongLong = QMetaType::LongLong,
        Double = QMetaType::Double,
        String = QMetaType::QString,
        StringList = QMetaType::QStringList,
        HSharedPtr = -1,
        HIntentList = -2,
        IntList = -3,
        DoubleList = -4,
        BoolList = -5
    };

    // The fixed values the getters return for a member they cannot read.
    static constexpr int kUnreadInteger = -3276890;          // gi, gll
    static constexpr long long kUnreadListInteger = -32768;  // gilAt
    static constexpr double kUnreadNumber = -65335.0;        // gd, gdlAt

    // Type ids of the registered value types "HSharedPtr", "HIntentList", "IntList",
    // "DoubleList" and "BoolList", as type() reports them.
    static int m_hsharedptr_id;
    static int m_hintentlist_id;
    static int m_intlist_id;
    static int m_doublelist_id;
    static int m_boollist_id;

    // ---- construction, copy and identity ---------------------------------------------------
    CHIntent();
    explicit CHIntent(QString name);
    CHIntent(const CHIntent& other);
    virtual ~CHIntent();
    // Clears this node, then takes over the other node's name, parent pointer and a deep copy
    // of its members. Derived classes bring it in with `using CHIntent::operator=;`.
    virtual CHIntent& operator=(const CHIntent& other);
    // A new node of this node's class: a deep copy / an empty one. The caller owns it.
    virtual CHIntent* clone() const;
    virtual CHIntent* instance() const;
    virtual void readLock() {}
    virtual void writeLock() {}
    virtual void unlock() {}
    virtual bool tryWritelock() { return true; }
    virtual bool tryReadlock() { return true; }

    // Deep copy of the other node's name, parent pointer and members into this one; a key this
    // node already holds takes the copied value.
    void copyHIntent(const CHIntent& other);
    // Name becomes empty text, parent null, every member removed.
    void clearHIntent();
    QString getName() const { return m_name; }
    void setName(QString name) { m_name = name; }
    CHIntent* getParent() const { return m_parent; }
    void setParent(CHIntent* parent) { m_parent = parent; }

    // A new node for a class name: an instance of the class registered under that name (named
    // after it), else a plain node of that name when `plainAllowed`, else null. Caller owns it.
    static CHIntent* factory(QString className, bool plainAllowed);

    // ---- structure -------------------------------------------------------------------------
    QStringList getMemberList() const;
    bool hasMember(QString key) const;
    // The member's type id; 0 for an absent member or an empty key.
    int type(QString key) const;
    bool removeMember(QString key);
    // Turns a single value (bool, integer, double, text, one child) into a one-item list of the
    // matching kind; a child becomes a list holding a fresh copy of it.
    bool changeBasicToList(QString key);
    // Converts a bool, integer, double or text member to type id 1, 4, 6 or 10 with the getters'
    // rules; true without change when the member already has that type.
    bool changeMemberToType(QString key, int typeId);

    // ---- typed getters ---------------------------------------------------------------------
    QString getStringMember(QString key, bool& ok) const;
    QString gs(QString key, bool& ok) const { return getStringMember(key, ok); }
    bool getboolMember(QString key, bool& ok) const;
    bool gb(QString key, bool& ok) const { return getboolMember(key, ok); }
    qlonglong getqlonglongMember(QString key, bool& ok) const;
    qlonglong gll(QString key, bool& ok) const { return getqlonglongMember(key, ok); }
    int getintMember(QString key, bool& ok) const;
    int gi(QString key, bool& ok) const { return getintMember(key, ok); }
    double getdoubleMember(QString key, bool& ok) const;
    double gd(QString key, bool& ok) const { return getdoubleMember(key, ok); }
    QStringList getStringListMember(QString key, bool& ok) const;
    QStringList gsl(QString key, bool& ok) const { return getStringListMember(key, ok); }
    QSharedPointer<CHIntent> getHIntentMember(QString key, bool& ok) const;
    QSharedPointer<CHIntent> gh(QString key, bool& ok) const { return getHIntentMember(key, ok); }
    QSharedPointer<CHIntent> ghsw(QString key, bool& ok) const { return getHIntentMember(key, ok); }
    QSharedPointer<CHIntent> ghsr(QString key, bool& ok) const { return getHIntentMember(key, ok); }
    QList<QSharedPointer<CHIntent> > getHIntentListMember(QString key, bool& ok) const;
    QList<QSharedPointer<CHIntent> > ghl(QString key, bool& ok) const { return getHIntentListMember(key, ok); }
    QList<long long> getIntListMember(QString key, bool& ok) const;
    QList<long long> gil(QString key, bool& ok) const { return getIntListMember(key, ok); }
    QList<double> getDoubleListMember(QString key, bool& ok) const;
    QList<double> gdl(QString key, bool& ok) const { return getDoubleListMember(key, ok); }
    QList<bool> getBoolListMember(QString key, bool& ok) const;
    QList<bool> gbl(QString key, bool& ok) const { return getBoolListMember(key, ok); }

    // One item of a list member (failure values -32768, -65335.0, false, "", null).
    long long gilAt(QString key, long long index, bool& ok) const;
    double gdlAt(QString key, long long index, bool& ok) const;
    bool gblAt(QString key, long long index, bool& ok) const;
    QString gslAt(QString key, long long index, bool& ok) const;
    QSharedPointer<CHIntent> ghlAt(QString key, long long index, bool& ok) const;
    QSharedPointer<CHIntent> ghlAtsw(QString key, long long index, bool& ok) const { return ghlAt(key, index, ok); }
    QSharedPointer<CHIntent> ghlAtsr(QString key, long long index, bool& ok) const { return ghlAt(key, index, ok); }
    // Item count of a list member; -1 when absent or not a list.
    long long lcount(QString key) const;
    bool lremove(QString key, long long index);

    // ---- typed setters ---------------------------------------------------------------------
    // An absent key creates the member; a member of the same type takes the value; a number
    // meeting the other numeric type is converted into the member's type; anything else and an
    // empty key are refused. The bool of the child setters is not read.
    bool addModifyMember(QString key, QString value);
    bool addModifyMember(QString key, char const* value);
    bool addModifyMember(QString key, std::string value);
    bool addModifyMember(QString key, bool value);
    bool addModifyMember(QString key, int value);
    bool addModifyMember(QString key, long long value);
    bool addModifyMember(QString key, double value);
    bool addModifyMember(QString key, QStringList const& value);
    bool addModifyMember(QString key, QList<long long> const& value);
    bool addModifyMember(QString key, QList<double> const& value);
    bool addModifyMember(QString key, QList<bool> const& value);
    bool addModifyMember(QString key, QSharedPointer<CHIntent> child, bool unused = false);
    bool addModifyMember(QString key, CHIntent const* child, bool unused = false);
    bool addModifyMember(QString key, QList<QSharedPointer<CHIntent> > const& children, bool unused = false);
    // A shared pointer of a derived node type (a namespace view) converts both to
    // QSharedPointer<CHIntent> and to bool; this takes it as the child it is.
    template <class T, class = std::enable_if_t<std::is_base_of<CHIntent, T>::value && !std::is_same<CHIntent, T>::value> >
    bool addModifyMember(QString key, QSharedPointer<T> child, bool unused = false)
    {
        return addModifyMember(key, QSharedPointer<CHIntent>(child), unused);
    }

    bool amm(QString key, QString value) { return addModifyMember(key, value); }
    bool amm(QString key, char const* value) { return addModifyMember(key, value); }
    bool amm(QString key, std::string value) { return addModifyMember(key, value); }
    bool amm(QString key, bool value) { return addModifyMember(key, value); }
    bool amm(QString key, int value) { return addModifyMember(key, value); }
    bool amm(QString key, long long value) { return addModifyMember(key, value); }
    bool amm(QString key, double value) { return addModifyMember(key, value); }
    bool amm(QString key, QStringList const& value) { return addModifyMember(key, value); }
    bool amm(QString key, QList<long long> const& value) { return addModifyMember(key, value); }
    bool amm(QString key, QList<double> const& value) { return addModifyMember(key, value); }
    bool amm(QString key, QList<bool> const& value) { return addModifyMember(key, value); }
    bool amm(QString key, QSharedPointer<CHIntent> child, bool unused = false) { return addModifyMember(key, child, unused); }
    bool amm(QString key, CHIntent const* child, bool unused = false) { return addModifyMember(key, child, unused); }
    bool amm(QString key, QList<QSharedPointer<CHIntent> > const& children, bool unused = false)
    {
        return addModifyMember(key, children, unused);
    }
    template <class T, class = std::enable_if_t<std::is_base_of<CHIntent, T>::value && !std::is_same<CHIntent, T>::value> >
    bool amm(QString key, QSharedPointer<T> child, bool unused = false)
    {
        return addModifyMember(key, QSharedPointer<CHIntent>(child), unused);
    }

    // ---- appends: one item at the end of an existing list member; never create a member ----
    bool append(QString key, QSharedPointer<CHIntent> child, bool unused = false);
    bool append(QString key, CHIntent const* child, bool unused = false);
    bool append(QString key, QString value);
    bool append(QString key, long long value);
    bool append(QString key, double value);
    bool append(QString key, bool value);
    template <class T, class = std::enable_if_t<std::is_base_of<CHIntent, T>::value && !std::is_same<CHIntent, T>::value> >
    bool append(QString key, QSharedPointer<T> child, bool unused = false)
    {
        return append(key, QSharedPointer<CHIntent>(child), unused);
    }
    // A string literal would otherwise silently pick the bool overload.
    bool append(QString key, char const* value) = delete;

    // ---- class registry, member copies and paths -------------------------------------------
    static void registerClass(QString className, QSharedPointer<CHIntent> prototype);
    static bool isClassRegistered(QString className);
    static QSharedPointer<CHIntent> getRegisteredClass(QString className);
    static void dumpRegisteredClasses();
    // Copies every member of `source` into `target` but the bookkeeping keys, keys containing
    // "__attr" and the excluded keys; true when any key was taken.
    static bool membersCopy(QSharedPointer<CHIntent> source, QSharedPointer<CHIntent> target, QStringList excluded);
    bool membersCopy(QSharedPointer<CHIntent> target, QStringList excluded);
    // The child reached by following child members named by the path (the stored node itself).
    QSharedPointer<CHIntent> getTreePathHIntent(QStringList path) const;

    // ---- changes since an earlier copy ------------------------------------------------------
    // For a tree that others write too, between this process's read and its write. Puts into
    // `fresh` the top-level members whose value differs between `atStart` and `working`, compared
    // as JSON values (the order of members inside them ignored; a String member as its text, so
    // "null" stays a text): a member changed or added in `working` takes that value, whatever its
    // type in `fresh`; a member `working` no longer holds goes. Every other member of `fresh` stays
    // as it is, so a change another writer made since `atStart` was taken survives. Bookkeeping
    // members and keys containing "__attr" are never put.
    static void putChangedMembers(const CHIntent& atStart, const CHIntent& working, CHIntent& fresh);
    // The top-level members whose value differs between `atStart` and `working`, compared as
    // putChangedMembers compares them (a member one of them lacks counts as changed).
    static QStringList changedMembers(const CHIntent& atStart, const CHIntent& working);
    // "Re-read, put only my changes, write" as one step: `reread(fresh)` fills a new tree of the
    // working copy's class with the stored one as it is now, putChangedMembers puts the changes
    // in, `write(fresh)` stores it. Answers the failed read's code (nothing is written), else the
    // write's.
    template <class Tree, class ReRead, class Write>
    static RetCode writeChangedMembers(const Tree& atStart, const Tree& working, ReRead reread, Write write)
    {
        Tree fresh;
        const RetCode read = reread(fresh);
        if (read != OK)
            return read;
        putChangedMembers(atStart, working, fresh);
        return write(fresh);
    }

    // ---- JSON form -------------------------------------------------------------------------
    // The node as one JSON object. Integers are written whole, doubles with the shortest text
    // that reads back to the same value, every character below U+0020 escaped (a NUL as
    // \u0000, so the text never holds one), a String member "null" (any case) as null.
    QString toJsonFromHIntent() const;
    QString generateJson() const;
    static QString removeJSONSpecialCharacters(QString text);
    // The tree of a JSON text, or null (empty text, parse error, root not an object with
    // members). Integers that fit 64 bits become LongLong members, other numbers Double. An
    // array of numbers becomes an IntList (integers only) or a DoubleList; an array that mixes
    // numbers with other elements, or holds arrays, cannot be held by the tree and its member
    // is left out. Never throws.
    static QSharedPointer<CHIntent> toHIntentFromJson(QString text);
    static QSharedPointer<CHIntent> toHIntentFromJsonObject(const Json::Value& value, QString name);
    // Whether two JSON texts hold the same value, the order of object members ignored. A text
    // that cannot be read equals nothing.
    static bool sameJsonContent(const QString& a, const QString& b);

    // ---- plain XML form --------------------------------------------------------------------
    static QSharedPointer<CHIntent> toHIntentFromNormalXMLFile(QString path);
    static QSharedPointer<CHIntent> toHIntentFromNormalXML(QString text);
    static QSharedPointer<CHIntent> readXML(QXmlStreamReader& reader, bool normal);
    static QSharedPointer<CHIntent> readNextNode(QXmlStreamReader& reader, QString name, QSharedPointer<CHIntent> parent,
                                                 bool& error, int depth = 0);
    QString toXml(bool normal) const;
    void generateNormalXML(QXmlStreamWriter& writer, QString name) const;
    void writeAttributes(QXmlStreamWriter& writer) const;
    static QSharedPointer<CHIntent> iToHIntentFromNormalXML(QString text);
    static QSharedPointer<CHIntent> iReadNextNode(QXmlStreamReader& reader, QString name, QSharedPointer<CHIntent> parent,
                                                  bool& error, int depth = 0);

    // ---- typed XML form --------------------------------------------------------------------
    void generateHIntentXML(QXmlStreamWriter& writer) const;
    static QSharedPointer<CHIntent> toHIntent(QString text);
    static QSharedPointer<CHIntent> readHIntentNextNode(QXmlStreamReader& reader, QString name, bool& error, int depth = 0);
    static void populateMembers(QXmlStreamReader& reader, QString type, QString elementName, QString key,
                                QSharedPointer<CHIntent> node, bool& error, int depth = 0);

    // Element nesting accepted by the XML readers; a deeper document is refused.
    static const int kMaxXmlDepth = 256;

private:
    QVariant* pr_findMember(const QString& key) const;
    // "h_id", "attachable_id", "attachable_type", "created_at", "update_at": never written to
    // JSON or plain XML and never copied by membersCopy.
    static bool pr_isBookkeepingKey(const QString& key);
    bool pr_store(const QString& key, const QVariant& value);
    QSharedPointer<CHIntent> pr_adopt(const CHIntent& child);
    // The readers' way of storing a node they have just built and nobody else holds: the node
    // itself becomes the child (parented to this node), without the deep copy the public
    // setters make, so that reading stays linear in the size of the text. The refusals are
    // those of the child setters and of append.
    bool pr_takeChild(const QString& key, const QSharedPointer<CHIntent>& child);
    bool pr_takeChildren(const QString& key, QList<QSharedPointer<CHIntent> > children);
    bool pr_appendTakenChild(const QString& key, const QSharedPointer<CHIntent>& child);
    void pr_writeJson(QString& out) const;
    QHash<QString, QVariant*> pr_copiedMembers(const CHIntent& source);
    static void pr_registerValueTypes();
    static bool pr_membersCopy(const CHIntent& source, CHIntent& target, const QStringList& excluded);
    static bool pr_sameMember(const CHIntent& a, const CHIntent& b, const QString& key);
    static void pr_mergeIntoParent(CHIntent& parent, const QString& name, const QSharedPointer<CHIntent>& node,
                                   const QString& text, bool typed);
    static bool pr_enterXmlLevel(QXmlStreamReader& reader, bool& error, int depth);
    static bool pr_namesAreXml(QXmlStreamReader& reader, bool& error);
    static bool pr_readToRoot(QXmlStreamReader& reader, QString& name, bool& error);
    // How one of the two plain XML readers builds its nodes (readNextNode, iReadNextNode).
    struct XmlNodePolicy;
    // The element at the reader, and everything in it, read the way the policy says.
    static QSharedPointer<CHIntent> pr_readXmlNode(QXmlStreamReader& reader, const QString& elementName,
                                                   const QSharedPointer<CHIntent>& parent, bool& error, int depth,
                                                   const XmlNodePolicy& policy);

    QHash<QString, QVariant*> m_members;
    CHIntent* m_parent = nullptr;
    QString m_name;

    static QHash<QString, QSharedPointer<CHIntent> >* mp_registeredClasses;
};

Q_DECLARE_METATYPE(QSharedPointer<CHIntent>)

#endif
