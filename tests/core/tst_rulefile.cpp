/*
 * Tests the rules file layer. It covers deriving the rules file path from an account file, a
 * saveRulesFile and loadRulesFile round trip compared through ruleSetText, and tolerant reading of
 * hand-written XML. It also covers setting damaged files aside under numbered .damaged names with
 * a message, owner-only permissions on saved files, and refusal to save rule sets past their size
 * bounds while the old file stays as it was. A fresh temporary folder, emptied by init before each
 * test, holds the single rules file every test reads and writes.
 */
#include "rules/rulefile.h"
#include "support/rulesettext.h"

#include <QtTest>

namespace {
// Yields an empty array when the file cannot be opened.
QByteArray ruleFileBytes(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Checks that the file opens and that every byte is written.
void writeRuleFileBytes(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A rules file as a person might write it: the header, then content.
QByteArray handWrittenRules(const QByteArray &content, const QByteArray &docType = "Korvex Pop3 Rules",
                       const QByteArray &version = "01.00")
{
    // Wraps content in the XML declaration, the root, DocumentProperties with Title and Version,
    // and the rules element. The default title and version are those the loader accepts; other
    // values are rejected, as the damaged-file rows show.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Korvex_XML>\n <DocumentProperties>\n  <Title>" + docType
           + "</Title>\n  <Version>" + version + "</Version>\n </DocumentProperties>\n <Korvex_Pop3_Rules>\n"
           + content + "\n </Korvex_Pop3_Rules>\n</Korvex_XML>\n";
}

// One filter with count identical conditions, to probe the limit of 64.
QByteArray manyRuleConditions(int count)
{
    QByteArray filter = "<Filters><Filter Name=\"Many\" Action=\"Junk\">";
    for (int i = 0; i < count; ++i)
        filter += "<Condition Field=\"Subject\" Operator=\"contains\" Value=\"x\"/>";
    return filter + "</Filter></Filters>";
}
// A rule set as a column of a test table.
struct RuleFileRules
{
    // Wraps a RuleSet in a type of its own so that it can be a test table column through the
    // Q_DECLARE_METATYPE below.
    RuleSet rules;
};
} // namespace

Q_DECLARE_METATYPE(RuleFileRules)

class TestRuleFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_file;

private slots:
    // Runs before each test and removes files left by the one before, .damaged copies included, so
    // set-aside numbering starts afresh.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("pop3.rules"));
        QDir folder(m_dir.path());
        for (const QString &name : folder.entryList(QDir::Files))
            QVERIFY(folder.remove(name));
    }

    // Only the last dot in the file name part counts: a dot in a folder name is ignored, and a
    // name with no dot gains ".rules".
    void fileName_data()
    {
        QTest::addColumn<QString>("accountFile");
        QTest::addColumn<QString>("rulesFile");
        QTest::newRow("extension replaced") << QStringLiteral("/opt/korvex/pop3.pop3")
                                            << QStringLiteral("/opt/korvex/pop3.rules");
        QTest::newRow("no extension") << QStringLiteral("/opt/korvex/pop3") << QStringLiteral("/opt/korvex/pop3.rules");
        QTest::newRow("dot in a folder only") << QStringLiteral("/opt/k.v2/pop3") << QStringLiteral("/opt/k.v2/pop3.rules");
        QTest::newRow("last dot counts") << QStringLiteral("C:\\Mail\\my.pop3.pop3")
                                         << QStringLiteral("C:\\Mail\\my.pop3.rules");
    }

    void fileName()
    {
        QFETCH(QString, accountFile);
        QFETCH(QString, rulesFile);
        QCOMPARE(rulesFileNameFor(accountFile), rulesFile);
    }

    void roundTrip()
    {
        RuleSet rules;
        rules.friends << QStringLiteral("ann@home.example") << QStringLiteral("@family.example")
                      << QStringLiteral("Jörg@Straße.example");
        rules.blocked << QStringLiteral("@spam.example");
        int n = 0;
        int index = 0;
        // Every filter gets one condition per field, twelve in all. Because n keeps counting
        // across filters, operators are not aligned: filter 0 uses operators 0 to 7, then 0 to 3,
        // and filter 1 starts at operator 4.
        const RuleField fields[] = {RuleField::From,       RuleField::To,         RuleField::Cc,
                                    RuleField::ReplyTo,    RuleField::Subject,    RuleField::ListId,
                                    RuleField::ReturnPath, RuleField::SpamStatus, RuleField::Size,
                                    RuleField::HasAttachment, RuleField::AgeDays, RuleField::NameHoldsOtherAddress};
        const RuleOperator ops[] = {RuleOperator::Contains,   RuleOperator::DoesNotContain, RuleOperator::Is,
                                    RuleOperator::StartsWith, RuleOperator::EndsWith,       RuleOperator::Matches,
                                    RuleOperator::GreaterThan, RuleOperator::LessThan};
        const RuleAction actions[] = {RuleAction::Friend, RuleAction::Junk, RuleAction::Delete};
        for (const RuleAction action : actions) {
            MessageFilter filter;
            // Quotes, angle brackets, ampersand and an accented letter exercise escaping in
            // attributes.
            filter.name = QStringLiteral("Filter \"%1\" <&> é").arg(index);
            // Filter 1 is disabled and filter 2 matches any condition, so the file must hold
            // Match="any".
            filter.enabled = index != 1;
            filter.matchAll = index != 2;
            ++index;
            filter.action = action;
            for (const RuleField field : fields)
                filter.conditions.append({field, ops[n++ % std::size(ops)], QStringLiteral(" a<b & \"c\" 'd' ")});
            rules.filters << filter;
        }
        // A newline and a tab inside a value must survive the round trip.
        rules.filters[0].conditions[0].value = QStringLiteral("line one\nline two\ttab");
        rules.filters[1].conditions[0].value = QStringLiteral("^(re|fwd):\\s+\\d{3,}$");
        // A filter with no conditions must round-trip too.
        rules.filters[2].conditions.clear();

        QString error;
        QVERIFY2(saveRulesFile(rules, m_file, &error), qPrintable(error));
        const RulesFileLoad load = loadRulesFile(m_file);
        QCOMPARE(load.message, QString());
        QCOMPARE(ruleSetText(load.rules), ruleSetText(rules));
        // Copies the saved file elsewhere for inspection when the variable is set.
        if (qEnvironmentVariableIsSet("RULEFILE_SAMPLE"))
            QFile::copy(m_file, qEnvironmentVariable("RULEFILE_SAMPLE"));
        // The file names fields, operators and actions by words, not numbers.
        const QByteArray bytes = ruleFileBytes(m_file);
        for (const char *word : {"Field=\"ReplyTo\"", "Operator=\"doesNotContain\"", "Action=\"Delete\"", "Match=\"any\""})
            QVERIFY2(bytes.contains(word), word);
    }

    void missingFileIsNoRules()
    {
        // A missing file gives empty rules and no message, and loading does not create it.
        const RulesFileLoad load = loadRulesFile(m_file);
        QCOMPARE(ruleSetText(load.rules), ruleSetText(RuleSet{}));
        QCOMPARE(load.message, QString());
        QVERIFY(!QFileInfo::exists(m_file));
    }

    void handWrittenFile()
    {
        // The file mixes CRLF and LF, blank lines, spaces around addresses, an XML comment,
        // unknown elements and attributes, a Value child element, and words in other letter case.
        // The expected text shows these trimmed or ignored. A filter without Match reads as all,
        // and a missing Blocked list reads as empty.
        writeRuleFileBytes(m_file, handWrittenRules(
                               "  <!-- mine -->\n"
                               "  <Friends Note=\"by hand\">\r\n  ann@home.example \r\n\r\n@family.example\n"
                               "<Comment>not an address</Comment></Friends>\n"
                               "  <Colour>blue</Colour>\n"
                               "  <Filters Sorted=\"no\">\n"
                               "    <Filter name-typo=\"x\" Name=\"Old\" Action=\"DELETE\" Match=\"ANY\" Priority=\"3\">\n"
                               "      <Condition Field=\"ageDays\" Operator=\"GreaterThan\" Value=\"30\" Weight=\"2\"/>\n"
                               "      <Condition Field=\"Subject\" Operator=\"startsWith\"><Value>[old]</Value><Hint/></Condition>\n"
                               "      <Label>later</Label>\n"
                               "    </Filter>\n"
                               "    <Folder Name=\"not a filter\"/>\n"
                               "    <Filter Name=\"Off\" Enabled=\"false\" Action=\"Junk\"/>\n"
                               "  </Filters>"));
        const RulesFileLoad load = loadRulesFile(m_file);
        QCOMPARE(load.message, QString());
        QCOMPARE(ruleSetText(load.rules), QStringLiteral("friends: ann@home.example|@family.example\n"
                                                         "blocked: \n"
                                                         "filter [Old] on any Delete\n"
                                                         "  AgeDays greaterThan [30]\n"
                                                         "  Subject startsWith [[old]]\n"
                                                         "filter [Off] off all Junk"));
        // A successful load leaves the file in place.
        QVERIFY(QFileInfo::exists(m_file));
    }

    void damagedFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");

        // An empty reason means only the message frame is checked, since the parser's wording is
        // not fixed.
        QTest::newRow("not XML") << QByteArray("friends: ann@home.example\n") << QString();
        // Dropping the last 20 bytes cuts off closing tags.
        QTest::newRow("cut short") << handWrittenRules("<Friends>ann@home.example</Friends>").chopped(20) << QString();
        QTest::newRow("no header") << QByteArray("<Korvex_XML><Korvex_Pop3_Rules/></Korvex_XML>")
                                   << QStringLiteral("it has no document header");
        QTest::newRow("an account file") << handWrittenRules("", "Korvex Pop3 Setup")
                                         << QStringLiteral("it is a \"Korvex Pop3 Setup\", not a rules file");
        QTest::newRow("a later version")
            << handWrittenRules("", "Korvex Pop3 Rules", "02.00")
            << QStringLiteral("it is a rules file of version 02.00, this program reads version 01.00");
        // Filters and conditions are counted from 1 in messages.
        QTest::newRow("unknown field")
            << handWrittenRules("<Filters><Filter Action=\"Delete\"><Condition Field=\"Body\" Operator=\"contains\"/>"
                           "</Filter></Filters>")
            << QStringLiteral("condition 1 of filter 1 has the Field \"Body\", which is not known");
        QTest::newRow("no action") << handWrittenRules("<Filters><Filter Name=\"A\"/></Filters>")
                                   << QStringLiteral("filter 1 has no Action");
        QTest::newRow("unreadable switch")
            << handWrittenRules("<Filters><Filter Action=\"Junk\"/><Filter Enabled=\"maybe\" Action=\"Delete\"/></Filters>")
            << QStringLiteral("filter 2 has the Enabled \"maybe\", which is neither True nor False");
        // 65 conditions, one past the limit.
        QTest::newRow("too many conditions") << handWrittenRules(manyRuleConditions(65))
                                             << QStringLiteral("filter 1 has more than 64 conditions");
        // 1025 characters, one past the limit of 1024.
        QTest::newRow("address too long")
            << handWrittenRules("<Blocked>a@b.example\n" + QByteArray(1025, 'x') + "</Blocked>")
            << QStringLiteral("an address in the list Blocked is longer than 1024 characters");
    }

    void damagedFileIsSetAside()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        writeRuleFileBytes(m_file, bytes);
        // The first set-aside name appends ".damaged" to the full file name.
        const QString aside = m_file + QStringLiteral(".damaged");

        const RulesFileLoad load = loadRulesFile(m_file);
        QCOMPARE(ruleSetText(load.rules), ruleSetText(RuleSet{}));
        QCOMPARE(load.setAsideAs, aside);
        const QString opening = QStringLiteral("The rules file %1 could not be read (").arg(m_file);
        const QString closing = QStringLiteral("); it was set aside as %1. The program starts with no rules.").arg(aside);
        QVERIFY2(load.message.startsWith(opening) && load.message.endsWith(closing), qPrintable(load.message));
        // The reason is the text between the fixed opening and closing.
        if (!reason.isEmpty())
            QCOMPARE(load.message.mid(opening.size()).chopped(closing.size()), reason);
        QVERIFY(!QFileInfo::exists(m_file));
        QCOMPARE(ruleFileBytes(aside), bytes);
        // Mask 0x7077 keeps the owner, group and other bits of QFileDevice permissions and drops
        // the bits for the current user.
        QCOMPARE(QFile::permissions(aside) & 0x7077, RulesFilePermissions);
    }

    // A second damaged file goes beside the first, and saving over a damaged file keeps it too.
    void setAsideNeverReplacesAnEarlierOne()
    {
        // "first" is not XML, so loading sets it aside.
        writeRuleFileBytes(m_file, "first");
        QCOMPARE(loadRulesFile(m_file).setAsideAs, m_file + QStringLiteral(".damaged"));
        writeRuleFileBytes(m_file, "second");
        // ".damaged" is taken, so the next copy gets the number 2.
        QCOMPARE(loadRulesFile(m_file).setAsideAs, m_file + QStringLiteral(".2.damaged"));
        writeRuleFileBytes(m_file, "third");
        RuleSet rules;
        rules.friends << QStringLiteral("ann@home.example");
        QString setAsideAs;
        // Saving over a damaged file sets it aside too and reports the name through the last
        // argument; no error text is asked for.
        QVERIFY(saveRulesFile(rules, m_file, nullptr, &setAsideAs));
        QCOMPARE(setAsideAs, m_file + QStringLiteral(".3.damaged"));
        QCOMPARE(ruleFileBytes(m_file + QStringLiteral(".damaged")), QByteArray("first"));
        QCOMPARE(ruleFileBytes(m_file + QStringLiteral(".2.damaged")), QByteArray("second"));
        QCOMPARE(ruleFileBytes(m_file + QStringLiteral(".3.damaged")), QByteArray("third"));
        QCOMPARE(loadRulesFile(m_file).rules.friends, rules.friends);
    }

    void savedFileIsPrivate_data()
    {
        QTest::addColumn<bool>("replacesReadableFile");
        QTest::newRow("new file") << false;
        QTest::newRow("replacing a file readable by all") << true;
    }

    void savedFileIsPrivate()
    {
        QFETCH(bool, replacesReadableFile);
        RuleSet rules;
        rules.blocked << QStringLiteral("@spam.example");
        // Saves once, then widens the file to be readable by group and others; the second save
        // must narrow it back to owner read and write.
        if (replacesReadableFile) {
            QVERIFY(saveRulesFile(rules, m_file));
            QVERIFY(QFile::setPermissions(m_file, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        QVERIFY(saveRulesFile(rules, m_file));
        QCOMPARE(QFile::permissions(m_file) & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void beyondBoundsIsNotSaved_data()
    {
        QTest::addColumn<RuleFileRules>("rules");
        QTest::addColumn<QString>("reason");
        RuleSet filters;
        // 1001 default filters, one past the limit of 1000.
        filters.filters.resize(1001);
        QTest::newRow("too many filters") << RuleFileRules{filters} << QStringLiteral("there are more than 1000 filters");
        RuleSet broken;
        // Lists are stored one address per line, as the hand-written file shows, so a line break
        // would split this entry on loading.
        broken.friends << QStringLiteral("ann@home.example\nbob@home.example");
        QTest::newRow("address with a line break")
            << RuleFileRules{broken} << QStringLiteral("an address in the list Friends holds a line break");
        RuleSet longValue;
        // A condition value of 1025 characters, one past the limit.
        longValue.filters << MessageFilter{QStringLiteral("Long"), true, true,
                                           {{RuleField::Subject, RuleOperator::Contains, QString(1025, u'x')}},
                                           RuleAction::Junk};
        QTest::newRow("value too long") << RuleFileRules{longValue}
                                        << QStringLiteral("a value in the filter \"Long\" is longer than 1024 characters");
    }

    void beyondBoundsIsNotSaved()
    {
        QFETCH(RuleFileRules, rules);
        QFETCH(QString, reason);
        // The old content shows that a refused save leaves the file untouched.
        writeRuleFileBytes(m_file, "old");
        QString error;
        QVERIFY(!saveRulesFile(rules.rules, m_file, &error));
        QCOMPARE(error, QStringLiteral("The rules could not be saved to %1: %2").arg(m_file, reason));
        QCOMPARE(ruleFileBytes(m_file), QByteArray("old"));
    }
};

QTEST_GUILESS_MAIN(TestRuleFile)
#include "tst_rulefile.moc"
