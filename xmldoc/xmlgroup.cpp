/*
 * Each group reads and writes its values in an element of its own below a parent, found or made
 * through FindXMLNode. TXMLDocProps nests CreateInfo and SaveInfo inside its element, and each of
 * those nests its TXMLAppInfo, so a single SaveToNode or LoadFromNode on the properties walks the
 * whole header tree. Assign copies go through SetInfo, so the copied values get the same defaults
 * for empty text and a zero date.
 */
#include "xmldoc/xmlgroup.h"

#include "base/texts.h"
#include "xmldoc/xmlvalues.h"

#include <QCoreApplication>

TXMLGroup::TXMLGroup(const QString &name)
    : Name(name)
{
}

TXMLGroup::~TXMLGroup() = default;

QDomElement TXMLGroup::FindGroupNode(const QDomElement &parent, bool create) const
{
    return FindXMLNode(parent, Name, create);
}

TXMLAppInfo::TXMLAppInfo()
    : TXMLGroup(QStringLiteral("ApplicationInfo"))
{
}

void TXMLAppInfo::SetInfo(const QString &title, const QString &version)
{
    Title = title.isEmpty() ? QCoreApplication::applicationName() : title;
    Version = version.isEmpty() ? QStringLiteral("R") + BuildDateText() : version;
}

void TXMLAppInfo::Assign(const TXMLAppInfo &other)
{
    // Because the copy passes through SetInfo, an empty Title or Version in other becomes the
    // application name or "R" plus the build date here, not an empty value.
    SetInfo(other.Title, other.Version);
}

void TXMLAppInfo::SaveToNode(const QDomElement &parent)
{
    // The element is only made when Title is set; with an empty Title, values are still written
    // into an element that already exists.
    const QDomElement element = FindGroupNode(parent, !Title.isEmpty());
    if (element.isNull())
        return;
    WriteXMLText(element, QStringLiteral("Title"), Title, AsAttributes);
    WriteXMLText(element, QStringLiteral("Version"), Version, AsAttributes);
}

void TXMLAppInfo::LoadFromNode(const QDomElement &parent)
{
    const QDomElement element = FindGroupNode(parent, false);
    // There is no early return when the element is missing, so both fields are reassigned on every
    // load rather than kept from an earlier document.
    Title = ReadXMLText(element, QStringLiteral("Title"), QString());
    Version = ReadXMLText(element, QStringLiteral("Version"), QString());
}

TXMLSaveInfo::TXMLSaveInfo(const QString &name)
    : TXMLGroup(name)
{
}

void TXMLSaveInfo::SetInfo(const QString &author, const QString &company, TDateTime date)
{
    // The comparison is exact, so only the value 0 means "now"; any other date, however small, is
    // kept.
    SaveDate = date == 0 ? nowTDateTime() : date;
    Author = author;
    Company = company;
}

void TXMLSaveInfo::Assign(const TXMLSaveInfo &other)
{
    SetInfo(other.Author, other.Company, other.SaveDate);
    // The nested application record is copied too, with the same defaults as TXMLAppInfo::SetInfo.
    AppInfo.Assign(other.AppInfo);
}

void TXMLSaveInfo::SaveToNode(const QDomElement &parent)
{
    // A record without a date makes no element, but one already present still has its values
    // written, including the nested application info.
    const QDomElement element = FindGroupNode(parent, SaveDate != 0);
    if (element.isNull())
        return;
    WriteXMLDateTime(element, QStringLiteral("SaveDate"), SaveDate, AsAttributes);
    WriteXMLText(element, QStringLiteral("Author"), Author, AsAttributes);
    WriteXMLText(element, QStringLiteral("Company"), Company, AsAttributes);
    AppInfo.SaveToNode(element);
}

void TXMLSaveInfo::LoadFromNode(const QDomElement &parent)
{
    const QDomElement element = FindGroupNode(parent, false);
    SaveDate = ReadXMLDateTime(element, QStringLiteral("SaveDate"));
    Author = ReadXMLText(element, QStringLiteral("Author"), QString());
    Company = ReadXMLText(element, QStringLiteral("Company"), QString());
    AppInfo.LoadFromNode(element);
}

TXMLDocProps::TXMLDocProps()
    : TXMLGroup(QStringLiteral("DocumentProperties"))
    , CreateInfo(QStringLiteral("CreateInfo"))
    , SaveInfo(QStringLiteral("SaveInfo"))
{
}

void TXMLDocProps::SetDocType(const QString &title, quint16 version)
{
    Title = title;
    Version = version;
}

bool TXMLDocProps::IsDocType(const QString &title, quint16 version) const
{
    return Title.compare(title, Qt::CaseInsensitive) == 0 && Version == version;
}

void TXMLDocProps::FillCreateInfo()
{
    // When SaveInfo has no date either, Assign turns its 0 into the current time, so the creation
    // record always gets a date here.
    if (CreateInfo.SaveDate == 0)
        CreateInfo.Assign(SaveInfo);
}

void TXMLDocProps::SaveToNode(const QDomElement &parent)
{
    const QDomElement element = FindGroupNode(parent, !Title.isEmpty());
    WriteXMLText(element, QStringLiteral("Title"), Title, AsAttributes);
    WriteXMLVersion(element, QStringLiteral("Version"), Version, AsAttributes);
    WriteXMLText(element, QStringLiteral("Description"), Description, AsAttributes);
    WriteXMLText(element, QStringLiteral("Comment"), Comment, AsAttributes);
    // Both records are nested inside the DocumentProperties element, creation first, each in its
    // own child named by its Name.
    CreateInfo.SaveToNode(element);
    SaveInfo.SaveToNode(element);
}

void TXMLDocProps::LoadFromNode(const QDomElement &parent)
{
    const QDomElement element = FindGroupNode(parent, false);
    // Taken before the reads, so DocTypeErrorText can tell a file with no header from one naming
    // another document type.
    Found = !element.isNull();
    Title = ReadXMLText(element, QStringLiteral("Title"), QString());
    Version = ReadXMLVersion(element, QStringLiteral("Version"), 0);
    Description = ReadXMLText(element, QStringLiteral("Description"), QString());
    Comment = ReadXMLText(element, QStringLiteral("Comment"), QString());
    CreateInfo.LoadFromNode(element);
    SaveInfo.LoadFromNode(element);
}
