/*
 * Checks the scrambling that turns an account password into a stored form of 64 hexadecimal digits
 * and back. EncodePassword yields the stored form, DecodePassword reverses it, and
 * CanStorePassword says in advance whether a password fits. ScrambleBytes and UnscrambleBytes are
 * the byte-level pair that the tests also drive directly, with the exported PasswordStartKey, to
 * build stored forms whose bytes are Windows-1252 rather than UTF-8. Malformed stored forms decode
 * to an empty string, and passwords that do not fit encode to an empty string.
 */
#include "accounts/passwordscrambling.h"

#include <QtTest>

// Each private slot is a test function, and a slot named with _data feeds rows to the slot of the
// same name through QFETCH.
class TestPasswordScrambling : public QObject
{
    Q_OBJECT

private slots:
    // Stored forms worked out from the algorithm by hand: the first byte of the empty password is
    // blank 0x20 XOR the start key's high byte 0x9E = 0xBE; the next key is
    // ((40517 + 0xBE) * 31193 + 13007) mod 65536 = 0x675A, so the second byte is 0x20 XOR 0x67 = 0x47.
    void knownStoredForms_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty password is 32 scrambled blanks")
            << QString() << QStringLiteral("BE4703B08D2BD2CC3C771F314C6BAA56E52679369684CD7D36DA0E2F756DA0E2");
        QTest::newRow("word")
            << QStringLiteral("secret") << QStringLiteral("EDACC58C4D850AB82D1E32C55348EEA72D0FB25F2C40C219E91CA85FFFBE8530");
        QTest::newRow("digits and marks")
            << QStringLiteral("Pa55word!") << QStringLiteral("CE653C955387F6FC009436903917D70F58DD7316B664F7E31950F0037D37A877");
        // Thirty-two one-byte characters fill the whole buffer, so no blank padding follows them:
        // the upper edge of what is stored.
        QTest::newRow("exactly 32 characters")
            << QString(32, u'x') << QStringLiteral("E609D6493DA49E277EE63BDF296AE985B159C169A93AAB65FBD0CA8DF10C213D");
    }

    void knownStoredForms()
    {
        QFETCH(QString, password);
        QFETCH(QString, stored);
        // Checked in both directions, so a change to the scrambling shows up even if encoder and
        // decoder change together.
        QCOMPARE(EncodePassword(password), stored);
        QCOMPARE(DecodePassword(stored), password);
        // The encoder writes upper-case digits, but the decoder must accept lower-case ones too.
        QCOMPARE(DecodePassword(stored.toLower()), password);
    }

    void decodeTrimsBlanksAndControlCharacters_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("leading and trailing blanks") << QStringLiteral("  pad me ") << QStringLiteral("pad me");
        QTest::newRow("inner blanks stay") << QStringLiteral("a b  c") << QStringLiteral("a b  c");
        // \x01 and \x1f count as control characters and are stripped like blanks, but only at the
        // ends; the blank between x and y stays.
        QTest::newRow("tab and control characters at the ends") << QStringLiteral("\t\x01x y\x1f") << QStringLiteral("x y");
        // The padding is blanks too, so a password made only of blanks cannot be told apart from
        // the empty one after decoding.
        QTest::newRow("only blanks") << QStringLiteral("    ") << QString();
    }

    void decodeTrimsBlanksAndControlCharacters()
    {
        QFETCH(QString, password);
        QFETCH(QString, decoded);
        QCOMPARE(DecodePassword(EncodePassword(password)), decoded);
    }

    void storedFormDependsOnPasswordAlone()
    {
        // Encoding is deterministic: equal passwords give equal stored forms, and the case of a
        // letter changes the result.
        QCOMPARE(EncodePassword(QStringLiteral("same")), EncodePassword(QStringLiteral("same")));
        QVERIFY(EncodePassword(QStringLiteral("same")) != EncodePassword(QStringLiteral("Same")));
    }

    void malformedStoredFormsDecodeEmpty_data()
    {
        // The malformed rows start from a real stored form, so each one differs from a valid form
        // in just one way.
        const QString good = EncodePassword(QStringLiteral("secret"));
        QTest::addColumn<QString>("stored");
        QTest::newRow("missing") << QString();
        QTest::newRow("one digit short") << good.left(63);
        QTest::newRow("one digit more") << good + u'0';
        // Replacing one digit keeps the length at 64, so only the digit check can refuse these two
        // rows.
        QTest::newRow("not a hexadecimal digit") << QString(good).replace(10, 1, u'G');
        QTest::newRow("blank inside") << QString(good).replace(10, 1, u' ');
        // Sixty-two digits and two blanks make 64 characters, so the length check passes; the
        // decoder must not trim the stored form before parsing it.
        QTest::newRow("surrounding blanks") << u' ' + good.left(62) + u' ';
    }

    void malformedStoredFormsDecodeEmpty()
    {
        QFETCH(QString, stored);
        QCOMPARE(DecodePassword(stored), QString());
    }

    void passwordsBeyond32BytesAreRefused_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("storable");
        QTest::newRow("32 ASCII characters") << QString(32, u'a') << true;
        QTest::newRow("33 ASCII characters") << QString(33, u'a') << false;
        // Sixteen ä are 32 bytes in UTF-8, which fits exactly.
        QTest::newRow("16 two-byte characters") << QString(16, u'ä') << true;
        // Seventeen ä are 34 bytes in UTF-8 but 17 in Windows-1252, so the encoder falls back to
        // the one-byte form.
        QTest::newRow("17 two-byte Western characters: Windows-1252") << QString(17, u'ä') << true;
        QTest::newRow("33 Western characters") << QString(33, u'ä') << false;
        // α has no Windows-1252 byte, and 17 of them are 34 bytes in UTF-8, so neither form fits.
        QTest::newRow("17 Greek characters: no one-byte form") << QString(17, u'α') << false;
    }

    void passwordsBeyond32BytesAreRefused()
    {
        QFETCH(QString, password);
        QFETCH(bool, storable);
        // CanStorePassword must agree with what EncodePassword actually does for the same input.
        QCOMPARE(CanStorePassword(password), storable);
        if (storable) {
            QCOMPARE(DecodePassword(EncodePassword(password)), password);
        } else {
            QCOMPARE(EncodePassword(password), QString()); // never a shortened password
        }
    }

    // Stored forms written on Western Windows systems: bytes that are not UTF-8 read as
    // Windows-1252, and the password is stored again, even where UTF-8 would not fit (the whole list
    // could not be saved otherwise).
    void storedFormFromWindowsCodePage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("password");
        QTest::newRow("umlaut") << QByteArray("M\xFCller") << QStringLiteral("Müller");
        QTest::newRow("euro sign and quotes, not Latin-1")
            << QByteArray("\x80\x93x\x94") << QStringLiteral("€“x”");
        QTest::newRow("32 accented letters: 64 bytes in UTF-8") << QByteArray(32, '\xE9') << QString(32, u'é');
        // Windows-1252 leaves the byte 0x81 undefined; it must come back as the code point of the
        // same value, U+0081.
        QTest::newRow("a byte Windows-1252 leaves undefined") << QByteArray("a\x81z") << QStringLiteral("a\u0081z");
    }

    void storedFormFromWindowsCodePage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, password);
        // Pads with blanks to 32 bytes, as the encoder does; "M\xFCller" is 6 bytes and gets 26
        // blanks.
        bytes.append(32 - bytes.size(), ' ');
        ScrambleBytes(bytes.data(), quint16(bytes.size()), PasswordStartKey);
        // Thirty-two scrambled bytes give 64 upper-case hex digits, the same shape EncodePassword
        // writes.
        const QString stored = QString::fromLatin1(bytes.toHex().toUpper());
        QCOMPARE(DecodePassword(stored), password);
        QVERIFY(CanStorePassword(password));
        // Thirty-two é take 64 bytes in UTF-8, so this round trip passes only if re-encoding uses
        // the one-byte form.
        QCOMPARE(DecodePassword(EncodePassword(password)), password);
    }

    void unscrambleUndoesScramble()
    {
        // The length is given explicitly because the string starts with a NUL byte; the 20 bytes
        // are the three escapes and 17 characters of text.
        QByteArray data("\x00\x01\xff any bytes at all", 20);
        QByteArray buffer = data;
        ScrambleBytes(buffer.data(), quint16(buffer.size()), 4711);
        QVERIFY(buffer != data);
        // Each scrambled byte feeds the key: a change in the first byte changes what follows.
        QByteArray changed = data;
        changed[0] = 'X';
        ScrambleBytes(changed.data(), quint16(changed.size()), 4711);
        // Only the bytes after the first are compared, which shows that a change in one byte
        // carries forward into the rest.
        QVERIFY(changed.mid(1) != buffer.mid(1));
        UnscrambleBytes(buffer.data(), quint16(buffer.size()), 4711);
        QCOMPARE(buffer, data);

        QByteArray untouched("abc");
        // A length of zero leaves the buffer as it is in both directions.
        ScrambleBytes(untouched.data(), 0, 4711);
        UnscrambleBytes(untouched.data(), 0, 4711);
        QCOMPARE(untouched, QByteArray("abc"));
    }
};

// Runs the tests with a QCoreApplication; the .moc include is needed because the Q_OBJECT class
// lives in this .cpp file.
QTEST_GUILESS_MAIN(TestPasswordScrambling)
#include "tst_passwordscrambling.moc"
