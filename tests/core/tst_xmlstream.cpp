/*
 * Exercises TXMLFileDocProp, an XML document whose header group of document properties (title,
 * version, description, comment, a creation record and a save record) is written into a
 * DocumentProperties element on save and read back on load. The slots save and load files in one
 * QTemporaryDir and compare written bytes exactly, check that header values survive a round trip,
 * that CheckDocType reports title and version mismatches, and that the reader refuses document
 * type declarations, documents beyond its nesting, node, attribute or size bounds, and encodings
 * other than UTF-8, leaving the document cleared. initTestCase must run first: it sets the
 * application name that default save records take.
 */
#include "xmldoc/xmlstream.h"
#include "xmldoc/xmlvalues.h"
#include "support/localdatetime.h"
#include "support/testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// Fills every header value with fixed data so written bytes can be compared exactly;
// FillCreateInfo comes last because a creation record without a date takes the save record's
// values, which is why the layout test expects two identical blocks.
void fillHeader(TXMLFileDocProp &file)
{
    TXMLDocProps &props = *file.DocProps;
    props.SetDocType(QStringLiteral("Test Document"), 0x0102);
    props.Description = QStringLiteral("What it is");
    props.Comment = QStringLiteral("Remark");
    props.SaveInfo.SetInfo(QStringLiteral("Jane Doe"), QStringLiteral("Korvex-Systeme GmbH"), localDateTime(2005, 10, 14, 13, 5, 9));
    props.SaveInfo.AppInfo.SetInfo(QStringLiteral("Writer"), QStringLiteral("R2005.1014"));
    props.FillCreateInfo();
}

// Builds count attributes named a0, a1 and so on, each with the value "=>" and a trailing space;
// count 2 gives "a0='=>' a1='=>' ". boundsLeaveOrdinaryDocumentsAlone reads that value back to
// show it arrives intact.
QByteArray attributes(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += 'a' + QByteArray::number(i) + "='=>' ";
    return text;
}

// text in UTF-16, little-endian with a byte order mark or big-endian without one, as editors save it.
QByteArray utf16(const QByteArray &text, bool byteOrderMark)
{
    QStringEncoder encoder(byteOrderMark ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                           byteOrderMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(QString::fromUtf8(text));
}

// Only the document element and the empty header element are left in a cleared document.
bool isCleared(TXMLFileDocProp &file)
{
    // toString(-1) adds no whitespace at all, so the whole document compares as one string.
    return file.Document.toString(-1) == QStringLiteral("<Korvex_XML><DocumentProperties/></Korvex_XML>");
}
} // namespace

class TestXmlStream : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole class; slots reuse file names in it, each writing a file before
    // reading it.
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Default save records take their title from this name; setInfoDefaults expects it.
        QCoreApplication::setApplicationName(QStringLiteral("Korvex POP3 Mail Checker"));
    }

    // The writer emits the declaration in double quotes with standalone="yes", two spaces of
    // indentation per level, the version 0x0102 as "01.02", and the creation block before the save
    // block.
    void writesTheStandardLayout()
    {
        TXMLFileDocProp file;
        fillHeader(file);
        WriteXMLText(file.GetRoot(), QStringLiteral("Content"), QStringLiteral("x"), false);
        const QString fileName = path(QStringLiteral("layout.xml"));
        QVERIFY(file.SaveToFile(fileName));
        QCOMPARE(file.FileName, fileName);
        // Shared by both records, indented six spaces because its elements sit three levels below
        // the document element.
        const QByteArray info = "      <SaveDate>2005-10-14T13:05:09</SaveDate>\n"
                                "      <Author>Jane Doe</Author>\n"
                                "      <Company>Korvex-Systeme GmbH</Company>\n"
                                "      <ApplicationInfo>\n"
                                "        <Title>Writer</Title>\n"
                                "        <Version>R2005.1014</Version>\n"
                                "      </ApplicationInfo>\n";
        const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                    "<Korvex_XML>\n"
                                    "  <DocumentProperties>\n"
                                    "    <Title>Test Document</Title>\n"
                                    "    <Version>01.02</Version>\n"
                                    "    <Description>What it is</Description>\n"
                                    "    <Comment>Remark</Comment>\n"
                                    "    <CreateInfo>\n" + info + "    </CreateInfo>\n"
                                    "    <SaveInfo>\n" + info + "    </SaveInfo>\n"
                                    "  </DocumentProperties>\n"
                                    "  <Content>x</Content>\n"
                                    "</Korvex_XML>\n";
        QCOMPARE(readAll(fileName), expected);

        // Read back and written again: the same bytes, declaration in double quotes included.
        TXMLFileDocProp reread;
        QVERIFY(reread.LoadFromFile(fileName));
        // Saving to the name just loaded replaces that file, and the bytes must come out the same.
        QVERIFY(reread.SaveToFile(fileName));
        QCOMPARE(readAll(fileName), expected);
    }

    // After a reload every header value returns, Found is set, and the version 0x0102 comes back
    // through its "01.02" text.
    void headerGroupsSurviveSaveAndLoad()
    {
        const QString fileName = path(QStringLiteral("groups.xml"));
        {
            TXMLFileDocProp file;
            fillHeader(file);
            QVERIFY(file.SaveToFile(fileName));
        }
        TXMLFileDocProp file;
        QVERIFY(file.LoadFromFile(fileName));
        const TXMLDocProps &props = *file.DocProps;
        QVERIFY(props.Found);
        QCOMPARE(props.Title, QStringLiteral("Test Document"));
        QCOMPARE(props.Version, quint16(0x0102));
        QCOMPARE(props.Description, QStringLiteral("What it is"));
        QCOMPARE(props.Comment, QStringLiteral("Remark"));
        for (const TXMLSaveInfo *info : {&props.CreateInfo, &props.SaveInfo}) {
            QCOMPARE(info->SaveDate, localDateTime(2005, 10, 14, 13, 5, 9));
            QCOMPARE(info->Author, QStringLiteral("Jane Doe"));
            QCOMPARE(info->Company, QStringLiteral("Korvex-Systeme GmbH"));
            QCOMPARE(info->AppInfo.Title, QStringLiteral("Writer"));
            QCOMPARE(info->AppInfo.Version, QStringLiteral("R2005.1014"));
        }

        // A later save by someone else keeps the creation record.
        file.Clear();
        // Clear keeps the loaded group values, so the creation record still has its date and
        // FillCreateInfo leaves it alone; only the save record takes the new values, the empty
        // company included.
        file.DocProps->SaveInfo.SetInfo(QStringLiteral("John Roe"), QString(), localDateTime(2006, 1, 5, 8, 0, 0));
        file.DocProps->SaveInfo.AppInfo.SetInfo(QStringLiteral("Other"), QStringLiteral("2.0"));
        file.DocProps->FillCreateInfo();
        QVERIFY(file.SaveToFile(fileName));
        TXMLFileDocProp later;
        QVERIFY(later.LoadFromFile(fileName));
        QCOMPARE(later.DocProps->CreateInfo.Author, QStringLiteral("Jane Doe"));
        QCOMPARE(later.DocProps->CreateInfo.SaveDate, localDateTime(2005, 10, 14, 13, 5, 9));
        QCOMPARE(later.DocProps->CreateInfo.AppInfo.Title, QStringLiteral("Writer"));
        QCOMPARE(later.DocProps->SaveInfo.Author, QStringLiteral("John Roe"));
        QCOMPARE(later.DocProps->SaveInfo.Company, QString());
        QCOMPARE(later.DocProps->SaveInfo.SaveDate, localDateTime(2006, 1, 5, 8, 0, 0));
        QCOMPARE(later.DocProps->SaveInfo.AppInfo.Version, QStringLiteral("2.0"));
    }

    // A zero date means the current time, shown by bracketing it between two reads of
    // nowTDateTime; an empty title and version mean the application name and an R followed by four
    // digits, a dot and four digits.
    void setInfoDefaults()
    {
        TXMLSaveInfo info(QStringLiteral("SaveInfo"));
        const TDateTime before = nowTDateTime();
        info.SetInfo(QStringLiteral("a"), QStringLiteral("b"), 0);
        QVERIFY(info.SaveDate >= before && info.SaveDate <= nowTDateTime());
        info.AppInfo.SetInfo(QString(), QString());
        QCOMPARE(info.AppInfo.Title, QStringLiteral("Korvex POP3 Mail Checker"));
        QVERIFY2(QRegularExpression(QStringLiteral("^R\\d{4}\\.\\d{4}$")).match(info.AppInfo.Version).hasMatch(),
                 qPrintable(info.AppInfo.Version));
    }

    // The reader finds DocumentProperties under any document element name, passes over header
    // children it does not know, accepts values given as attributes, and reads a date or version
    // it cannot parse as 0: "02.01" gives 0x0201, while "1.00" gives 0. Without a header Found
    // stays false and the title is empty.
    void readerToleratesOtherDocuments_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("createDated");
        QTest::newRow("other document element name")
            << QByteArray("<Other><DocumentProperties><Title>T</Title><Version>01.00</Version>"
                          "<CreateInfo><SaveDate>2005-10-14T13:05:09</SaveDate></CreateInfo></DocumentProperties></Other>")
            << true << "T" << 256 << true;
        QTest::newRow("unknown header values are passed over")
            << QByteArray("<Korvex_XML><DocumentProperties><HeaderCRC>1A2B</HeaderCRC><Title>T</Title>"
                          "<Version>01.00</Version></DocumentProperties></Korvex_XML>")
            << true << "T" << 256 << false;
        QTest::newRow("values as attributes")
            << QByteArray("<Korvex_XML><DocumentProperties Title=\"T\" Version=\"02.01\"><CreateInfo "
                          "SaveDate=\"2005-10-14T13:05:09\"/></DocumentProperties></Korvex_XML>")
            << true << "T" << 0x0201 << true;
        QTest::newRow("unreadable dates and versions read as 0")
            << QByteArray("<Korvex_XML><DocumentProperties><Title>T</Title><Version>1.00</Version>"
                          "<CreateInfo><SaveDate>14.10.2005</SaveDate></CreateInfo></DocumentProperties></Korvex_XML>")
            << true << "T" << 0 << false;
        QTest::newRow("no header") << QByteArray("<Korvex_XML><Title>T</Title></Korvex_XML>") << false << "" << 0 << false;
    }

    void readerToleratesOtherDocuments()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, found);
        QFETCH(QString, title);
        QFETCH(int, version);
        QFETCH(bool, createDated);
        const QString fileName = path(QStringLiteral("tolerant.xml"));
        QVERIFY(writeFile(fileName, content));
        TXMLFileDocProp file;
        // Stale values set before loading show that a successful load resets them: the no-header
        // row expects an empty title and version 0.
        file.DocProps->SetDocType(QStringLiteral("stale"), 1);
        QVERIFY(file.LoadFromFile(fileName));
        QCOMPARE(file.DocProps->Found, found);
        QCOMPARE(file.DocProps->Title, title);
        QCOMPARE(int(file.DocProps->Version), version);
        QCOMPARE(file.DocProps->CreateInfo.SaveDate != 0, createDated);
        // No row has a save record, so its date stays 0.
        QCOMPARE(file.DocProps->SaveInfo.SaveDate, 0.0);

        // A creation record without a date is replaced by the save record; a new document element
        // always takes RootName.
        file.Clear();
        // The expected tag differs from the one in the first row, so Clear builds a new document
        // element instead of keeping the loaded name.
        QCOMPARE(file.GetRoot().tagName(), QStringLiteral("Korvex_XML"));
        file.DocProps->SaveInfo.SetInfo(QStringLiteral("Now"), QString(), localDateTime(2020, 1, 1, 0, 0, 1));
        file.DocProps->FillCreateInfo();
        QCOMPARE(file.DocProps->CreateInfo.Author == QStringLiteral("Now"), !createDated);
    }

    // Each message holds %1 for the file name in native separators. Another title names the type
    // found; a missing title or header reports an invalid document of the expected type; a
    // matching title with another version gives both, 256 as "01.00" and "02.0a" as 0x020A,
    // written "02.0A", while an unreadable version gives nothing after "found". Titles compare
    // without regard to case, and an empty message means the check passes.
    void docTypeMessages_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("another document type")
            << QByteArray("<Korvex_XML><DocumentProperties><Title>Korvex Address Book</Title><Version>01.00</Version>"
                          "</DocumentProperties></Korvex_XML>")
            << "File %1 is a \"Korvex Address Book\", and is not supported by this application.";
        QTest::newRow("header without title")
            << QByteArray("<Korvex_XML><DocumentProperties><Version>01.00</Version></DocumentProperties></Korvex_XML>")
            << "File %1 is not a valid \"Korvex Pop3 Setup\".";
        QTest::newRow("no header") << QByteArray("<Korvex_XML/>") << "File %1 is not a valid \"Korvex Pop3 Setup\".";
        QTest::newRow("another version")
            << QByteArray("<Korvex_XML><DocumentProperties><Title>Korvex Pop3 Setup</Title><Version>02.0a</Version>"
                          "</DocumentProperties></Korvex_XML>")
            << "Version mismatch for \"%1\"\rKorvex Pop3 Setup: version expected 01.00, found 02.0A";
        QTest::newRow("unreadable version")
            << QByteArray("<Korvex_XML><DocumentProperties><Title>Korvex Pop3 Setup</Title><Version>1.00</Version>"
                          "</DocumentProperties></Korvex_XML>")
            << "Version mismatch for \"%1\"\rKorvex Pop3 Setup: version expected 01.00, found ";
        QTest::newRow("title in other letter case matches")
            << QByteArray("<Korvex_XML><DocumentProperties><Title>KORVEX pop3 setup</Title><Version>01.00</Version>"
                          "</DocumentProperties></Korvex_XML>")
            << "";
    }

    void docTypeMessages()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString fileName = path(QStringLiteral("type.xml"));
        QVERIFY(writeFile(fileName, content));
        TXMLFileDocProp file;
        QVERIFY(file.LoadFromFile(fileName));
        // Starts non-empty so a passing check is shown to leave the message untouched.
        QString told = QStringLiteral("(nothing)");
        QCOMPARE(file.CheckDocType(QStringLiteral("Korvex Pop3 Setup"), 256, &told), message.isEmpty());
        QCOMPARE(told, message.isEmpty() ? QStringLiteral("(nothing)") : message.arg(QDir::toNativeSeparators(fileName)));
        // Called without a message pointer; against the version just read, a matching title must
        // pass.
        QVERIFY(file.CheckDocType(QStringLiteral("Korvex Pop3 Setup"), file.DocProps->Version) || !message.isEmpty());
    }

    void hostileFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        // Ten references per level over nine levels: lol1 holds 10 copies of lol, lol2 holds 100,
        // and lol9 would expand to 10^9.
        QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
        laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
        for (int i = 2; i <= 9; ++i) {
            QByteArray line = "<!ENTITY lol" + QByteArray::number(i) + " \"";
            for (int j = 0; j < 10; ++j)
                line += "&lol" + QByteArray::number(i - 1) + ";";
            laughs += line + "\">\n";
        }
        laughs += "]>\n<Korvex_XML>&lol9;</Korvex_XML>\n";
        QTest::newRow("entity expansion bomb") << laughs << "Document type declarations";
        QTest::newRow("external entity")
            << QByteArray("<!DOCTYPE r [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]><Korvex_XML>&secret;</Korvex_XML>")
            << "Document type declarations";
        QTest::newRow("external document type")
            << QByteArray("<!DOCTYPE Korvex_XML SYSTEM \"http://127.0.0.1:9/x.dtd\"><Korvex_XML/>") << "Document type declarations";
        QByteArray attributeLists = "<!DOCTYPE Korvex_XML [\n";
        for (int i = 0; i < 80000; ++i)
            attributeLists += "<!ATTLIST Korvex_XML a" + QByteArray::number(i) + " CDATA #IMPLIED>\n";
        QTest::newRow("80,000 attribute-list declarations")
            << attributeLists + "]>\n<Korvex_XML/>" << "Document type declarations are not accepted (line 1)";
        QTest::newRow("declaration after a comment")
            << QByteArray("<!-- <!DOCTYPE> in a comment -->\n<!DOCTYPE Korvex_XML><Korvex_XML/>")
            << "Document type declarations are not accepted (line 2)";
        QTest::newRow("undeclared entity") << QByteArray("<Korvex_XML>&undeclared;</Korvex_XML>") << "";
        // 200000 levels against a limit of 64; the next row meets the bound exactly with 65, while
        // boundsLeaveOrdinaryDocumentsAlone loads 64.
        QTest::newRow("deep nesting")
            << QByteArray("<a>").repeated(200000) + QByteArray("</a>").repeated(200000) << "nested deeper than 64";
        QTest::newRow("nesting one level too deep")
            << QByteArray("<a>").repeated(65) + QByteArray("</a>").repeated(65) << "nested deeper than 64";
        // 300000 empty elements plus the document element exceed 250000 nodes.
        QTest::newRow("too many elements")
            << "<Korvex_XML>" + QByteArray("<a/>").repeated(300000) + "</Korvex_XML>" << "more than 250000 nodes";
        // 500000 attributes on one element, against a limit of 64; the next row fails with 65.
        QTest::newRow("half a million attributes")
            << "<Korvex_XML><a " + attributes(500000) + "/></Korvex_XML>" << "more than 64 attributes";
        QTest::newRow("one attribute too many")
            << "<Korvex_XML><a " + attributes(65) + "/></Korvex_XML>" << "more than 64 attributes";
        // The checks above look at bytes as ASCII, and the reader decodes what its byte order mark or
        // declaration says: only UTF-8 is read.
        const QString notUtf8 = QStringLiteral("The document is not encoded in UTF-8");
        // UTF-16 is refused with and without a byte order mark, also where the decoded text holds
        // a declaration block, so the encoding is judged before any check that reads bytes as
        // ASCII.
        QTest::newRow("UTF-16 with a byte order mark")
            << utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Korvex_XML/>", true) << notUtf8;
        QTest::newRow("UTF-16 without a byte order mark") << utf16("<Korvex_XML/>", false) << notUtf8;
        QByteArray fewAttributeLists = "<!DOCTYPE Korvex_XML [\n";
        for (int i = 0; i < 100; ++i)
            fewAttributeLists += "<!ATTLIST Korvex_XML a" + QByteArray::number(i) + " CDATA #IMPLIED>\n";
        fewAttributeLists += "]>\n<Korvex_XML/>";
        QTest::newRow("attribute-list declarations in UTF-16") << utf16(fewAttributeLists, true) << notUtf8;
        QTest::newRow("attribute-list declarations in UTF-16 without a byte order mark")
            << utf16(fewAttributeLists, false) << notUtf8;
        // The lone byte 0xfc is not valid UTF-8, so a file with no declaration is still checked
        // byte by byte.
        QTest::newRow("bytes that are not UTF-8")
            << QByteArray("<Korvex_XML><a>M\xfcller</a></Korvex_XML>") << notUtf8;
        // A declared encoding other than UTF-8 or US-ASCII is named in the error.
        QTest::newRow("a declaration in UTF-7")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n+ADw-!DOCTYPE Korvex_XML+AD4-<Korvex_XML/>")
            << "The document declares the encoding \"UTF-7\"; only UTF-8 is read.";
        QTest::newRow("declared Latin-1")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Korvex_XML/>")
            << "The document declares the encoding \"ISO-8859-1\"; only UTF-8 is read.";
        QTest::newRow("not well-formed") << QByteArray("<Korvex_XML><a></Korvex_XML>") << "";
        QTest::newRow("empty file") << QByteArray() << "";
    }

    // Each load must fail, fill the error and leave only the empty document element and header;
    // DocProps values set beforehand remain, unlike after a successful load.
    void hostileFilesAreRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString fileName = path(QStringLiteral("hostile.xml"));
        QVERIFY(writeFile(fileName, content));
        TXMLFileDocProp file;
        file.DocProps->SetDocType(QStringLiteral("kept"), 3);
        QString error;
        QVERIFY(!file.LoadFromFile(fileName, &error));
        QVERIFY2(error.contains(reason) && !error.isEmpty(), qPrintable(error));
        QVERIFY(isCleared(file));
        QCOMPARE(file.DocProps->Title, QStringLiteral("kept")); // groups keep their values
    }

    // The content meets each bound exactly: an element with 64 attributes, and 63 nested b
    // elements inside the document element for 64 levels; the 100 attributes inside a comment and
    // a CDATA section are text, so they count toward no bound.
    void boundsLeaveOrdinaryDocumentsAlone()
    {
        const QByteArray content = "<Korvex_XML><!-- <a " + attributes(100) + "> --><a " + attributes(64) + "/>"
            + QByteArray("<b>").repeated(63) + "<![CDATA[<c " + attributes(100) + ">]]>"
            + QByteArray("</b>").repeated(63) + "</Korvex_XML>";
        const QString fileName = path(QStringLiteral("bounded.xml"));
        QVERIFY(writeFile(fileName, content));
        TXMLFileDocProp file;
        QString error;
        QVERIFY2(file.LoadFromFile(fileName, &error), qPrintable(error));
        // "a/a63" reads the last of the 64 attributes of a, whose value must arrive as written.
        QCOMPARE(ReadXMLText(file.GetRoot(), QStringLiteral("a/a63"), QString()), QStringLiteral("=>"));
    }

    // Accepted forms: UTF-8 with a byte order mark, with or without a declaration, an encoding
    // name in lower case within single quotes, and declared US-ASCII.
    void utf8AndAsciiAreRead_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("text");
        const QByteArray element = "<Korvex_XML><a>M\xc3\xbcller</a></Korvex_XML>";
        QTest::newRow("UTF-8 with a byte order mark")
            << "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + element
            << QStringLiteral("M\u00fcller");
        QTest::newRow("UTF-8 with a byte order mark, no declaration") << "\xef\xbb\xbf" + element
                                                                      << QStringLiteral("M\u00fcller");
        QTest::newRow("declared in lower case") << "<?xml version='1.0' encoding='utf-8'?>" + element
                                                << QStringLiteral("M\u00fcller");
        QTest::newRow("declared US-ASCII")
            << QByteArray("<?xml version=\"1.0\" encoding=\"US-ASCII\"?><Korvex_XML><a>Mueller</a></Korvex_XML>")
            << QStringLiteral("Mueller");
    }

    void utf8AndAsciiAreRead()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        const QString fileName = path(QStringLiteral("encoded.xml"));
        QVERIFY(writeFile(fileName, content));
        TXMLFileDocProp file;
        QString error;
        QVERIFY2(file.LoadFromFile(fileName, &error), qPrintable(error));
        QCOMPARE(ReadXMLText(file.GetRoot(), QStringLiteral("a"), QString()), text);
    }

    void hugeFileIsRefusedUnread()
    {
        // 300 MB without using the disk: a sparse file.
        const QString fileName = path(QStringLiteral("huge.xml"));
        QFile huge(fileName);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.write("<Korvex_XML>") == 12);
        QVERIFY(huge.resize(300LL * 1024 * 1024));
        huge.close();
        TXMLFileDocProp file;
        QString error;
        QVERIFY(!file.LoadFromFile(fileName, &error));
        // The load must refuse on size alone and name the limit, 8388608 bytes, as the exact
        // message.
        QCOMPARE(error, QStringLiteral("The document is larger than 8388608 bytes."));
        QVERIFY(isCleared(file));
    }

    // A missing file still sets FileName and leaves Found false.
    void missingFileIsNoDocument()
    {
        TXMLFileDocProp file;
        const QString fileName = path(QStringLiteral("missing.xml"));
        QVERIFY(!file.LoadFromFile(fileName));
        QCOMPARE(file.FileName, fileName);
        QVERIFY(!file.DocProps->Found);
    }

    // The indentation the writer adds is no part of the document: a file it saves loads again, and a
    // document beyond the reader's bounds is refused before the old file is replaced.
    void whatIsSavedLoadsAgain_data()
    {
        // Each v element with its text makes two nodes, so 100000 gives 200000 plus the root and
        // the List element; that this loads although the writer adds indentation shows whitespace
        // is not counted. 130000 gives 260000, over 250000.
        QTest::addColumn<int>("elements");
        QTest::addColumn<bool>("saved");
        QTest::newRow("100,000 elements with text: 200,000 nodes plus indentation") << 100000 << true;
        QTest::newRow("130,000 elements with text: beyond 250,000 nodes") << 130000 << false;
    }

    void whatIsSavedLoadsAgain()
    {
        QFETCH(int, elements);
        QFETCH(bool, saved);
        const QString fileName = path(QStringLiteral("many.xml"));
        // A file already in place shows that a refused save leaves it unchanged.
        QVERIFY(writeFile(fileName, "<Korvex_XML><kept/></Korvex_XML>"));
        TXMLFileDocProp file;
        QDomElement list = file.Document.createElement(QStringLiteral("List"));
        file.GetRoot().appendChild(list);
        for (int i = 0; i < elements; ++i) {
            QDomElement item = file.Document.createElement(QStringLiteral("v"));
            item.appendChild(file.Document.createTextNode(QStringLiteral("x")));
            list.appendChild(item);
        }
        QString error;
        // SaveToFile applies the reader's node bound before it replaces the old file.
        QCOMPARE(file.SaveToFile(fileName, &error), saved);
        if (!saved) {
            QVERIFY2(error.contains(QStringLiteral("more than 250000 nodes")), qPrintable(error));
            QCOMPARE(readAll(fileName), QByteArray("<Korvex_XML><kept/></Korvex_XML>"));
            return;
        }
        TXMLFileDocProp reread;
        QVERIFY2(reread.LoadFromFile(fileName, &error), qPrintable(error));
        QCOMPARE(reread.GetRoot().firstChildElement(QStringLiteral("List")).childNodes().size(), elements);
    }

    void failedSaveReportsAndKeepsNothing()
    {
        TXMLFileDocProp file;
        fillHeader(file);
        QString error;
        // A folder that does not exist makes the save fail with a message, and the save does not
        // create that folder.
        QVERIFY(!file.SaveToFile(path(QStringLiteral("no-such-folder/file.xml")), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("no-such-folder"))));
    }

    // A second save of the same document updates the header elements the first one wrote instead
    // of adding more, writes one declaration, and carries the changed comment.
    void savingTwiceUpdatesTheSameElements()
    {
        TXMLFileDocProp file;
        fillHeader(file);
        QBuffer first;
        first.open(QIODevice::WriteOnly);
        QVERIFY(file.SaveToStream(first));
        file.DocProps->Comment = QStringLiteral("Changed");
        QBuffer second;
        second.open(QIODevice::WriteOnly);
        QVERIFY(file.SaveToStream(second));
        QCOMPARE(second.data().count("<DocumentProperties>"), 1);
        QCOMPARE(second.data().count("<SaveInfo>"), 1);
        QCOMPARE(second.data().count("<?xml"), 1);
        QVERIFY(second.data().contains("<Comment>Changed</Comment>"));
    }
};

QTEST_GUILESS_MAIN(TestXmlStream)
#include "tst_xmlstream.moc"
