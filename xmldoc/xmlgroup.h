#pragma once

#include "base/datakinds.h"

#include <QDomElement>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

// A group of header values stored in one element named Name below a parent element. The groups keep
// their values across documents: only LoadFromNode and the set operations change them.
// GUI thread only, like the documents that hold them.
class TXMLGroup
{
public:
    explicit TXMLGroup(const QString &name);
    virtual ~TXMLGroup();
    TXMLGroup(const TXMLGroup &) = delete;
    TXMLGroup &operator=(const TXMLGroup &) = delete;

    QString Name;
    bool AsAttributes = false; // values as attributes of the group's element instead of child elements

    virtual void SaveToNode(const QDomElement &parent) = 0;
    virtual void LoadFromNode(const QDomElement &parent) = 0;

    // The group's element below parent (FindXMLNode with Name), made when create is true.
    QDomElement FindGroupNode(const QDomElement &parent, bool create) const;
};

// Owns its groups: removing one, or destroying the list, destroys the group.
using TXMLGroupList = std::vector<std::unique_ptr<TXMLGroup>>;

// "ApplicationInfo": the application that wrote the document.
class TXMLAppInfo : public TXMLGroup
{
public:
    TXMLAppInfo();

    QString Title;
    QString Version;

    // An empty title stands for the application's name, an empty version for "R" and the build date.
    void SetInfo(const QString &title, const QString &version);
    void Assign(const TXMLAppInfo &other);

    void SaveToNode(const QDomElement &parent) override; // nothing when Title is empty
    void LoadFromNode(const QDomElement &parent) override;
};

// "CreateInfo" or "SaveInfo": when, by whom and with which application a document was made or saved.
class TXMLSaveInfo : public TXMLGroup
{
public:
    explicit TXMLSaveInfo(const QString &name);

    TDateTime SaveDate = 0; // 0: no date
    QString Author;
    QString Company;
    TXMLAppInfo AppInfo;

    // A date of 0 stands for now.
    void SetInfo(const QString &author, const QString &company, TDateTime date);
    void Assign(const TXMLSaveInfo &other);

    void SaveToNode(const QDomElement &parent) override; // nothing when SaveDate is 0
    void LoadFromNode(const QDomElement &parent) override;
};

// "DocumentProperties": the document's type and version, description, comment, and the records of
// its creation and its last save.
class TXMLDocProps : public TXMLGroup
{
public:
    TXMLDocProps();

    TXMLSaveInfo CreateInfo;
    TXMLSaveInfo SaveInfo;
    QString Title;        // document type name
    quint16 Version = 0;  // major number in the high byte, minor in the low byte
    QString Description;
    QString Comment;
    bool Found = false;   // whether the element was present at the last LoadFromNode

    void SetDocType(const QString &title, quint16 version);
    // Title equal ignoring case, Version equal exactly.
    bool IsDocType(const QString &title, quint16 version) const;
    // Keeps a creation record that has a date; otherwise the last-save record becomes the creation record.
    void FillCreateInfo();

    void SaveToNode(const QDomElement &parent) override; // nothing when Title is empty
    void LoadFromNode(const QDomElement &parent) override;
};
