/*
 * Checks the XML value helpers: the slash-separated path walk of FindXMLNode, with and without
 * creating elements; the writers that store text, booleans, integers, date-times and versions as a
 * named child element or attribute; and the readers that turn such text back or fall back to a
 * caller's default. Each data-driven slot pairs a _data table with a body that builds a small
 * document through parse or holderOf, runs one helper and compares the result. pathOf and
 * elementCount describe a document's shape, so a path walk is checked both for the element it
 * returns and for how many elements it added. One test saves through writeXMLDocument and parses
 * again with parseXMLDocument, to show that written text survives the file format.
 */
#include "xmldoc/xmlengine.h"
#include "xmldoc/xmlvalues.h"
#include "support/localdatetime.h"

#include <QBuffer>
#include <QtTest>

namespace {
// Ends the whole run through qFatal instead of returning an empty document, so a mistyped fixture
// fails loudly with the parser's message and is not taken for a helper's failure.
QDomDocument parse(const char *xml)
{
    QDomDocument document;
    QString error;
    if (!parseXMLDocument(QByteArray(xml), document, &error))
        qFatal("fixture does not parse: %s", qPrintable(error));
    return document;
}

// "R/a[1]/b[0]": each element's name with its position among the siblings of that name.
QString pathOf(const QDomElement &element)
{
    // FindXMLNode gives a null element when nothing matches, and it prints as none so the tables
    // can expect it as a plain string.
    if (element.isNull())
        return QStringLiteral("none");
    QStringList parts;
    // Climbs through parentNode until toElement yields null, which happens at the QDomDocument,
    // and prepends each step so the document element ends up first.
    for (QDomElement e = element; !e.isNull(); e = e.parentNode().toElement()) {
        int index = 0;
        // Counts only earlier siblings with the same tag. In the findXMLNode fixture the second a
        // gets index 1, and other tags between two a elements would not change that.
        for (QDomElement s = e.previousSiblingElement(e.tagName()); !s.isNull(); s = s.previousSiblingElement(e.tagName()))
            ++index;
        // The document element is written without an index, so a walk that stops at the start
        // element prints as plain R.
        parts.prepend(e.parentNode().isDocument() ? e.tagName() : QStringLiteral("%1[%2]").arg(e.tagName()).arg(index));
    }
    return parts.join(u'/');
}

// Counts the element itself and every element below it, recursively, and skips text nodes. The
// findXMLNode fixture gives 5: R, both a elements, b and c.
int elementCount(const QDomElement &element)
{
    int count = 1;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        count += elementCount(child);
    return count;
}

// The document element holding one child "v" with text, for the readers.
QDomElement holderOf(QDomDocument &document, const QString &text)
{
    // Overwrites the caller's document, which is taken by reference so that the caller holds the
    // document for as long as the returned element is used.
    document = parse("<R/>");
    QDomElement root = document.documentElement();
    QDomElement v = document.createElement(QStringLiteral("v"));
    // The text goes in as a text node and is never parsed, so markup characters in the reader
    // tables reach the readers unchanged.
    v.appendChild(document.createTextNode(text));
    root.appendChild(v);
    return root;
}

QString writtenText(const QDomElement &holder)
{
    const QDomElement v = holder.firstChildElement(QStringLiteral("v"));
    // A missing child prints as (nothing). The writer tables use this to say that a value wrote no
    // element at all.
    return v.isNull() ? QStringLiteral("(nothing)") : v.text();
}
} // namespace

class TestXmlValues : public QObject
{
    Q_OBJECT

private slots:
    void findXMLNode_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("found");
        QTest::addColumn<int>("elementsAdded");
        QTest::newRow("one segment finds the first child of that name") << "a" << false << "R/a[0]" << 0;
        QTest::newRow("segments walk down") << "a/b" << false << "R/a[0]/b[0]" << 0;
        QTest::newRow("trailing slash is the same path") << "a/b/" << false << "R/a[0]/b[0]" << 0;
        // The fixture's second a holds a c, but the walk only enters the first a of each name, so
        // a/c finds nothing there.
        QTest::newRow("only the first child of a name is searched") << "a/c" << false << "none" << 0;
        QTest::newRow("missing segment without create") << "a/x/y" << false << "none" << 0;
        QTest::newRow("names compare exactly") << "A" << false << "none" << 0;
        // An empty first segment stops the walk at once and returns the start element R, not a
        // null element. The double-slash row stops at a[0] for the same reason.
        QTest::newRow("leading slash ends the walk at the start") << "/a" << false << "R" << 0;
        QTest::newRow("double slash ends the walk") << "a//b" << false << "R/a[0]" << 0;
        // An empty path gives a null element even with create set, and adds nothing.
        QTest::newRow("empty path") << "" << true << "none" << 0;
        QTest::newRow("create makes every missing element") << "x/y/z" << true << "R/x[0]/y[0]/z[0]" << 3;
        // With create, c is added under the first a and the existing c under the second a is
        // ignored, so exactly one element is added.
        QTest::newRow("create below the first existing child") << "a/c" << true << "R/a[0]/c[0]" << 1;
        QTest::newRow("create finds what exists") << "a/b" << true << "R/a[0]/b[0]" << 0;
    }

    void findXMLNode()
    {
        QFETCH(QString, path);
        QFETCH(bool, create);
        QFETCH(QString, found);
        QFETCH(int, elementsAdded);
        // The element count is taken before the call and compared after it, so each row also
        // proves that a lookup without create leaves the document as it was.
        QDomDocument document = parse("<R><a><b/></a><a><c/></a></R>");
        const int before = elementCount(document.documentElement());
        QCOMPARE(pathOf(FindXMLNode(document.documentElement(), path, create)), found);
        QCOMPARE(elementCount(document.documentElement()) - before, elementsAdded);
    }

    void findXMLNodeWithoutNode()
    {
        // A null start element gives a null result even with create set, rather than building
        // anything.
        QVERIFY(FindXMLNode(QDomElement(), QStringLiteral("a"), true).isNull());
    }

    void writersEncode_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("text as it is") << "text" << QVariant(QStringLiteral(" <a&b> ")) << " <a&b> ";
        QTest::newRow("empty text writes nothing") << "text" << QVariant(QString()) << "(nothing)";
        // The literal is split after \x1b so that the hex escape does not swallow the following b.
        // \x01 and \x1b are control characters that XML 1.0 cannot hold, while tab is allowed, so
        // only the first two are expected to go.
        QTest::newRow("characters XML cannot carry are left out") << "text" << QVariant(QStringLiteral("a\x01\x1b" "b\tc")) << "ab\tc";
        QTest::newRow("true") << "bool" << QVariant(true) << "True";
        QTest::newRow("false") << "bool" << QVariant(false) << "False";
        QTest::newRow("integer") << "integer" << QVariant(110) << "110";
        // -2147483647 - 1 spells the smallest 32-bit int without an out-of-range literal, so the
        // row checks that the lowest value is written in full.
        QTest::newRow("negative integer") << "integer" << QVariant(-2147483647 - 1) << "-2147483648";
        QTest::newRow("zero integer is written") << "integer" << QVariant(0) << "0";
        QTest::newRow("date-time") << "date" << QVariant(localDateTime(2005, 10, 14, 13, 5, 9)) << "2005-10-14T13:05:09";
        QTest::newRow("date-time before noon, early year") << "date" << QVariant(localDateTime(1999, 1, 2, 3, 4, 5)) << "1999-01-02T03:04:05";
        // A date-time of 0.0 counts as no value and produces no element, just as version 0 does
        // below.
        QTest::newRow("zero date writes nothing") << "date" << QVariant(0.0) << "(nothing)";
        // Versions are written as two upper-case hex bytes, high byte then low: 256 = 0x0100 gives
        // 01.00, and 0x0A1F gives 0A.1F.
        QTest::newRow("version 256") << "version" << QVariant(256) << "01.00";
        QTest::newRow("version hex digits upper case") << "version" << QVariant(0x0A1F) << "0A.1F";
        QTest::newRow("largest version") << "version" << QVariant(0xFFFF) << "FF.FF";
        QTest::newRow("version 0 writes nothing") << "version" << QVariant(0) << "(nothing)";
    }

    void writersEncode()
    {
        QFETCH(QString, kind);
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QDomDocument document = parse("<R/>");
        const QDomElement root = document.documentElement();
        const QString name = QStringLiteral("v");
        // Every writer is expected to report success here, even when it writes nothing, so the
        // (nothing) rows are told apart only by writtenText.
        bool written = false;
        if (kind == u"text")
            written = WriteXMLText(root, name, value.toString(), false);
        else if (kind == u"bool")
            written = WriteXMLBool(root, name, value.toBool(), false);
        else if (kind == u"integer")
            written = WriteXMLInteger(root, name, value.toInt(), false);
        else if (kind == u"date")
            written = WriteXMLDateTime(root, name, value.toDouble(), false);
        else
            written = WriteXMLVersion(root, name, quint16(value.toUInt()), false);
        QVERIFY(written);
        QCOMPARE(writtenText(root), text);
    }

    void readBool_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("result");
        QTest::newRow("True") << "True" << false << true;
        QTest::newRow("False") << "False" << true << false;
        QTest::newRow("any letter case") << "tRUE" << false << true;
        QTest::newRow("number 0 is false") << "0" << true << false;
        QTest::newRow("number 1 is true") << "1" << false << true;
        QTest::newRow("negative number is true") << "-7" << false << true;
        // Any number other than zero reads as true, including fractions and negatives. Words other
        // than true and false, in any letter case, fall back to the default, as the two yes rows
        // show with both default values.
        QTest::newRow("decimal number is true") << "0.5" << false << true;
        QTest::newRow("other word gives the default") << "yes" << true << true;
        QTest::newRow("other word gives the default, false") << "yes" << false << false;
        QTest::newRow("empty gives the default") << "" << true << true;
    }

    void readBool()
    {
        QFETCH(QString, text);
        QFETCH(bool, defaultValue);
        QFETCH(bool, result);
        QDomDocument document;
        QCOMPARE(ReadXMLBool(holderOf(document, text), QStringLiteral("v"), defaultValue), result);
    }

    void readInteger_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("result");
        QTest::newRow("decimal") << "995" << 995;
        QTest::newRow("negative") << "-5" << -5;
        // Blanks around the number are accepted, while any other extra character, a hex prefix or
        // a decimal point makes the text unreadable and gives the default 7.
        QTest::newRow("surrounding blanks") << " 42 " << 42;
        QTest::newRow("trailing junk gives the default") << "110x" << 7;
        QTest::newRow("hexadecimal gives the default") << "0x10" << 7;
        // 2147483648 is one past the largest int, so it is rejected instead of wrapping to a
        // negative number.
        QTest::newRow("beyond 32 bits gives the default") << "2147483648" << 7;
        QTest::newRow("decimal point gives the default") << "1.5" << 7;
        QTest::newRow("empty gives the default") << "" << 7;
    }

    void readInteger()
    {
        QFETCH(QString, text);
        QFETCH(int, result);
        QDomDocument document;
        QCOMPARE(ReadXMLInteger(holderOf(document, text), QStringLiteral("v"), 7), result);
    }

    void readVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("result");
        // Exactly two hex digits on each side of a point, in either case: 01.0a is 0x010A, which
        // is 266. Anything else, including a sign or a one- or three-digit major part, gives the
        // default 9.
        QTest::newRow("01.00 is 256") << "01.00" << 256;
        QTest::newRow("lower-case hex digit") << "01.0a" << 266;
        QTest::newRow("upper-case hex digit") << "01.0A" << 266;
        QTest::newRow("largest") << "ff.FF" << 0xFFFF;
        QTest::newRow("one-digit major gives the default") << "1.00" << 9;
        QTest::newRow("three-digit major gives the default") << "001.00" << 9;
        QTest::newRow("other separator gives the default") << "01,00" << 9;
        QTest::newRow("not hexadecimal gives the default") << "0g.00" << 9;
        QTest::newRow("sign gives the default") << "+1.00" << 9;
        QTest::newRow("empty gives the default") << "" << 9;
    }

    void readVersion()
    {
        QFETCH(QString, text);
        QFETCH(int, result);
        QDomDocument document;
        QCOMPARE(int(ReadXMLVersion(holderOf(document, text), QStringLiteral("v"), 9)), result);
    }

    void readDateTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("result");
        const TDateTime full = localDateTime(2005, 10, 14, 13, 5, 9);
        QTest::newRow("as written") << "2005-10-14T13:05:09" << full;
        // The reader is lenient about separators, but only one time separator is allowed per
        // value, as the mixed-separator row shows.
        QTest::newRow("t and z in either case are blanks") << "2005-10-14t13:05:09Z" << full;
        QTest::newRow("blank instead of T") << "2005-10-14 13:05:09" << full;
        QTest::newRow("point as time separator") << "2005-10-14T13.05.09" << full;
        QTest::newRow("without seconds") << "2005-10-14T13:05" << localDateTime(2005, 10, 14, 13, 5);
        QTest::newRow("date alone is midnight") << "2005-10-14" << localDateTime(2005, 10, 14);
        QTest::newRow("one-digit month and day") << "2005-1-2T03:04:05" << localDateTime(2005, 1, 2, 3, 4, 5);
        // Text that is out of order, holds an impossible field or cannot be read at all gives 0.0.
        // ReadXMLDateTime takes no caller default.
        QTest::newRow("day first gives 0") << "14-10-2005" << 0.0;
        QTest::newRow("impossible month gives 0") << "2005-13-01T00:00:00" << 0.0;
        QTest::newRow("impossible hour gives 0") << "2005-10-14T24:00:00" << 0.0;
        QTest::newRow("mixed time separators give 0") << "2005-10-14T13:05.09" << 0.0;
        QTest::newRow("junk gives 0") << "yesterday" << 0.0;
        QTest::newRow("empty gives 0") << "" << 0.0;
    }

    void readDateTime()
    {
        QFETCH(QString, text);
        QFETCH(double, result);
        QDomDocument document;
        QCOMPARE(ReadXMLDateTime(holderOf(document, text), QStringLiteral("v")), result);
    }

    void dateTimeRoundTripDropsMilliseconds()
    {
        // The 999 milliseconds would round up to the next day if the text rounded. The expected
        // value keeps 59 seconds, so the milliseconds are cut off.
        const TDateTime withMs = toTDateTime(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)));
        QCOMPARE(ParseXMLDateTime(XMLDateTimeText(withMs)), localDateTime(2024, 2, 29, 23, 59, 59));
    }

    void attributeAndChildElementAreReadAlike()
    {
        // a carries both an attribute x and a child element x, plus a child y that has no
        // attribute of the same name.
        QDomDocument document = parse("<R><a x=\"attribute\"><x>element</x><y>only element</y></a></R>");
        const QDomElement root = document.documentElement();
        const QDomElement a = root.firstChildElement();
        QCOMPARE(ReadXMLText(a, QStringLiteral("x"), QString()), QStringLiteral("attribute")); // attribute wins
        QCOMPARE(ReadXMLText(a, QStringLiteral("y"), QString()), QStringLiteral("only element"));
        // Readers accept paths as well: the last segment names the value, and the earlier ones
        // name the elements to walk through, with an attribute still preferred at the end.
        QCOMPARE(ReadXMLText(root, QStringLiteral("a/y"), QString()), QStringLiteral("only element"));
        QCOMPARE(ReadXMLText(root, QStringLiteral("a/x"), QString()), QStringLiteral("attribute"));
        QCOMPARE(ReadXMLText(a, QStringLiteral("z"), QStringLiteral("default")), QStringLiteral("default"));
        QCOMPARE(ReadXMLText(root, QStringLiteral("b/y"), QStringLiteral("default")), QStringLiteral("default"));
        QString text = QStringLiteral("stale");
        // A path ending in a slash names no value, so ReadXMLValue fails and clears the output
        // string instead of leaving the stale text in it.
        QVERIFY(!ReadXMLValue(a, QStringLiteral("a/"), text));
        QCOMPARE(text, QString());
    }

    void writingTwiceReplacesTheValue()
    {
        QDomDocument document = parse("<R/>");
        const QDomElement root = document.documentElement();
        // Writing g/v a second time reuses the elements made the first time, and the expected
        // document holds one g and one v.
        QVERIFY(WriteXMLText(root, QStringLiteral("g/v"), QStringLiteral("first"), false));
        QVERIFY(WriteXMLText(root, QStringLiteral("g/v"), QStringLiteral("second"), false));
        QVERIFY(WriteXMLText(root, QStringLiteral("n"), QStringLiteral("first"), true));
        QVERIFY(WriteXMLText(root, QStringLiteral("n"), QStringLiteral("second"), true));
        // toString(-1) gives the document without indentation or line breaks, so the whole result
        // can be compared as one exact string.
        QCOMPARE(document.toString(-1), QStringLiteral("<R n=\"second\"><g><v>second</v></g></R>"));
    }

    void writersNeedNodeAndName()
    {
        QDomDocument document = parse("<R/>");
        // A null element or an empty name makes each writer return false.
        QVERIFY(!WriteXMLText(QDomElement(), QStringLiteral("v"), QStringLiteral("x"), false));
        QVERIFY(!WriteXMLInteger(document.documentElement(), QString(), 1, true));
        QVERIFY(!WriteXMLBool(QDomElement(), QStringLiteral("v"), true, true));
        // An empty text on a valid element still counts as written, yet adds no child.
        QVERIFY(WriteXMLText(document.documentElement(), QStringLiteral("v"), QString(), false));
        QVERIFY(!document.documentElement().hasChildNodes());
    }

    void writtenTextsReadBackAfterSaving_data()
    {
        QTest::addColumn<bool>("asAttribute");
        QTest::newRow("as attribute") << true;
        QTest::newRow("as child element") << false;
    }

    void writtenTextsReadBackAfterSaving()
    {
        QFETCH(bool, asAttribute);
        // Mixes quotes, markup characters, an entity that is already escaped, tab, newline, a
        // Latin-1 letter and a character outside the BMP. Each of these has to be escaped or
        // encoded on save and restored on parse.
        const QString text = QStringLiteral("quote\" apostrophe' <less> &amp; tab\t line\nbreak \u00e4\U0001F600");
        QDomDocument document = parse("<R/>");
        // The trailing U+0002 cannot be stored in XML, so it is expected to be dropped while the
        // rest comes back intact. Both attribute and element storage are tried.
        QVERIFY(WriteXMLText(document.documentElement(), QStringLiteral("v"), text + QChar(0x0002), asAttribute));
        QBuffer buffer;
        // A QBuffer opened for ReadWrite keeps the saved bytes in memory for the second parse,
        // without a file.
        buffer.open(QIODevice::ReadWrite);
        QVERIFY(writeXMLDocument(document, buffer));
        QDomDocument reread;
        QString error;
        QVERIFY2(parseXMLDocument(buffer.data(), reread, &error), qPrintable(error));
        QCOMPARE(ReadXMLText(reread.documentElement(), QStringLiteral("v"), QString()), text);
    }

    void versionText_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("text");
        // Version 0 gives an empty string, which matches the writer leaving out the element for
        // it.
        QTest::newRow("zero is empty") << 0 << "";
        QTest::newRow("minor only") << 0x0001 << "00.01";
        QTest::newRow("256") << 256 << "01.00";
        QTest::newRow("letters in upper case") << 0xABCD << "AB.CD";
    }

    void versionText()
    {
        QFETCH(int, version);
        QFETCH(QString, text);
        QCOMPARE(XMLVersionText(quint16(version)), text);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, because nothing here uses widgets.
QTEST_GUILESS_MAIN(TestXmlValues)
#include "tst_xmlvalues.moc"
