// The client's tests stay in one file, though it passes 600 lines: they share the scripted sessions.

#include "pop3/pop3client.h"
#include "support/scriptedchannel.h"

#include <QtTest>

namespace {
// A server without CAPA, as RFC 1939 servers are.
const QByteArray loginReplies = "+OK POP3 ready\r\n-ERR unknown command\r\n+OK\r\n+OK Logged in.\r\n";
// The bytes the client writes against loginReplies: the greeting needs no command, CAPA is
// refused, and USER and PASS each get +OK. The user name and password come from scriptedSettings.
const QByteArray loginWritten = "CAPA\r\nUSER ann\r\nPASS open sesame\r\n";
// A server that pipelines.
const QByteArray pipeliningLoginReplies = "+OK POP3 ready\r\n+OK\r\nTOP\r\nPIPELINING\r\n.\r\n+OK\r\n+OK Logged in.\r\n";

// The replies to "TOP n 0" and "LIST n" for a small message n of 10 * n octets.
QByteArray headerAndSizeReplies(int n)
{
    // A TOP reply (status line, one header line, blank line, terminating dot) followed by a LIST
    // reply. For n = 2: "+OK\r\nSubject: 2\r\n\r\n.\r\n+OK 2 20\r\n".
    return "+OK\r\nSubject: " + QByteArray::number(n) + "\r\n\r\n.\r\n+OK " + QByteArray::number(n) + ' '
         + QByteArray::number(10 * n) + "\r\n";
}

QByteArray headerAndSizeCommands(int n)
{
    // The commands in the same order as the replies of headerAndSizeReplies; for n = 2: "TOP 2
    // 0\r\nLIST 2\r\n".
    return "TOP " + QByteArray::number(n) + " 0\r\nLIST " + QByteArray::number(n) + "\r\n";
}


QByteArray errorSummary(const Pop3Error &error)
{
    // Only the user-facing text goes into the summary, so the result columns compare the wording
    // the user sees.
    return "error: " + error.text().toUtf8();
}

// Runs one operation and describes its result in one line: the value, or "error: " and the
// user's text.
QByteArray runOperation(Pop3Client &client, const QString &operation)
{
    // "a, b": both in turn, their results joined by " / ".
    if (const qsizetype comma = operation.indexOf(QLatin1String(", ")); comma >= 0) {
        // Splits at the first ", " and recurses on the rest, so "header 2, stat" runs both on the
        // same client; the STAT afterwards shows whether the reply stream stayed in step.
        const QByteArray first = runOperation(client, operation.left(comma));
        return first + " / " + runOperation(client, operation.mid(comma + 2));
    }
    if (operation == QLatin1String("connect")) {
        const Pop3Result<void> r = client.connectAndLogin();
        return r ? QByteArray("ok") : errorSummary(r.error());
    }
    if (operation == QLatin1String("stat")) {
        const Pop3Result<qint32> r = client.messageCount();
        return r ? QByteArray::number(*r) : errorSummary(r.error());
    }
    // "header n": header and size of message n through the batch, as "size S: header" ("size S, cut:
    // header" when the header was cut).
    if (operation.startsWith(QLatin1String("header "))) {
        QByteArray retrieved;
        // The text after "header " is read with toInt, so "header 0" passes 0 through to the
        // client's own check. The callback keeps only the last message handed over, and retrieved
        // stays empty when none is.
        const Pop3Result<void> r = client.retrieveHeaders({operation.mid(7).toInt()}, [&](Pop3HeaderAndSize &&h) {
            retrieved = "size " + QByteArray::number(h.size) + (h.headerCut ? ", cut: " : ": ") + h.header;
        });
        return r ? retrieved : errorSummary(r.error());
    }
    if (operation == QLatin1String("dele 4")) {
        // Only message 4 is recognised, and the callback ignores the numbers it is given; the row
        // checks only the reply and what was written.
        const Pop3Result<void> r = client.deleteMessages({4}, [](qint32) {});
        return r ? QByteArray("ok") : errorSummary(r.error());
    }
    if (operation == QLatin1String("preview 1")) {
        // The command is sent as given, and the reply comes back with its status and data lines
        // instead of being turned into an error.
        const Pop3Result<Pop3MessageReply> r = client.sendCommandReadMessage("TOP 1 100");
        if (!r)
            return errorSummary(r.error());
        // A negative status is a value here, not an error: the summary starts with "-ERR " and has
        // no lines.
        QByteArray summary = r->positive ? "+OK " : "-ERR ";
        summary += r->statusText.toUtf8();
        // Each line is prefixed with '|', so an empty line in the body shows as "||".
        for (const QByteArray &line : r->lines)
            summary += '|' + line;
        return summary;
    }
    if (operation == QLatin1String("quit")) {
        const Pop3Result<void> r = client.disconnect();
        return r ? QByteArray("ok") : errorSummary(r.error());
    }
    // qFatal aborts the run, so a mistyped operation in a row fails at once instead of yielding an
    // empty result that a row could match.
    qFatal("unknown operation");
}
} // namespace

class TestPop3Client : public QObject
{
    Q_OBJECT

private slots:
    void connect_data()
    {
        QTest::addColumn<int>("security");
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<bool>("closeAfterReplies");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QByteArray>("result");

        // The events the scripted channel records are "open host:port" (with " tls" for implicit
        // TLS), "starttls" and "close". A successful login leaves the channel open, so only
        // failing rows expect "close".
        const QStringList plainOpen{QStringLiteral("open mail.example:110")};
        const QStringList opened{QStringLiteral("open mail.example:110"), QStringLiteral("close")};
        const int none = int(Pop3Security::None);
        const int startTls = int(Pop3Security::StartTls);

        QTest::newRow("plain login") << none << loginReplies << false << loginWritten << plainOpen
                                     << QByteArray("ok");
        // The replies are, in order: greeting, STLS accepted, CAPA refused, USER, PASS. So CAPA is
        // sent only after the switch to TLS, and the login bytes follow "STLS".
        QTest::newRow("STARTTLS before login")
            << startTls << QByteArray("+OK ready\r\n+OK Begin TLS\r\n-ERR\r\n+OK\r\n+OK\r\n") << false
            << QByteArray("STLS\r\n") + loginWritten
            << QStringList{QStringLiteral("open mail.example:110"), QStringLiteral("starttls")} << QByteArray("ok");
        // Implicit TLS goes to port 995 and opens the channel with TLS at once; no STLS is
        // written.
        QTest::newRow("implicit TLS opens with TLS")
            << int(Pop3Security::ImplicitTls) << loginReplies << false << loginWritten
            << QStringList{QStringLiteral("open mail.example:995 tls")} << QByteArray("ok");
        // The client stops after the refusal and closes; it never writes CAPA, USER or PASS over
        // the plain connection.
        QTest::newRow("STLS refused: no credentials sent")
            << startTls << QByteArray("+OK ready\r\n-ERR Unknown command\r\n") << false << QByteArray("STLS\r\n")
            << opened
            << QByteArray("error: The server refused STARTTLS (Unknown command); no user name or password was sent.");
        // The error quotes the server's text after -ERR, including its bracketed response code.
        QTest::newRow("wrong password")
            << none << QByteArray("+OK ready\r\n-ERR\r\n+OK\r\n-ERR [AUTH] Authentication failed.\r\n") << false
            << loginWritten << opened << QByteArray("error: Login failed: [AUTH] Authentication failed.");
        // A refused USER ends the login, so PASS is never written.
        QTest::newRow("user refused: no password sent")
            << none << QByteArray("+OK ready\r\n-ERR\r\n-ERR no such user\r\n") << false
            << QByteArray("CAPA\r\nUSER ann\r\n")
            << opened << QByteArray("error: Login failed: no such user");
        // A negative greeting ends the attempt before any command is written.
        QTest::newRow("negative greeting") << none << QByteArray("-ERR [SYS/TEMP] too busy\r\n") << false
                                           << QByteArray() << opened
                                           << QByteArray("error: Could not connect: [SYS/TEMP] too busy");
        // A first line that starts with neither +OK nor -ERR is quoted in the error.
        QTest::newRow("greeting not a status line")
            << none << QByteArray("220 smtp.example ESMTP\r\n") << false << QByteArray() << opened
            << QByteArray("error: Unexpected reply from the server: 220 smtp.example ESMTP");
        // Three thousand bytes of text exceed the 2048-byte bound for a status line, and the error
        // names that bound.
        QTest::newRow("greeting beyond the status line bound")
            << none << QByteArray("+OK ") + QByteArray(3000, 'x') + "\r\n" << false << QByteArray() << opened
            << QByteArray("error: The server's reply is too large: a status line exceeds 2048 bytes.");
        // With closeAfterReplies set and no replies, the channel reports a close; with it clear,
        // as in the next row, the read waits until the time-out.
        QTest::newRow("closed before the greeting") << none << QByteArray() << true << QByteArray() << opened
                                                    << QByteArray("error: The server closed the connection.");
        QTest::newRow("silent server") << none << QByteArray() << false << QByteArray() << opened
                                       << QByteArray("error: The server did not answer in time.");
        // USER and PASS were both written, but the PASS reply never came before the close.
        QTest::newRow("cut off after USER") << none << QByteArray("+OK ready\r\n-ERR\r\n+OK\r\n") << true << loginWritten
                                            << opened << QByteArray("error: The server closed the connection.");
    }

    void connect()
    {
        QFETCH(int, security);
        QFETCH(QByteArray, replies);
        QFETCH(bool, closeAfterReplies);
        QFETCH(QByteArray, written);
        QFETCH(QStringList, events);
        QFETCH(QByteArray, result);

        // The script is shared between the test and the channel the factory makes, so the test can
        // read what was written and which events happened after the client is done.
        auto script = std::make_shared<ServerScript>();
        script->replies = replies;
        script->closeAfterReplies = closeAfterReplies;
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings(Pop3Security(security)));
        QCOMPARE(runOperation(client, QStringLiteral("connect")), result);
        QCOMPARE(script->written, written);
        QCOMPARE(script->events, events);
        // The client counts as connected only after a successful login.
        QCOMPARE(client.isConnected(), result == "ok");
    }

    void capabilities_data()
    {
        QTest::addColumn<int>("security");
        QTest::addColumn<QByteArray>("capaReply");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QByteArray>("announced"); // flags and mechanisms, as capabilitySummary() writes them
        // The mechanisms here are ones the client does not use, so USER and PASS follow.

        const int none = int(Pop3Security::None);
        // Tags are matched without regard to case ("top"), and mechanism names are shown
        // upper-cased ("digest-md5" becomes "DIGEST-MD5"). RESP-CODES is not among the flags the
        // summary shows.
        QTest::newRow("full list, tags in any case")
            << none
            << QByteArray("+OK\r\nCAPA\r\ntop\r\nUIDL\r\nRESP-CODES\r\nPIPELINING\r\nUSER\r\n"
                          "SASL LOGIN digest-md5 GSSAPI\r\n.\r\n")
            << loginWritten << QByteArray("ok") << QByteArray("pipelining top uidl user | LOGIN DIGEST-MD5 GSSAPI");
        // A refused CAPA leaves every flag unset and no mechanisms, which the summary shows as a
        // bare "|".
        QTest::newRow("CAPA unknown: base protocol only")
            << none << QByteArray("-ERR unknown command\r\n") << loginWritten << QByteArray("ok") << QByteArray("|");
        // Only LOGIN and X_1 survive. "<script>" and the run of A's are dropped, and the double
        // blank before X_1 yields no empty name.
        QTest::newRow("mechanism names that are not names are dropped")
            << none << QByteArray("+OK\r\nSASL LOGIN <script> AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA  X_1\r\n.\r\n")
            << loginWritten << QByteArray("ok") << QByteArray("| LOGIN X_1");
        // The test function adds the greeting, so here the replies begin with the STLS answer. The
        // CAPA reply read over TLS sets stls and pipelining.
        QTest::newRow("asked after STLS, on the secured connection")
            << int(Pop3Security::StartTls) << QByteArray("+OK Begin TLS\r\n+OK\r\nSTLS\r\nPIPELINING\r\n.\r\n")
            << QByteArray("STLS\r\n") + loginWritten << QByteArray("ok") << QByteArray("pipelining stls |");
        // The CAPA reply ends before its terminating dot, so USER is never written and no
        // capability is kept.
        QTest::newRow("reply cut off: no login")
            << none << QByteArray("+OK\r\nTOP\r\n") << QByteArray("CAPA\r\n")
            << QByteArray("error: The server closed the connection.") << QByteArray("|");
        // Two thousand "X-FILLER " make 18,000 bytes, past the 16,384-byte bound for a whole
        // reply.
        QTest::newRow("reply beyond its bound: no login")
            << none << QByteArray("+OK\r\n") + QByteArray("X-FILLER ").repeated(2000) + "\r\n.\r\n"
            << QByteArray("CAPA\r\n")
            << QByteArray("error: The server's reply is too large: a reply exceeds 16384 bytes.") << QByteArray("|");
    }

    void capabilities()
    {
        QFETCH(int, security);
        QFETCH(QByteArray, capaReply);
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, result);
        QFETCH(QByteArray, announced);

        auto script = std::make_shared<ServerScript>();
        const bool loginFollows = result == "ok";
        // The USER and PASS replies are added only when the row expects a login. closeAfterReplies
        // makes any read past the script end fail as a closed connection.
        script->replies = "+OK ready\r\n" + capaReply + (loginFollows ? "+OK\r\n+OK\r\n" : "");
        script->closeAfterReplies = true;
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings(Pop3Security(security)));
        QCOMPARE(runOperation(client, QStringLiteral("connect")), result);
        QCOMPARE(script->written, written);

        const Pop3Capabilities &caps = client.capabilities();
        QByteArrayList flags;
        // The flags are listed in a fixed order, so the announced column does not depend on the
        // order the server used.
        for (const auto &[set, name] : {std::pair{caps.pipelining, "pipelining"}, std::pair{caps.stls, "stls"},
                                        std::pair{caps.top, "top"}, std::pair{caps.uidl, "uidl"},
                                        std::pair{caps.user, "user"}})
            if (set)
                flags << name;
        // "|" separates the flags from the mechanisms, with no blank before it when there are no
        // flags.
        QByteArray summary = flags.join(' ') + (flags.isEmpty() ? "|" : " |");
        for (const QByteArray &mechanism : caps.saslMechanisms)
            summary += ' ' + mechanism;
        QCOMPARE(summary, announced);
    }

    void failedHandshakeSendsNoCredentials()
    {
        auto script = std::make_shared<ServerScript>();
        script->replies = "+OK ready\r\n+OK Begin TLS\r\n+OK\r\n+OK\r\n";
        // The channel's TLS step fails after the server has accepted STLS. The USER and PASS
        // replies in the script are there to show that they are never used.
        script->startTlsError = Pop3Error{Pop3ErrorCode::TlsFailed, QStringLiteral("Hostname mismatch")};
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings(Pop3Security::StartTls));
        QCOMPARE(runOperation(client, QStringLiteral("connect")),
                 QByteArray("error: Secure connection failed: Hostname mismatch"));
        QCOMPARE(script->written, QByteArray("STLS\r\n"));
        // After the handshake fails, the channel is closed as the last event.
        QCOMPARE(script->events.last(), QStringLiteral("close"));
        QVERIFY(!client.isConnected());
    }

    void refusesLineBreaksBeforeConnecting_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("result");
        // A line break or NUL would end the USER or PASS command early, and the rest would reach
        // the server as a command of its own. So all three rows must be refused.
        QTest::newRow("CR LF in password") << QStringLiteral("ann") << QStringLiteral("x\r\nDELE 1")
                                           << QByteArray("error: Invalid input: The password contains a line break or NUL character.");
        QTest::newRow("LF in user name") << QStringLiteral("ann\nQUIT") << QStringLiteral("x")
                                         << QByteArray("error: Invalid input: The user name contains a line break or NUL character.");
        QTest::newRow("NUL in password") << QStringLiteral("ann") << QStringLiteral("a") + QChar(0) + QStringLiteral("b")
                                         << QByteArray("error: Invalid input: The password contains a line break or NUL character.");
    }

    void refusesLineBreaksBeforeConnecting()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, result);
        auto script = std::make_shared<ServerScript>();
        script->replies = loginReplies;
        Pop3Client client(scriptedChannelFactory(script));
        Pop3ConnectionSettings settings = scriptedSettings();
        settings.user = user;
        settings.password = password;
        client.setSettings(settings);
        QCOMPARE(runOperation(client, QStringLiteral("connect")), result);
        // The check runs before the channel is opened: no event is recorded and nothing is
        // written.
        QVERIFY(script->events.isEmpty());
        QVERIFY(script->written.isEmpty());
    }

    // Each row logs in, then runs one operation against the given replies.
    void command_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<bool>("closeAfterReplies");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<bool>("connectedAfter");

        const QString stat = QStringLiteral("stat");
        // The STAT reply gives a count and a total size; only the count is returned.
        QTest::newRow("STAT count") << stat << QByteArray("+OK 5 12345\r\n") << false << QByteArray("STAT\r\n")
                                    << QByteArray("5") << true;
        // A -ERR status line is a whole reply, so the stream stays in step and the session stays
        // open.
        QTest::newRow("STAT negative keeps the session")
            << stat << QByteArray("-ERR mailbox busy\r\n") << false << QByteArray("STAT\r\n")
            << QByteArray("error: The server answered: mailbox busy") << true;
        // "5x" is not a number, so the client cannot rely on the reply and closes the session.
        QTest::newRow("STAT junk closes")
            << stat << QByteArray("+OK 5x 100\r\n") << false << QByteArray("STAT\r\n")
            << QByteArray("error: Unexpected reply from the server: STAT reply \"5x 100\"") << false;
        // 10,000,001 is one more than the 10,000,000 messages the client accepts.
        QTest::newRow("STAT count above the limit closes")
            << stat << QByteArray("+OK 10000001 5\r\n") << false << QByteArray("STAT\r\n")
            << QByteArray("error: The server's reply is too large: the server reports more than 10000000 messages.")
            << false;
        // No reply and no close lead to the time-out, and the session is closed afterwards, as the
        // last column shows.
        QTest::newRow("STAT time-out closes") << stat << QByteArray() << false << QByteArray("STAT\r\n")
                                              << QByteArray("error: The server did not answer in time.") << false;

        // Header and size go through the batch; without PIPELINING "LIST n" follows a whole, positive
        // "TOP n 0" reply.
        const QString header3 = QStringLiteral("header 3");
        const QByteArray top3 = "+OK\r\nSubject: 3\r\n.\r\n";
        const QByteArray topList3 = "TOP 3 0\r\nLIST 3\r\n";
        // The header keeps its CR LF line ends and comes together with the size from the LIST
        // reply.
        QTest::newRow("LIST size") << header3 << top3 + "+OK 3 4567\r\n" << false << topList3
                                   << QByteArray("size 4567: Subject: 3\r\n") << true;
        // A size that is not a number gives -1 instead of failing the message.
        QTest::newRow("LIST size not a number") << header3 << top3 + "+OK 3 big\r\n" << false << topList3
                                                << QByteArray("size -1: Subject: 3\r\n") << true;
        // A refused LIST fails the batch, but the session stays open.
        QTest::newRow("LIST negative") << header3 << top3 + "-ERR no such message\r\n" << false << topList3
                                       << QByteArray("error: The server answered: no such message") << true;

        const QString top = QStringLiteral("header 2");
        const QByteArray list2 = "+OK 2 120\r\n";
        const QByteArray topList2 = "TOP 2 0\r\nLIST 2\r\n";
        // "..x" is dot-unstuffed to ".x", and the bare LF after it comes back as CR LF.
        QTest::newRow("TOP header unstuffed, bare LF accepted")
            << top << QByteArray("+OK\r\nFrom: a@b\r\n..x\nSubject: s\r\n\r\n.\r\n") + list2 << false << topList2
            << QByteArray("size 120: From: a@b\r\n.x\r\nSubject: s\r\n\r\n") << true;
        // In lock-step, a refused TOP means LIST 2 is never written.
        QTest::newRow("TOP negative reads no lines and sends no LIST")
            << top << QByteArray("-ERR no such message\r\n") << false << QByteArray("TOP 2 0\r\n")
            << QByteArray("error: The server answered: no such message") << true;
        QTest::newRow("TOP cut off mid reply") << top << QByteArray("+OK\r\nFrom: a@b\r\nSubj") << true
                                               << QByteArray("TOP 2 0\r\n")
                                               << QByteArray("error: The server closed the connection.") << false;
        // The data ends without its terminating dot before the close, so this counts as a lost
        // connection, not a short header.
        QTest::newRow("TOP without terminating dot")
            << top << QByteArray("+OK\r\nFrom: a@b\r\n\r\n") << true << QByteArray("TOP 2 0\r\n")
            << QByteArray("error: The server closed the connection.") << false;
        // A data line where a status line should be makes the stream unusable, so the session
        // closes.
        QTest::newRow("TOP garbage status closes")
            << top << QByteArray("From: a@b\r\n.\r\n") << false << QByteArray("TOP 2 0\r\n")
            << QByteArray("error: Unexpected reply from the server: From: a@b") << false;
        // Replies beyond the bounds are read to their end and cut: the session stays in step.
        const QString topThenStat = QStringLiteral("header 2, stat");
        const QByteArray listThenStat = list2 + "+OK 7 700\r\n";
        const QByteArray topListStat = topList2 + "STAT\r\n";
        // The 70,000-byte line is cut to 65,536 bytes ("X: " and 65,533 x); the rest of it is read
        // and dropped. The next line is kept, and STAT's "7" shows the stream is still in step.
        QTest::newRow("TOP data line beyond the bound is cut")
            << topThenStat << QByteArray("+OK\r\nX: ") + QByteArray(70000, 'x') + "\r\nSubject: s\r\n.\r\n" + listThenStat
            << false << topListStat
            << "size 120, cut: X: " + QByteArray(65536 - 3, 'x') + "\r\nSubject: s\r\n / 7" << true;
        // Each filler line is 10 + 60,000 + 2 = 60,012 bytes. Seventeen make 1,020,204 bytes,
        // within 1,048,576; an eighteenth would pass the bound, so only whole lines are kept.
        const QByteArray fillerLine = "X-Filler: " + QByteArray(60000, 'f') + "\r\n";
        QTest::newRow("TOP header beyond 1 MiB keeps its first lines within it")
            << topThenStat << "+OK\r\n" + fillerLine.repeated(20) + ".\r\n" + listThenStat << false
            << topListStat << "size 120, cut: " + fillerLine.repeated(17) + " / 7" << true;
        // Three hundred thousand lines of 3 bytes stay under 1 MiB, so the cut comes from the
        // 200,000-line bound alone.
        QTest::newRow("TOP of 300,000 short lines keeps the first 200,000")
            << topThenStat << "+OK\r\n" + QByteArray("a\r\n").repeated(300000) + ".\r\n" + listThenStat << false
            << topListStat << "size 120, cut: " + QByteArray("a\r\n").repeated(200000) + " / 7" << true;
        // Each line is 1,022 + 2 = 1,024 bytes, and 1,024 lines make exactly 1,048,576 bytes: a
        // header that reaches the bound exactly is not cut.
        const QByteArray kibLine = QByteArray(1022, 'h') + "\r\n";
        QTest::newRow("TOP of exactly 1 MiB is whole")
            << top << "+OK\r\n" + kibLine.repeated(1024) + ".\r\n" + list2 << false << topList2
            << "size 120: " + kibLine.repeated(1024) << true;
        // Number 0 is refused before anything is written, and the session stays open.
        QTest::newRow("TOP number 0 refused unsent")
            << QStringLiteral("header 0") << QByteArray() << false << QByteArray()
            << QByteArray("error: Invalid input: message number 0 is below 1.") << true;

        const QString dele = QStringLiteral("dele 4");
        QTest::newRow("DELE accepted") << dele << QByteArray("+OK marked\r\n") << false << QByteArray("DELE 4\r\n")
                                       << QByteArray("ok") << true;
        QTest::newRow("DELE refused") << dele << QByteArray("-ERR already deleted\r\n") << false
                                      << QByteArray("DELE 4\r\n")
                                      << QByteArray("error: The server answered: already deleted") << true;

        const QString preview = QStringLiteral("preview 1");
        // The empty line shows as "||", and the stuffed ".." line comes back as ".".
        QTest::newRow("preview header and body")
            << preview << QByteArray("+OK 120 octets\r\nSubject: s\r\n\r\nbody\r\n..\r\n.\r\n") << false
            << QByteArray("TOP 1 100\r\n") << QByteArray("+OK 120 octets|Subject: s||body|.") << true;
        // The negative status comes back as a value, and no data lines are read after it.
        QTest::newRow("preview negative status returned, nothing read")
            << preview << QByteArray("-ERR no such message\r\n") << false << QByteArray("TOP 1 100\r\n")
            << QByteArray("-ERR no such message") << true;

        const QString quit = QStringLiteral("quit");
        // QUIT ends the session whatever its status, so the client is disconnected in both rows.
        QTest::newRow("QUIT closes") << quit << QByteArray("+OK Logging out.\r\n") << false
                                     << QByteArray("QUIT\r\n") << QByteArray("ok") << false;
        QTest::newRow("QUIT negative: deletions failed")
            << quit << QByteArray("-ERR some deleted messages not removed\r\n") << false << QByteArray("QUIT\r\n")
            << QByteArray("error: The server answered: some deleted messages not removed") << false;
    }

    void command()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, replies);
        QFETCH(bool, closeAfterReplies);
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, result);
        QFETCH(bool, connectedAfter);

        auto script = std::make_shared<ServerScript>();
        // The row's replies follow the login replies, and the written bytes are compared after
        // loginWritten in the same way.
        script->replies = loginReplies + replies;
        script->closeAfterReplies = closeAfterReplies;
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        QCOMPARE(runOperation(client, operation), result);
        QCOMPARE(script->written, loginWritten + written);
        QCOMPARE(client.isConnected(), connectedAfter);
        // The channel records a close exactly when the session ended.
        QCOMPARE(script->events.contains(QStringLiteral("close")), !connectedAfter);
    }

    // A batch of the numbers 1, 2 and 3 against the given replies, with or without PIPELINING
    // announced; stopAfter > 0 asks to stop once that many results were handed over.
    void batch_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<bool>("deletion");
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<bool>("closeAfterReplies");
        QTest::addColumn<int>("stopAfter");
        QTest::addColumn<QByteArrayList>("bursts");
        QTest::addColumn<QByteArray>("handedOver"); // "n:size:header|" each, "!n|" for each failed one
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<bool>("connectedAfter");

        // The replies to all six commands in order, and the commands themselves, for the pipelined
        // rows.
        const QByteArray all = headerAndSizeReplies(1) + headerAndSizeReplies(2) + headerAndSizeReplies(3);
        const QByteArray allCommands = headerAndSizeCommands(1) + headerAndSizeCommands(2) + headerAndSizeCommands(3);
        // Without PIPELINING each command is its own burst, written only after the previous reply
        // was read.
        const QByteArrayList lockStep{"TOP 1 0\r\n", "LIST 1\r\n", "TOP 2 0\r\n", "LIST 2\r\n", "TOP 3 0\r\n",
                                      "LIST 3\r\n"};
        const QByteArray allHandedOver = "1:10:Subject: 1|2:20:Subject: 2|3:30:Subject: 3|";
        const QByteArray refused = "error: The server answered: no such message";
        const QByteArray closed = "error: The server closed the connection.";

        // With PIPELINING all six commands go out in one burst before any reply is read.
        QTest::newRow("pipelined: every command before the first reply")
            << true << false << all << false << 0 << QByteArrayList{allCommands} << allHandedOver << QByteArray("ok")
            << true;
        QTest::newRow("lock-step without PIPELINING")
            << false << false << all << false << 0 << lockStep << allHandedOver << QByteArray("ok") << true;

        // TOP 2 is refused, but the reply to LIST 2 is still read and dropped. Message 2 goes to
        // the failure callback, message 3 is still handed over, and the batch returns the refusal.
        const QByteArray secondRefused = headerAndSizeReplies(1) + "-ERR no such message\r\n+OK 2 20\r\n"
                                       + headerAndSizeReplies(3);
        QTest::newRow("pipelined: refusal mid-window, later replies kept, stream in step")
            << true << false << secondRefused << false << 0 << QByteArrayList{allCommands}
            << QByteArray("1:10:Subject: 1|!2|3:30:Subject: 3|") << refused << true;
        // In lock-step the refusal stops the batch after three commands: TOP 1, LIST 1 and TOP 2.
        QTest::newRow("lock-step: refusal ends the batch")
            << false << false << headerAndSizeReplies(1) + "-ERR no such message\r\n" << false << 0 << lockStep.mid(0, 3) << QByteArray("1:10:Subject: 1|!2|")
            << refused << true;
        // Message 2's TOP reply breaks off, so 2 is reported as failed and the batch ends with the
        // closed connection.
        QTest::newRow("pipelined: connection lost mid-window, nothing more read")
            << true << false << headerAndSizeReplies(1) + "+OK\r\nSubj" << true << 0 << QByteArrayList{allCommands}
            << QByteArray("1:10:Subject: 1|!2|") << closed << false;
        // All commands were already written when the stop asks to end, so the client still reads
        // their replies and hands over all three.
        QTest::newRow("pipelined: stop reads what was sent")
            << true << false << all << false << 1 << QByteArrayList{allCommands} << allHandedOver << QByteArray("ok")
            << true;
        // In lock-step nothing was sent ahead, so stopping after message 1 leaves TOP 2 unwritten.
        QTest::newRow("lock-step: stop after the first message")
            << false << false << headerAndSizeReplies(1) << false << 1 << lockStep.mid(0, 2) << QByteArray("1:10:Subject: 1|")
            << QByteArray("ok") << true;

        // A size reply naming another message gives that message no size; the stream stays in step.
        const QByteArray otherSize = headerAndSizeReplies(1) + "+OK\r\nSubject: 2\r\n\r\n.\r\n+OK 999 120\r\n"
                                   + headerAndSizeReplies(3);
        // LIST 2 is answered for message 999, so message 2 gets size -1 while its header is still
        // handed over.
        QTest::newRow("pipelined: size reply for another message")
            << true << false << otherSize << false << 0 << QByteArrayList{allCommands}
            << QByteArray("1:10:Subject: 1|2:-1:Subject: 2|3:30:Subject: 3|") << QByteArray("ok") << true;
        QTest::newRow("lock-step: size reply for another message")
            << false << false << otherSize << false << 0 << lockStep
            << QByteArray("1:10:Subject: 1|2:-1:Subject: 2|3:30:Subject: 3|") << QByteArray("ok") << true;

        const QByteArray deletions = "+OK\r\n-ERR no such message\r\n+OK\r\n";
        // All three DELE commands go in one burst; the refused DELE 2 is not handed over, DELE 3
        // still is, and the batch returns the refusal.
        QTest::newRow("pipelined deletion: refused one skipped, later ones kept")
            << true << true << deletions << false << 0 << QByteArrayList{"DELE 1\r\nDELE 2\r\nDELE 3\r\n"}
            << QByteArray("1|3|") << refused << true;
        QTest::newRow("lock-step deletion: refusal ends the batch")
            << false << true << QByteArray("+OK\r\n-ERR no such message\r\n") << false << 0 << QByteArrayList{"DELE 1\r\n", "DELE 2\r\n"}
            << QByteArray("1|") << refused << true;
    }

    void batch()
    {
        QFETCH(bool, pipelining);
        QFETCH(bool, deletion);
        QFETCH(QByteArray, replies);
        QFETCH(bool, closeAfterReplies);
        QFETCH(int, stopAfter);
        QFETCH(QByteArrayList, bursts);
        QFETCH(QByteArray, handedOver);
        QFETCH(QByteArray, result);
        QFETCH(bool, connectedAfter);

        auto script = std::make_shared<ServerScript>();
        // After the batch, STAT shows whether the stream is still in step.
        script->replies = (pipelining ? pipeliningLoginReplies : loginReplies) + replies
                        + (connectedAfter ? "+OK 3 60\r\n" : "");
        script->closeAfterReplies = closeAfterReplies;
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        // The mode comes from the login: pipeliningLoginReplies announces PIPELINING, loginReplies
        // refuses CAPA.
        QCOMPARE(client.capabilities().pipelining, pipelining);
        // Clears the login's bursts, so only the batch's writes are compared.
        script->bursts.clear();

        QByteArray got;
        int results = 0;
        // The stop check is asked during the batch; a stopAfter of 0 never stops.
        const auto stop = [&] { return stopAfter > 0 && results >= stopAfter; };
        const Pop3Result<void> r =
            deletion ? client.deleteMessages(
                           {1, 2, 3},
                           [&](qint32 number) {
                               got += QByteArray::number(number) + '|';
                               ++results;
                           },
                           stop)
                     : client.retrieveHeaders(
                           {1, 2, 3},
                           [&](Pop3HeaderAndSize &&h) {
                               got += QByteArray::number(h.number) + ':' + QByteArray::number(h.size) + ':'
                                    + h.header.trimmed() + '|';
                               ++results;
                           },
                           stop, {},
                           [&](qint32 number, const Pop3Error &) { got += '!' + QByteArray::number(number) + '|'; });
        QCOMPARE(r ? QByteArray("ok") : errorSummary(r.error()), result);
        QCOMPARE(got, handedOver);
        QByteArrayList written;
        for (const ServerScript::Burst &burst : script->bursts)
            written << burst.written;
        QCOMPARE(written, bursts);
        QCOMPARE(client.isConnected(), connectedAfter);
        if (connectedAfter) // every reply of the batch was read: the next one belongs to the next command
            QCOMPARE(runOperation(client, QStringLiteral("stat")), QByteArray("3"));
    }

    // However long the batch, the commands written and not yet answered stay within the window's
    // bounds: the command count, and the bytes the connection's send buffer holds.
    void pipelineWindowStaysWithinItsBounds_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<qsizetype>("sendBuffer");
        // Two thousand messages with a 4,096-byte send buffer: the bytes of the commands in flight
        // hit the limit first.
        QTest::newRow("bytes bound the window") << 2000 << qsizetype(4096);
        // With a 1 MiB buffer the bytes never bind, so the 6,000 messages are held back by
        // MaxCommandsInFlight.
        QTest::newRow("commands bound the window") << 6000 << qsizetype(1 << 20);
    }

    void pipelineWindowStaysWithinItsBounds()
    {
        QFETCH(int, count);
        QFETCH(qsizetype, sendBuffer);
        auto script = std::make_shared<ServerScript>();
        script->sendBufferSize = sendBuffer;
        script->replies = pipeliningLoginReplies;
        const qsizetype loginBytes = script->replies.size();
        QList<qsizetype> replyEnds;     // offset in the replies where the reply to command i ends
        QList<qsizetype> commandBytes; // bytes of command i
        QList<qint32> numbers;
        for (int n = 1; n <= count; ++n) {
            const QByteArray reply = headerAndSizeReplies(n);
            // TOP's reply ends after the first ".\r\n"; the header line "Subject: n" holds no such
            // sequence.
            const qsizetype topEnd = reply.indexOf(".\r\n") + 3;
            script->replies += reply.first(topEnd);
            // Records two offsets for each message: the end of TOP n's reply, then the end of LIST
            // n's. So command 2n-2 is TOP n and command 2n-1 is LIST n.
            replyEnds << script->replies.size();
            script->replies += reply.mid(topEnd);
            replyEnds << script->replies.size();
            const QByteArray commands = headerAndSizeCommands(n);
            // The bytes of TOP n (up to and including its first '\n') and of LIST n (the rest);
            // for n = 12 these are 10 and 9.
            commandBytes << commands.indexOf('\n') + 1 << commands.size() - commands.indexOf('\n') - 1;
            numbers << n;
        }
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        script->bursts.clear();

        qint32 expected = 1;
        // The callback checks that messages come back in the order asked.
        QVERIFY(client.retrieveHeaders(numbers, [&](Pop3HeaderAndSize &&h) { QCOMPARE(h.number, expected++); }).ok());
        QCOMPARE(expected, count + 1);

        // More than one burst shows the window made the client write in pieces.
        QVERIFY(script->bursts.size() > 1);
        qsizetype sent = 0; // commands written so far
        qsizetype answered = 0;
        QByteArray allWritten;
        for (const ServerScript::Burst &burst : script->bursts) {
            // A command counts as answered once its reply ends within the bytes the script had
            // handed out before this burst.
            while (answered < replyEnds.size() && replyEnds[answered] <= burst.repliesRead)
                ++answered;
            // Each command ends in exactly one '\n', so the count gives the commands written so
            // far.
            sent += burst.written.count('\n');
            qsizetype bytes = 0;
            // Adds up the bytes of the commands written but not yet answered, which is what the
            // send buffer must hold.
            for (qsizetype i = answered; i < sent; ++i)
                bytes += commandBytes[i];
            QVERIFY2(sent - answered <= Pop3PipelineLimits::MaxCommandsInFlight, qPrintable(QString::number(sent - answered)));
            QVERIFY2(bytes <= sendBuffer, qPrintable(QString::number(bytes)));
            // No burst of the batch comes before all the login replies were read.
            QVERIFY(burst.repliesRead >= loginBytes);
            allWritten += burst.written;
        }
        QByteArray allCommands;
        for (int n = 1; n <= count; ++n)
            allCommands += headerAndSizeCommands(n);
        // Together the bursts must hold every command exactly once, in order.
        QCOMPARE(allWritten, allCommands);
    }

    // A server that answers more than it was asked: the extra lines came before the next command was
    // written, so they answer nothing. The session ends there, and nothing is taken from them.
    void replyToNothingEndsTheSession_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<QByteArray>("topReply"); // to "TOP 1 0"
        QTest::addColumn<QByteArray>("statReply");
        QTest::addColumn<QByteArray>("result"); // of the batch of messages 1 and 2, then of STAT

        // The "." after "Subject: 1" ends TOP 1's reply early. What follows ("X-Rest...", "+OK 2
        // 200", ".") is left over and does not answer the next command.
        const QByteArray undotted = "+OK\r\nSubject: 1\r\n.\r\nX-Rest: of the header\r\n+OK 2 200\r\n.\r\n";
        const QByteArray protocolError =
            "error: Unexpected reply from the server: the server sent more than the reply to the last command.";
        const QByteArray notConnected = "error: Not connected to the server.";
        QTest::newRow("lock-step: a bare dot inside a header")
            << false << undotted << QByteArray("+OK 2 60\r\n") << QByteArray(protocolError + " | / " + notConnected + " / " + notConnected);
        QTest::newRow("pipelined: lines after the batch's last reply")
            << true << QByteArray("+OK\r\nSubject: 1\r\n.\r\n") << QByteArray("+OK 2 60\r\n+OK 2 60\r\n")
            << QByteArray("ok | 1:10 2:20 / 2 / " + protocolError);
        QTest::newRow("lock-step: every reply in step")
            << false << QByteArray("+OK\r\nSubject: 1\r\n.\r\n") << QByteArray("+OK 2 60\r\n")
            << QByteArray("ok | 1:10 2:20 / 2 / 2");
    }

    void replyToNothingEndsTheSession()
    {
        QFETCH(bool, pipelining);
        QFETCH(QByteArray, topReply);
        QFETCH(QByteArray, statReply);
        QFETCH(QByteArray, result);

        auto script = std::make_shared<ServerScript>();
        script->replies = "+OK POP3 ready\r\n";
        // Bytes still unread when a command is about to be written count as having arrived before
        // it, so they cannot be that command's reply.
        script->unreadBytesArrivedEarly = true;
        // Replies are made for each command as it is written, not taken from a fixed stream; "LIST
        // 2" gets "+OK 2 20".
        script->answer = [&](const QByteArray &command) -> QByteArray {
            if (command == "CAPA")
                return pipelining ? "+OK\r\nTOP\r\nPIPELINING\r\n.\r\n" : "-ERR unknown command\r\n";
            if (command == "TOP 1 0")
                return topReply;
            if (command == "TOP 2 0")
                return "+OK\r\nSubject: 2\r\n.\r\n";
            if (command.startsWith("LIST "))
                return "+OK " + command.mid(5) + ' ' + QByteArray::number(command.mid(5).toInt() * 10) + "\r\n";
            if (command == "STAT")
                return statReply;
            // Every other command, such as USER and PASS, gets a bare +OK.
            return "+OK\r\n";
        };
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        QByteArray retrieved;
        const Pop3Result<void> batch = client.retrieveHeaders({1, 2}, [&](Pop3HeaderAndSize &&h) {
            retrieved += ' ' + QByteArray::number(h.number) + ':' + QByteArray::number(h.size);
        });
        QByteArray got = (batch ? QByteArray("ok") : errorSummary(batch.error())) + " |" + retrieved;
        // Two STATs: the first shows whether the batch left the stream in step, the second whether
        // lines were left over after the first.
        got += " / " + runOperation(client, QStringLiteral("stat"));
        got += " / " + runOperation(client, QStringLiteral("stat"));
        QCOMPARE(got, result);
    }

    // Workers of their own sessions ask each message's id in the same batch.
    void batchWithUniqueIds_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<QByteArray>("secondId"); // the reply to "UIDL 2"
        QTest::addColumn<QByteArray>("handedOver"); // "n:size:header|" each, "!n|" for each failed one
        QTest::newRow("pipelined") << true << QByteArray("+OK 2 id-2\r\n") << QByteArray("1=id-1|2=id-2|");
        QTest::newRow("lock-step") << false << QByteArray("+OK 2 id-2\r\n") << QByteArray("1=id-1|2=id-2|");
        // UIDL 2 answered for message 3 leaves message 2 with an empty id rather than failing it.
        QTest::newRow("reply naming another number: no id")
            << true << QByteArray("+OK 3 id-3\r\n") << QByteArray("1=id-1|2=|");
        // An id with a blank inside is not taken, so message 2 is handed over with an empty id.
        QTest::newRow("id with a blank: no id") << true << QByteArray("+OK 2 id 2\r\n") << QByteArray("1=id-1|2=|");
    }

    void batchWithUniqueIds()
    {
        QFETCH(bool, pipelining);
        QFETCH(QByteArray, secondId);
        QFETCH(QByteArray, handedOver);
        auto script = std::make_shared<ServerScript>();
        // For each message the replies are TOP, LIST and UIDL in that order, then the STAT reply
        // used at the end.
        script->replies = (pipelining ? pipeliningLoginReplies : loginReplies) + headerAndSizeReplies(1)
                        + "+OK 1 id-1\r\n" + headerAndSizeReplies(2) + secondId + "+OK 2 60\r\n";
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        // Clears the login bytes, so what was written can be compared regardless of how it was
        // split into bursts.
        script->written.clear();
        QByteArray result;
        QVERIFY(client
                    .retrieveHeaders(
                        {1, 2},
                        [&](Pop3HeaderAndSize &&r) { result += QByteArray::number(r.number) + '=' + r.uniqueId + '|'; },
                        {}, {.size = true, .uniqueId = true})
                    .ok());
        QCOMPARE(result, handedOver);
        // Per message the order is TOP, LIST, UIDL, the same with and without PIPELINING.
        QCOMPARE(script->written, headerAndSizeCommands(1) + "UIDL 1\r\n" + headerAndSizeCommands(2) + "UIDL 2\r\n");
        // The reply stream is still in step.
        QCOMPARE(runOperation(client, QStringLiteral("stat")), QByteArray("2"));
    }

    // Headers alone (the sizes came from a listing), with the batch taking further numbers as it
    // goes: every number asked once, in order, and the reply stream in step afterwards. A number
    // below 1 among the further ones ends the batch before any of them is sent.
    void batchTakesFurtherNumbers_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<QList<QList<qint32>>>("parts"); // what the batch is given, then takes
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QByteArray>("written");
        // The batch starts with {1}; the supplier then gives {2, 3}, then an empty list, which
        // ends the supply.
        const QList<QList<qint32>> three{{1}, {2, 3}, {}};
        QTest::newRow("pipelined") << true << three << QByteArray("ok 1:-1 2:-1 3:-1") << QByteArray("1 2 3");
        QTest::newRow("lock-step") << false << three << QByteArray("ok 1:-1 2:-1 3:-1") << QByteArray("1 2 3");
        // The further numbers {2, 0, 3} are refused as a whole: only message 1 is asked, and the 0
        // makes the batch fail after 1 was handed over.
        QTest::newRow("a number below 1")
            << true << QList<QList<qint32>>{{1}, {2, 0, 3}} << QByteArray("error: Invalid input: message number 0 is below 1. 1:-1")
            << QByteArray("1");
    }

    void batchTakesFurtherNumbers()
    {
        QFETCH(bool, pipelining);
        QFETCH(QList<QList<qint32>>, parts);
        QFETCH(QByteArray, result);
        QFETCH(QByteArray, written);
        auto script = std::make_shared<ServerScript>();
        script->replies = pipelining ? pipeliningLoginReplies : loginReplies;
        // Only TOP replies, since sizes are turned off and no LIST is written.
        for (int n = 1; n <= 3; ++n)
            script->replies += "+OK\r\nSubject: " + QByteArray::number(n) + "\r\n\r\n.\r\n";
        script->replies += "+OK 3 60\r\n";
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        script->written.clear();
        QByteArray got;
        qsizetype part = 1;
        const Pop3Result<void> r = client.retrieveHeaders(
            parts[0], [&](Pop3HeaderAndSize &&h) { got += ' ' + QByteArray::number(h.number) + ':' + QByteArray::number(h.size); },
            {}, {.size = false}, {}, [&] { return parts.value(part++); });
        QCOMPARE((r ? QByteArray("ok") : errorSummary(r.error())) + got, result);
        QByteArrayList asked;
        for (const QByteArray &line : script->written.split('\n')) {
            if (!line.isEmpty())
                asked << line.mid(4, line.indexOf(' ', 4) - 4);
        }
        QCOMPARE(asked.join(' '), written);
        // With size off, the batch must write no LIST command.
        QVERIFY(!script->written.contains("LIST"));
        if (r)
            QCOMPARE(runOperation(client, QStringLiteral("stat")), QByteArray("3"));
    }

    // The listing commands written ahead: in one write to a server that pipelines, none to one that
    // does not; the calls read the replies in turn, and whatever the caller does not ask for is read
    // and dropped before the next command, so that its reply is never taken from a listing.
    void listingCommandsSentAhead_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<QByteArray>("uidlReply");
        QTest::addColumn<QString>("calls"); // "stat", "uidl", "list", "header", "quit"
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QByteArray>("firstWrite");
        const QByteArray ids = "+OK\r\n1 a\r\n2 b\r\n.\r\n";
        // With PIPELINING, STAT, UIDL and LIST go in one write, and each call reads its reply in
        // turn.
        QTest::newRow("all three asked for") << true << ids << QStringLiteral("stat uidl list header")
                                             << QByteArray("2 2 ids 2 sizes header Subject: 1")
                                             << QByteArray("STAT\r\nUIDL\r\nLIST\r\n");
        // The refused UIDL comes back as a failure. The LIST reply nobody asked for is read and
        // dropped before TOP is written, so the header is not taken from the listing.
        QTest::newRow("ids refused, then a header")
            << true << QByteArray("-ERR no ids\r\n") << QStringLiteral("stat uidl header")
            << QByteArray("2 refused header Subject: 1") << QByteArray("STAT\r\nUIDL\r\nLIST\r\n");
        // The UIDL and LIST replies are read and dropped before QUIT.
        QTest::newRow("STAT alone, then QUIT") << true << ids << QStringLiteral("stat quit")
                                               << QByteArray("2 quit") << QByteArray("STAT\r\nUIDL\r\nLIST\r\n");
        // Without PIPELINING only STAT goes first; UIDL and LIST are written when they are asked
        // for.
        QTest::newRow("server without pipelining") << false << ids << QStringLiteral("stat uidl list")
                                                   << QByteArray("2 2 ids 2 sizes") << QByteArray("STAT\r\n");
    }

    void listingCommandsSentAhead()
    {
        QFETCH(bool, pipelining);
        QFETCH(QByteArray, uidlReply);
        QFETCH(QString, calls);
        QFETCH(QByteArray, result);
        QFETCH(QByteArray, firstWrite);
        auto script = std::make_shared<ServerScript>();
        // The replies in a fixed order: STAT, UIDL, LIST, then TOP and LIST for a header, then
        // QUIT.
        script->replies = (pipelining ? pipeliningLoginReplies : loginReplies) + "+OK 2 30\r\n" + uidlReply
                        + "+OK\r\n1 10\r\n2 20\r\n.\r\n" + headerAndSizeReplies(1) + "+OK bye\r\n";
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        script->bursts.clear();
        QVERIFY(client.sendListingCommandsAhead().ok());
        QByteArrayList got;
        for (const QString &call : calls.split(QLatin1Char(' '))) {
            if (call == QLatin1String("stat")) {
                const Pop3Result<qint32> count = client.messageCount();
                got << (count ? QByteArray::number(*count) : errorSummary(count.error()));
            } else if (call == QLatin1String("uidl")) {
                // The argument is the mailbox's message count, the 2 from STAT.
                const auto ids = client.uniqueIdListing(2);
                got << (ids ? QByteArray::number(ids->size()) + " ids" : QByteArray("refused"));
            } else if (call == QLatin1String("list")) {
                const auto sizes = client.sizeListing(2);
                got << (sizes ? QByteArray::number(sizes->size()) + " sizes" : errorSummary(sizes.error()));
            } else if (call == QLatin1String("header")) {
                QByteArray header;
                const Pop3Result<void> r = client.retrieveHeaders(
                    {1}, [&](Pop3HeaderAndSize &&h) { header = h.header.trimmed(); });
                got << (r ? "header " + header : errorSummary(r.error()));
            } else {
                got << (client.disconnect() ? QByteArray("quit") : QByteArray("quit failed"));
            }
        }
        QCOMPARE(got.join(' '), result);
        QVERIFY(!script->bursts.isEmpty());
        QCOMPARE(script->bursts.first().written, firstWrite);
    }

    // Each row logs in and asks for the listing of a mailbox of three messages; then, if the session
    // is still open, STAT shows whether the reply stream is still in step.
    void uniqueIdListing_data()
    {
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<bool>("connectedAfter");

        // Lines come back in the server's order, even when that is not ascending.
        QTest::newRow("every message") << QByteArray("+OK\r\n1 a1\r\n2 b2\r\n3 c3\r\n.\r\n")
                                       << QByteArray("1=a1 2=b2 3=c3") << true;
        QTest::newRow("fewer lines than messages, any order")
            << QByteArray("+OK\r\n3 c3\r\n1 a1\r\n.\r\n") << QByteArray("3=c3 1=a1") << true;
        QTest::newRow("empty mailbox") << QByteArray("+OK\r\n.\r\n") << QByteArray("") << true;
        QTest::newRow("server without UIDL")
            << QByteArray("-ERR unknown command\r\n") << QByteArray("error: The server answered: unknown command")
            << true;
        // The malformed line "2 b 2" rejects the whole listing, but the client reads on to the
        // dot, so STAT still gets its own reply.
        QTest::newRow("malformed line: read to the end, session in step")
            << QByteArray("+OK\r\n1 a1\r\n2 b 2\r\n3 c3\r\n.\r\n")
            << QByteArray("error: The server's reply can't be used: UIDL reply \"2 b 2\"") << true;
        // Message 4 is beyond the three messages given as the count.
        QTest::newRow("number beyond the mailbox")
            << QByteArray("+OK\r\n4 d4\r\n.\r\n")
            << QByteArray("error: The server's reply can't be used: the UIDL listing names message 4 twice or beyond the 3 "
                          "messages of the mailbox.")
            << true;
        QTest::newRow("number twice") << QByteArray("+OK\r\n1 a1\r\n1 b2\r\n.\r\n")
                                      << QByteArray("error: The server's reply can't be used: the UIDL listing names message 1 "
                                                    "twice or beyond the 3 messages of the mailbox.")
                                      << true;
        // Two messages sharing an id make the whole listing unusable.
        QTest::newRow("id twice") << QByteArray("+OK\r\n1 a1\r\n2 a1\r\n.\r\n")
                                  << QByteArray("error: The server's reply can't be used: the UIDL listing gives the id \"a1\" to "
                                                "two messages.")
                                  << true;
        // After more lines than the three messages allow, the client stops reading the rest and
        // closes the session.
        QTest::newRow("more lines than messages closes")
            << QByteArray("+OK\r\n1 a\r\n2 b\r\n3 c\r\n1 a\r\n") + QByteArray("1 x\r\n").repeated(100000)
            << QByteArray("error: The server's reply is too large: the UIDL listing has more lines than the 3 "
                          "messages of the mailbox.")
            << false;
        // Ids too long or not printable leave the session in step: the check goes on without ids.
        QTest::newRow("id of 75 characters")
            << QByteArray("+OK\r\n1 a1\r\n2 ") + QByteArray(75, 'u') + "\r\n3 c3\r\n.\r\n"
            << QByteArray("error: The server's reply can't be used: the UIDL listing holds an id longer than 70 "
                          "characters.")
            << true;
        // Past the line bound the error is the same, and the session still stays in step.
        QTest::newRow("id of 100 KiB, past the line bound")
            << QByteArray("+OK\r\n1 a1\r\n2 ") + QByteArray(100 * 1024, 'u') + "\r\n3 c3\r\n.\r\n"
            << QByteArray("error: The server's reply can't be used: the UIDL listing holds an id longer than 70 "
                          "characters.")
            << true;
        // The error quotes the line with the control character 0x7f shown as a blank: "1 a 1".
        QTest::newRow("id with a control character")
            << QByteArray("+OK\r\n1 a\x7f" "1\r\n.\r\n")
            << QByteArray("error: The server's reply can't be used: UIDL reply \"1 a 1\"") << true;
        QTest::newRow("cut off closes") << QByteArray("+OK\r\n1 a1\r\n")
                                        << QByteArray("error: The server closed the connection.") << false;
    }

    void uniqueIdListing()
    {
        QFETCH(QByteArray, replies);
        QFETCH(QByteArray, result);
        QFETCH(bool, connectedAfter);

        auto script = std::make_shared<ServerScript>();
        // STAT's reply is added only for rows whose session survives; closeAfterReplies makes any
        // further read fail.
        script->replies = loginReplies + replies + (connectedAfter ? "+OK 3 300\r\n" : "");
        script->closeAfterReplies = true;
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        const Pop3Result<QList<Pop3UniqueIdLine>> listing = client.uniqueIdListing(3);
        QByteArrayList summary;
        if (listing) {
            for (const Pop3UniqueIdLine &line : *listing)
                summary << QByteArray::number(line.number) + '=' + line.uid;
        }
        QCOMPARE(listing ? summary.join(' ') : errorSummary(listing.error()), result);
        QCOMPARE(client.isConnected(), connectedAfter);
        if (connectedAfter)
            QCOMPARE(runOperation(client, QStringLiteral("stat")), QByteArray("3"));
    }

    // A caller that lists only the newest messages keeps only their ids; every line is still read
    // and checked, and the session stays in step.
    void uniqueIdListingKeepsFromTheLowestNumberOn()
    {
        // Each case is replies, lowest number kept, and the expected result. The second shows that
        // a duplicate id among dropped lines does not fail the listing. The third shows that a
        // malformed line below the lowest number still does.
        const QList<std::tuple<QByteArray, qint32, QByteArray>> cases{
            {"+OK\r\n1 a1\r\n2 b2\r\n3 c3\r\n.\r\n", 2, "2=b2 3=c3"},
            {"+OK\r\n1 same\r\n2 same\r\n3 c3\r\n.\r\n", 3, "3=c3"},
            {"+OK\r\n1 a 1\r\n3 c3\r\n.\r\n", 3, "error: The server's reply can't be used: UIDL reply \"1 a 1\""},
        };
        for (const auto &[replies, lowestKept, result] : cases) {
            auto script = std::make_shared<ServerScript>();
            script->replies = loginReplies + replies + "+OK 3 300\r\n";
            Pop3Client client(scriptedChannelFactory(script));
            client.setSettings(scriptedSettings());
            QVERIFY(client.connectAndLogin().ok());
            const Pop3Result<QList<Pop3UniqueIdLine>> listing = client.uniqueIdListing(3, lowestKept);
            QByteArrayList summary;
            if (listing) {
                for (const Pop3UniqueIdLine &line : *listing)
                    summary << QByteArray::number(line.number) + '=' + line.uid;
            }
            QCOMPARE(listing ? summary.join(' ') : errorSummary(listing.error()), result);
            QCOMPARE(runOperation(client, QStringLiteral("stat")), QByteArray("3"));
        }
        // The sizes the same way.
        auto script = std::make_shared<ServerScript>();
        script->replies = loginReplies + "+OK\r\n1 10\r\n2 20\r\n3 30\r\n.\r\n+OK 3 300\r\n";
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        // Keeps messages 2 and 3 of three; the 1 10 line is read and dropped.
        const Pop3Result<QList<Pop3SizeLine>> sizes = client.sizeListing(3, 2);
        QVERIFY(sizes.ok());
        QCOMPARE(sizes->size(), 2);
        QCOMPARE(sizes->front().number, 2);
        QCOMPARE(runOperation(client, QStringLiteral("stat")), QByteArray("3"));
    }

    // As uniqueIdListing: a mailbox of three messages, then STAT when the session stays open.
    void sizeListing_data()
    {
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<bool>("connectedAfter");

        // Text after a size ("extra") is ignored, and a size of 0 is accepted.
        QTest::newRow("every message, text after a size")
            << QByteArray("+OK 3 messages\r\n1 120\r\n2 4270 extra\r\n3 0\r\n.\r\n") << QByteArray("1=120 2=4270 3=0")
            << true;
        QTest::newRow("empty mailbox") << QByteArray("+OK\r\n.\r\n") << QByteArray("") << true;
        QTest::newRow("refused") << QByteArray("-ERR not now\r\n") << QByteArray("error: The server answered: not now")
                                 << true;
        // 99,999,999,999 does not fit in 32 bits, so the line is refused and the reply is read to
        // its end.
        QTest::newRow("size beyond 32 bits: read to the end, session in step")
            << QByteArray("+OK\r\n1 120\r\n2 99999999999\r\n3 5\r\n.\r\n")
            << QByteArray("error: The server's reply can't be used: LIST reply \"2 99999999999\"") << true;
        QTest::newRow("number beyond the mailbox")
            << QByteArray("+OK\r\n4 10\r\n.\r\n")
            << QByteArray("error: The server's reply can't be used: the LIST listing names message 4 twice or beyond the 3 "
                          "messages of the mailbox.")
            << true;
        // The quoted line is cut to 200 characters, "1 1" and 197 zeros, followed by "...".
        QTest::newRow("line of 100 KiB, past the line bound")
            << QByteArray("+OK\r\n1 1") + QByteArray(100 * 1024, '0') + "\r\n.\r\n"
            << QByteArray("error: The server's reply can't be used: LIST reply \"1 1") + QByteArray(197, '0') + "...\"" << true;
        QTest::newRow("more lines than messages closes")
            << QByteArray("+OK\r\n1 1\r\n2 2\r\n3 3\r\n") + QByteArray("1 1\r\n").repeated(100000)
            << QByteArray("error: The server's reply is too large: the LIST listing has more lines than the 3 messages of "
                          "the mailbox.")
            << false;
    }

    void sizeListing()
    {
        QFETCH(QByteArray, replies);
        QFETCH(QByteArray, result);
        QFETCH(bool, connectedAfter);

        auto script = std::make_shared<ServerScript>();
        script->replies = loginReplies + replies + (connectedAfter ? "+OK 3 300\r\n" : "");
        script->closeAfterReplies = true;
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        const Pop3Result<QList<Pop3SizeLine>> listing = client.sizeListing(3);
        QByteArrayList summary;
        if (listing) {
            for (const Pop3SizeLine &line : *listing)
                summary << QByteArray::number(line.number) + '=' + QByteArray::number(line.size);
        }
        QCOMPARE(listing ? summary.join(' ') : errorSummary(listing.error()), result);
        QCOMPARE(client.isConnected(), connectedAfter);
        if (connectedAfter)
            QCOMPARE(runOperation(client, QStringLiteral("stat")), QByteArray("3"));
    }

    void negativeReplyLeavesStreamInStep()
    {
        auto script = std::make_shared<ServerScript>();
        script->replies = loginReplies + "-ERR no such message\r\n+OK 2 300\r\n";
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        // The negative status comes back as a value, and STAT then reads its own reply.
        QCOMPARE(runOperation(client, QStringLiteral("preview 1")), QByteArray("-ERR no such message"));
        QCOMPARE(runOperation(client, QStringLiteral("stat")), QByteArray("2"));
    }

    void closedConnectionSendsNothing()
    {
        auto script = std::make_shared<ServerScript>();
        // The junk STAT reply closes the session; the second reply is never read.
        script->replies = loginReplies + "+OK 5x 1\r\n+OK 5 1\r\n";
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        QVERIFY(!client.messageCount().ok());
        const Pop3Result<qint32> after = client.messageCount();
        QVERIFY(!after.ok());
        QCOMPARE(after.error().code, Pop3ErrorCode::NotConnected);
        // The second messageCount fails as not connected without writing STAT again.
        QCOMPARE(script->written, loginWritten + "STAT\r\n");
    }

    void statusTexts()
    {
        auto script = std::make_shared<ServerScript>();
        // Greeting, STLS accepted, CAPA refused, USER, PASS, QUIT: one reply for each step in the
        // states compared below.
        script->replies = "+OK ready\r\n+OK Begin TLS\r\n-ERR\r\n+OK\r\n+OK\r\n+OK bye\r\n";
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings(Pop3Security::StartTls));
        QStringList texts;
        QList<Pop3Client::State> states;
        client.setStatusCallback([&](Pop3Client::State state, const QString &text) {
            states << state;
            texts << text;
        });
        QVERIFY(client.connectAndLogin().ok());
        QVERIFY(client.disconnect().ok());
        using S = Pop3Client::State;
        // StartingTls comes between Connected and LoggingIn, and each state is reported once.
        QCOMPARE(states, (QList<S>{S::Connecting, S::Connected, S::StartingTls, S::LoggingIn, S::LoggedIn,
                                   S::Disconnecting, S::Disconnected}));
        QCOMPARE(texts, (QStringList{QStringLiteral("Connecting to mail.example:110..."),
                                     QStringLiteral("Connected to mail.example."), QStringLiteral("Starting TLS..."),
                                     QStringLiteral("Logging in as ann..."), QStringLiteral("Logged in."),
                                     QStringLiteral("Disconnecting..."), QStringLiteral("Disconnected.")}));
    }

    void lostConnectionReportsDisconnected()
    {
        auto script = std::make_shared<ServerScript>();
        script->replies = loginReplies;
        script->closeAfterReplies = true;
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());
        QVERIFY(client.connectAndLogin().ok());
        QList<Pop3Client::State> states;
        // The callback is set after login, so only what happens during messageCount is recorded.
        client.setStatusCallback([&](Pop3Client::State state, const QString &) { states << state; });
        // The replies are used up and the channel closes, so STAT fails as a closed connection and
        // the client reports Disconnected.
        QCOMPARE(client.messageCount().error().code, Pop3ErrorCode::ConnectionClosed);
        QCOMPARE(states, QList<Pop3Client::State>{Pop3Client::State::Disconnected});
    }
};

// Runs with a QCoreApplication; the .moc include is needed because the Q_OBJECT class lives in
// this .cpp file.
QTEST_GUILESS_MAIN(TestPop3Client)
#include "tst_pop3client.moc"
