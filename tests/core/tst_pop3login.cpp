/*
 * Runs Pop3Client's login against a scripted server channel and checks which login method it
 * picks, the exact bytes it writes and the error text it reports. Each data-driven test builds a
 * ServerScript whose replies are the greeting, the CAPA answer and the row's replies, then hands
 * it to the client through scriptedChannelFactory and calls connectAndLogin once. The
 * anonymous-namespace helpers compute what a server expects: readableWritten masks the random
 * SCRAM nonce so the written bytes can be compared as literals, and cramMd5Answer and ScramServer
 * compute the CRAM-MD5 answer and the server side of SCRAM-SHA-256. After a failed login, the
 * tests expect the client to be disconnected and the script's last event to be "close".
 */
#include "pop3/pop3client.h"
#include "pop3/pop3login.h"
#include "support/scriptedchannel.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QtTest>

// The enums must be registered as metatypes so that QTest::addColumn and QFETCH can carry them in
// data rows.
Q_DECLARE_METATYPE(Pop3Security)
Q_DECLARE_METATYPE(Pop3LoginMethod)

namespace {
// What the client wrote, with the random nonce of a SCRAM initial response decoded and masked:
// "AUTH SCRAM-SHA-256 {n,,n=ann,r=NONCE}".
QByteArray readableWritten(QByteArray written)
{
    // The pattern is static, so it is compiled once. It captures the mechanism name and the base64
    // initial response. The character class stops before "\r\n", so the line end stays outside the
    // match. Written bytes without such a command come back unchanged.
    static const QRegularExpression scram(QStringLiteral("AUTH (SCRAM-SHA-[0-9]+) ([A-Za-z0-9+/=]+)"));
    const QRegularExpressionMatch match = scram.match(QString::fromLatin1(written));
    if (!match.hasMatch())
        return written;
    // The "r=" pattern stops at the next comma, so only the nonce value is replaced and the GS2
    // header and user name stay as sent.
    QByteArray clientFirst = QByteArray::fromBase64(match.captured(2).toLatin1());
    clientFirst.replace(QRegularExpression(QStringLiteral("r=[^,]+")).match(QString::fromLatin1(clientFirst))
                            .captured().toLatin1(),
                        "r=NONCE");
    // fromLatin1 maps each byte to one character, so the captured offsets are valid byte offsets
    // into written. The result keeps the trailing "\r\n", for example "AUTH SCRAM-SHA-256
    // {n,,n=ann,r=NONCE}\r\n".
    return written.replace(match.capturedStart(), match.capturedLength(),
                           "AUTH " + match.captured(1).toLatin1() + " {" + clientFirst + '}');
}

// The client's answer to a CRAM-MD5 challenge (RFC 2195), base64-encoded as sent.
QByteArray cramMd5Answer(const QByteArray &user, const QByteArray &password, const QByteArray &challenge)
{
    // The MD5 HMAC of the decoded challenge, keyed by the password, becomes lowercase hex after
    // the user name and a blank, and the whole line is then base64-encoded. Callers pass the
    // challenge as the server sent it before its base64 encoding.
    return (user + ' ' + QMessageAuthenticationCode::hash(challenge, password, QCryptographicHash::Md5).toHex())
        .toBase64();
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    // Qt takes the message before the key; this wrapper puts the key first to match the HMAC(key,
    // message) notation of SCRAM.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QByteArray exclusiveOr(QByteArray bytes, const QByteArray &mask)
{
    // The mask must be at least as long as bytes. Every caller passes two 32-byte SHA-256 results.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ mask[i]);
    return bytes;
}

// The server side of SCRAM-SHA-256 (RFC 5802, RFC 7677) for the password "open sesame": it answers
// the client's first message with its nonce followed by serverFirstRest ("s=...,i=..."), checks the
// client's proof, and proves itself.
struct ScramServer
{
    // The text that follows the server nonce in the server's first message. The test row sets it,
    // for example "s=...,i=4096".
    QByteArray serverFirstRest;
    // The client's first message without its GS2 header. It is kept because the AuthMessage that
    // the proof check needs starts with it.
    QByteArray clientFirstBare;
    // The server's first message as sent, before base64. It is the second part of the AuthMessage.
    QByteArray serverFirst;

    // Answers one client line. The AUTH line must come before the client's final message, because
    // the proof check reads both stored messages.
    QByteArray answer(const QByteArray &line)
    {
        if (line.startsWith("AUTH SCRAM-SHA-256 ")) {
            // 19 is the length of "AUTH SCRAM-SHA-256 ". Dropping three bytes assumes the header
            // carries no authorization identity.
            clientFirstBare = QByteArray::fromBase64(line.sliced(19)).sliced(3); // after the GS2 header "n,,"
            // indexOf(",r=") + 1 skips the comma, so the server nonce is the client nonce with a
            // fixed suffix appended. For "n=ann,r=abc" the message becomes "r=abc" + suffix + ","
            // + serverFirstRest.
            serverFirst = clientFirstBare.sliced(clientFirstBare.indexOf(",r=") + 1) + "3rfcNHYJY1ZVvWVs7j,"
                        + serverFirstRest;
            return "+ " + serverFirst.toBase64() + "\r\n";
        }
        // The client writes "*" when it cancels, which the tests expect after it rejects the
        // server's first message.
        if (line == "*")
            return "-ERR [AUTH] Authentication cancelled.\r\n";
        if (line.isEmpty()) // the client's answer to the server's proof
            return "+OK Logged in.\r\n";
        // CAPA gets nothing from here; the script's queued replies hold the CAPA list.
        if (line == "CAPA")
            return {};
        // The AuthMessage is the client's first message, the server's first message, and the
        // client's final message up to but not including ",p=", all joined by commas.
        const QByteArray clientFinal = QByteArray::fromBase64(line);
        const qsizetype proofAt = clientFinal.indexOf(",p=");
        const QByteArray authMessage = clientFirstBare + ',' + serverFirst + ',' + clientFinal.first(proofAt);
        // toInt returns 0 for a count it cannot parse; pbkdf2 then returns its first block alone.
        const QByteArray saltedPassword = pbkdf2("open sesame", QByteArray::fromBase64(attribute('s')),
                                                 attribute('i').toInt());
        const QByteArray clientKey = hmacSha256(saltedPassword, "Client Key");
        const QByteArray storedKey = QCryptographicHash::hash(clientKey, QCryptographicHash::Sha256);
        // ClientProof = ClientKey XOR HMAC(StoredKey, AuthMessage), and the client's decoded p=
        // value must match it byte for byte.
        const QByteArray proof = exclusiveOr(clientKey, hmacSha256(storedKey, authMessage));
        if (QByteArray::fromBase64(clientFinal.sliced(proofAt + 3)) != proof)
            return "-ERR [AUTH] Authentication failed.\r\n";
        const QByteArray serverSignature = hmacSha256(hmacSha256(saltedPassword, "Server Key"), authMessage);
        // The server's final message "v=..." is base64-encoded once more, because SASL
        // continuations carry base64.
        return "+ " + ("v=" + serverSignature.toBase64()).toBase64() + "\r\n";
    }

    // Returns the value of the first field of serverFirstRest named "x=" for the given letter, or
    // an empty array when no field has that name. The nonce is not searched.
    QByteArray attribute(char name) const
    {
        for (const QByteArray &field : serverFirstRest.split(','))
            if (field.startsWith(QByteArray(1, name) + '='))
                return field.sliced(2);
        return {};
    }

    // SCRAM's Hi(): PBKDF2 with HMAC-SHA-256, one block.
    static QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations)
    {
        // U1 = HMAC(password, salt followed by the 4-byte big-endian block index 1). With
        // iterations of 1 or less, the loop does not run and U1 is the result.
        QByteArray block = hmacSha256(password, salt + QByteArray("\0\0\0\1", 4));
        QByteArray result = block;
        for (int i = 1; i < iterations; ++i)
            result = exclusiveOr(result, block = hmacSha256(password, block));
        return result;
    }
};
} // namespace

// Each slot builds its own ServerScript and Pop3Client, so no state carries between rows.
class TestPop3Login : public QObject
{
    Q_OBJECT

private slots:
    // The method chosen after CAPA and the exact bytes of its exchange. The digests are the known
    // answers of RFC 1939 (APOP) and RFC 2195 (CRAM-MD5).
    void exchange_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("capaReply");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("replies"); // after CAPA
        QTest::addColumn<QByteArray>("written"); // after CAPA
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("result");

        // A refused CAPA leaves the client only the greeting to choose by.
        const QByteArray noCapa = "-ERR unknown command\r\n";
        // The list order is not the client's order: PLAIN is listed first, yet the rows below
        // expect a SCRAM method to win.
        const QByteArray allMechanisms = "+OK\r\nUSER\r\nSASL PLAIN CRAM-MD5 SCRAM-SHA-1 SCRAM-SHA-256\r\n.\r\n";
        const QByteArray timestampGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>";
        const QString ann = QStringLiteral("ann");
        const QString sesame = QStringLiteral("open sesame");

        // Only the AUTH line is written after CAPA. A refusal of SCRAM-SHA-256 gets no fallback to
        // the other mechanisms.
        QTest::newRow("SCRAM-SHA-256 before the others; its refusal is final")
            << timestampGreeting << allMechanisms << ann << sesame
            << QByteArray("-ERR [AUTH] Authentication failed.\r\n")
            << QByteArray("AUTH SCRAM-SHA-256 {n,,n=ann,r=NONCE}\r\n") << QByteArray("SCRAM-SHA-256")
            << QByteArray("error: Login failed: [AUTH] Authentication failed.");
        QTest::newRow("SCRAM-SHA-1 when SHA-256 is not offered")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL CRAM-MD5 SCRAM-SHA-1\r\n.\r\n") << ann << sesame
            << QByteArray("-ERR no\r\n") << QByteArray("AUTH SCRAM-SHA-1 {n,,n=ann,r=NONCE}\r\n")
            << QByteArray("SCRAM-SHA-1") << QByteArray("error: Login failed: no");
        // CRAM-MD5 wins here even though the greeting carries a time stamp that would allow APOP.
        QTest::newRow("CRAM-MD5 before APOP and PLAIN")
            << timestampGreeting << QByteArray("+OK\r\nSASL PLAIN CRAM-MD5\r\n.\r\n") << QStringLiteral("tim")
            << QStringLiteral("tanstaaftanstaaf")
            << QByteArray("+ PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n+OK maildrop locked\r\n")
            << QByteArray("AUTH CRAM-MD5\r\ndGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n")
            << QByteArray("CRAM-MD5") << QByteArray("ok");
        QTest::newRow("APOP with a time stamp, server without CAPA")
            << timestampGreeting << noCapa << QStringLiteral("mrose") << QStringLiteral("tanstaaf")
            << QByteArray("+OK mrose's maildrop has 2 messages\r\n")
            << QByteArray("APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n") << QByteArray("APOP") << QByteArray("ok");
        // Without "@", the brackets are no time stamp, so with CAPA refused the client uses USER
        // and PASS.
        QTest::newRow("brackets without @ are no time stamp")
            << QByteArray("+OK ready <1896.697170952>") << noCapa << ann << sesame << QByteArray("+OK\r\n+OK\r\n")
            << QByteArray("USER ann\r\nPASS open sesame\r\n") << QByteArray("USER") << QByteArray("ok");
        // The initial response is short: 16 bytes give 24 base64 characters, so it goes on the
        // AUTH line.
        QTest::newRow("PLAIN with an initial response")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL LOGIN PLAIN\r\n.\r\n") << ann << sesame
            << QByteArray("+OK\r\n") << QByteArray("AUTH PLAIN AGFubgBvcGVuIHNlc2FtZQ==\r\n") << QByteArray("PLAIN")
            << QByteArray("ok");
        // The response here is 1 + 200 + 1 + 11 = 213 bytes, or 284 base64 characters. The client
        // sends "AUTH PLAIN" alone, waits for the empty "+ " challenge and then sends the response
        // on its own line.
        QTest::newRow("PLAIN too long for the command line waits for the empty challenge")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL PLAIN\r\n.\r\n") << QString(200, u'u') << sesame
            << QByteArray("+ \r\n+OK\r\n")
            << "AUTH PLAIN\r\n" + ('\0' + QByteArray(200, 'u') + '\0' + "open sesame").toBase64() + "\r\n"
            << QByteArray("PLAIN") << QByteArray("ok");
        // The client knows neither GSSAPI nor LOGIN, so it falls back to USER and PASS, and the
        // refusal of PASS is reported.
        QTest::newRow("no mechanism the client knows: USER and PASS")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nUSER\r\nSASL GSSAPI LOGIN\r\n.\r\n") << ann << sesame
            << QByteArray("+OK\r\n-ERR [AUTH] wrong password\r\n") << QByteArray("USER ann\r\nPASS open sesame\r\n")
            << QByteArray("USER") << QByteArray("error: Login failed: [AUTH] wrong password");
        QTest::newRow("challenge that is not base64 closes")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL CRAM-MD5\r\n.\r\n") << ann << sesame
            << QByteArray("+ <1896.697170952@example>\r\n") << QByteArray("AUTH CRAM-MD5\r\n") << QByteArray("CRAM-MD5")
            << QByteArray("error: Unexpected reply from the server: the server sent an authentication challenge that "
                          "is not valid base64.");
        // Decoding is strict: a challenge whose base64 lacks its "=" padding counts as invalid.
        QTest::newRow("challenge without its padding closes")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL CRAM-MD5\r\n.\r\n") << ann << sesame
            << QByteArray("+ PDE4OTYuNjk3MTcwOTUyQGV4YW1wbGU\r\n") << QByteArray("AUTH CRAM-MD5\r\n")
            << QByteArray("CRAM-MD5")
            << QByteArray("error: Unexpected reply from the server: the server sent an authentication challenge that "
                          "is not valid base64.");
        // A "+" not followed by a blank is no continuation, and the error quotes the whole reply.
        QTest::newRow("continuation without a blank closes")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL CRAM-MD5\r\n.\r\n") << ann << sesame
            << QByteArray("+PDE4OTYuNjk3MTcwOTUyQGV4YW1wbGU+\r\n") << QByteArray("AUTH CRAM-MD5\r\n")
            << QByteArray("CRAM-MD5")
            << QByteArray("error: Unexpected reply from the server: +PDE4OTYuNjk3MTcwOTUyQGV4YW1wbGU+");
        // "+OK" arrives before the client has sent its CRAM-MD5 answer, so the login is refused
        // even though the server accepted it.
        QTest::newRow("acceptance before the exchange is complete is refused")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL CRAM-MD5\r\n.\r\n") << ann << sesame
            << QByteArray("+OK welcome\r\n") << QByteArray("AUTH CRAM-MD5\r\n") << QByteArray("CRAM-MD5")
            << QByteArray("error: Login failed: the server accepted the login before the authentication was complete.");
        // PLAIN expects nothing after its response. A further "+ " challenge makes the client
        // write "*" to cancel, and the failure is reported.
        QTest::newRow("PLAIN given more challenges is cancelled")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL PLAIN\r\n.\r\n") << ann << sesame
            << QByteArray("+ \r\n-ERR cancelled\r\n") << QByteArray("AUTH PLAIN AGFubgBvcGVuIHNlc2FtZQ==\r\n*\r\n")
            << QByteArray("PLAIN")
            << QByteArray("error: Login failed: the authentication was stopped: the server sent more data after the "
                          "login was complete.");
    }

    void exchange()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, capaReply);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, replies);
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, result);

        auto script = std::make_shared<ServerScript>();
        // The greeting has its "\r\n" added here; the CAPA reply and the row's replies already end
        // in one.
        script->replies = greeting + "\r\n" + capaReply + replies;
        script->closeAfterReplies = true;
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings(Pop3Security::None, user, password));

        const Pop3Result<void> login = client.connectAndLogin();
        // Success and failure are folded into one string, so a failing row shows the client's
        // error text in the comparison.
        QCOMPARE(login ? QByteArray("ok") : "error: " + login.error().text().toUtf8(), result);
        // CAPA is always the first command after the greeting. The SCRAM nonce is masked before
        // comparing.
        QCOMPARE(readableWritten(script->written), "CAPA\r\n" + written);
        QCOMPARE(client.loginMethod(), method);
        // A failed login must leave no open connection.
        QCOMPARE(client.isConnected(), login.ok());
        if (!login)
            QCOMPARE(script->events.last(), QStringLiteral("close"));
    }

    // The method chosen from what the server announces (TLS or not, CAPA, the greeting's time stamp),
    // the one fallback after a refusal, and explicit methods, with every command the client wrote.
    void choice_data()
    {
        QTest::addColumn<Pop3Security>("security");
        QTest::addColumn<Pop3LoginMethod>("requested");
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("capaReply");
        QTest::addColumn<QByteArray>("replies");  // after CAPA
        // Non-empty only in rows where the client is expected to open a second connection, in
        // which case these are that connection's replies.
        QTest::addColumn<QByteArray>("reopened"); // what a second connection gets; empty: no second one
        QTest::addColumn<QByteArray>("written");  // after CAPA
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("result");

        const auto none = Pop3Security::None;
        const auto startTls = Pop3Security::StartTls;
        const auto tls = Pop3Security::ImplicitTls;
        const auto automatic = Pop3LoginMethod::Automatic;
        const QByteArray stamp = "<1896.697170952@dbc.mtview.ca.us>";
        const QByteArray stampGreeting = "+OK POP3 server ready " + stamp;
        const QByteArray plainGreeting = "+OK ready";
        const QByteArray noCapa = "-ERR unknown command\r\n";
        const QByteArray userAndPlain = "+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n";
        // apopDigest is the client's own function. Using it here lets each row compare the written
        // APOP line literally.
        const QByteArray apop = "APOP ann " + apopDigest(stamp, QStringLiteral("open sesame")) + "\r\n";
        const QByteArray userPass = "USER ann\r\nPASS open sesame\r\n";
        const QByteArray plain = "AUTH PLAIN AGFubgBvcGVuIHNlc2FtZQ==\r\n";
        const QByteArray challenge = "<1896.697170952@postoffice.reston.mci.net>";
        const QByteArray cramChallenge = "+ " + challenge.toBase64() + "\r\n";
        // The answer is computed from the challenge as sent before its base64 encoding, matching
        // the "+ " line the script sends.
        const QByteArray cram = "AUTH CRAM-MD5\r\n" + cramMd5Answer("ann", "open sesame", challenge) + "\r\n";
        const QByteArray ok = "ok";
        const QByteArray refusedAuth = "-ERR [AUTH] Authentication failed.\r\n";
        const QByteArray loginFailedAuth = "error: Login failed: [AUTH] Authentication failed.";

        // Without TLS and with a time stamp in the greeting, APOP comes before both PLAIN and
        // USER.
        QTest::newRow("no TLS: APOP before PLAIN and USER")
            << none << automatic << stampGreeting << userAndPlain << QByteArray("+OK\r\n") << QByteArray() << apop
            << QByteArray("APOP") << ok;
        QTest::newRow("no TLS: USER and PASS before PLAIN")
            << none << automatic << plainGreeting << userAndPlain << QByteArray("+OK\r\n+OK\r\n") << QByteArray()
            << userPass << QByteArray("USER") << ok;
        QTest::newRow("no TLS: PLAIN where USER is not listed")
            << none << automatic << plainGreeting << QByteArray("+OK\r\nSASL PLAIN\r\n.\r\n")
            << QByteArray("+OK\r\n") << QByteArray() << plain << QByteArray("PLAIN") << ok;
        // A refusal of APOP with [AUTH] allows one fallback, to USER and PASS on the same
        // connection.
        QTest::newRow("no TLS: APOP refused with [AUTH], then USER and PASS")
            << none << automatic << stampGreeting << userAndPlain << refusedAuth + "+OK\r\n+OK\r\n" << QByteArray()
            << apop + userPass << QByteArray("USER") << ok;
        // A refusal without any response code also leads to the fallback.
        QTest::newRow("no TLS: APOP refused without a response code, then USER and PASS")
            << none << automatic << stampGreeting << noCapa << QByteArray("-ERR permission denied\r\n+OK\r\n+OK\r\n")
            << QByteArray() << apop + userPass << QByteArray("USER") << ok;
        QTest::newRow("no TLS: CRAM-MD5 refused with [AUTH], then PLAIN where USER is not listed")
            << none << automatic << plainGreeting << QByteArray("+OK\r\nSASL CRAM-MD5 PLAIN\r\n.\r\n")
            << cramChallenge + refusedAuth + "+OK\r\n" << QByteArray() << cram + plain << QByteArray("PLAIN") << ok;
        // [IN-USE] and [SYS/TEMP] are not password failures: they are reported without a fallback.
        QTest::newRow("no TLS: APOP refused with [IN-USE] is reported")
            << none << automatic << stampGreeting << userAndPlain << QByteArray("-ERR [IN-USE] Mailbox locked.\r\n")
            << QByteArray() << apop << QByteArray("APOP") << QByteArray("error: Login failed: [IN-USE] Mailbox locked.");
        QTest::newRow("no TLS: CRAM-MD5 refused with [SYS/TEMP] is reported")
            << none << automatic << plainGreeting << QByteArray("+OK\r\nUSER\r\nSASL CRAM-MD5\r\n.\r\n")
            << cramChallenge + "-ERR [SYS/TEMP] Try again later.\r\n" << QByteArray() << cram
            << QByteArray("CRAM-MD5") << QByteArray("error: Login failed: [SYS/TEMP] Try again later.");
        // Only one fallback is tried: the refusal of PASS ends the login.
        QTest::newRow("no TLS: the fallback's refusal is final")
            << none << automatic << stampGreeting << userAndPlain
            << refusedAuth + "+OK\r\n-ERR [AUTH] Wrong password.\r\n" << QByteArray() << apop + userPass
            << QByteArray("USER") << QByteArray("error: Login failed: [AUTH] Wrong password.");
        // After refusing APOP, the server runs out of replies. The client's "USER ann" then finds
        // the connection closed, so the client opens a second one, sends CAPA, and logs in with
        // USER and PASS without trying APOP again.
        QTest::newRow("no TLS: the server closes after refusing APOP, USER and PASS on a new connection")
            << none << automatic << stampGreeting << userAndPlain << refusedAuth
            << stampGreeting + "\r\n" + userAndPlain + "+OK\r\n+OK\r\n" << apop + "USER ann\r\nCAPA\r\n" + userPass
            << QByteArray("USER") << ok;
        // Inside SSL/TLS, PLAIN is chosen, and CRAM-MD5 and APOP are passed over even though the
        // server offers them.
        QTest::newRow("SSL/TLS: PLAIN, neither CRAM-MD5 nor APOP")
            << tls << automatic << stampGreeting << QByteArray("+OK\r\nUSER\r\nSASL CRAM-MD5 PLAIN\r\n.\r\n")
            << QByteArray("+OK\r\n") << QByteArray() << plain << QByteArray("PLAIN") << ok;
        // Inside TLS, the time stamp does not lead to APOP; with CAPA refused, the client uses
        // USER and PASS.
        QTest::newRow("SSL/TLS: a time stamp and no CAPA give USER and PASS")
            << tls << automatic << stampGreeting << noCapa << QByteArray("+OK\r\n+OK\r\n") << QByteArray()
            << userPass << QByteArray("USER") << ok;
        // SCRAM still comes before PLAIN inside TLS, and its refusal gets no fallback.
        QTest::newRow("SSL/TLS: SCRAM-SHA-1 before PLAIN, its refusal final")
            << tls << automatic << plainGreeting << QByteArray("+OK\r\nUSER\r\nSASL PLAIN SCRAM-SHA-1\r\n.\r\n")
            << refusedAuth << QByteArray() << QByteArray("AUTH SCRAM-SHA-1 {n,,n=ann,r=NONCE}\r\n")
            << QByteArray("SCRAM-SHA-1") << loginFailedAuth;
        QTest::newRow("STARTTLS: PLAIN refused with [AUTH] is final")
            << startTls << automatic << stampGreeting << userAndPlain << refusedAuth << QByteArray() << plain
            << QByteArray("PLAIN") << loginFailedAuth;
        // A method the user chose explicitly is never followed by a fallback.
        QTest::newRow("explicit APOP refused with [AUTH] is final")
            << none << Pop3LoginMethod::Apop << stampGreeting << userAndPlain << refusedAuth << QByteArray() << apop
            << QByteArray("APOP") << loginFailedAuth;
        // When an explicit method is not offered, nothing is written after CAPA and the error
        // names the method.
        QTest::newRow("explicit CRAM-MD5 the server does not offer")
            << none << Pop3LoginMethod::CramMd5 << stampGreeting << userAndPlain << QByteArray() << QByteArray()
            << QByteArray() << QByteArray()
            << QByteArray("error: Login failed: the server does not offer the login method CRAM-MD5.");
        QTest::newRow("explicit APOP without a time stamp")
            << none << Pop3LoginMethod::Apop << plainGreeting << userAndPlain << QByteArray() << QByteArray()
            << QByteArray() << QByteArray()
            << QByteArray("error: Login failed: the server does not offer the login method APOP.");
        // After STLS the greeting's time stamp no longer counts, so an explicit APOP is refused as
        // not offered.
        QTest::newRow("explicit APOP after STARTTLS: the time stamp came before TLS")
            << startTls << Pop3LoginMethod::Apop << stampGreeting << noCapa << QByteArray() << QByteArray()
            << QByteArray() << QByteArray()
            << QByteArray("error: Login failed: the server does not offer the login method APOP.");
        QTest::newRow("explicit APOP inside SSL/TLS")
            << tls << Pop3LoginMethod::Apop << stampGreeting << userAndPlain << QByteArray("+OK\r\n") << QByteArray()
            << apop << QByteArray("APOP") << ok;
        QTest::newRow("explicit CRAM-MD5 inside SSL/TLS")
            << tls << Pop3LoginMethod::CramMd5 << plainGreeting << QByteArray("+OK\r\nSASL PLAIN CRAM-MD5\r\n.\r\n")
            << cramChallenge + "+OK\r\n" << QByteArray() << cram << QByteArray("CRAM-MD5") << ok;
        // A refused CAPA permits USER and PASS, but a CAPA list without USER does not, as the next
        // row shows.
        QTest::newRow("explicit USER/PASS, server without CAPA")
            << none << Pop3LoginMethod::UserPass << stampGreeting << noCapa << QByteArray("+OK\r\n+OK\r\n")
            << QByteArray() << userPass << QByteArray("USER") << ok;
        QTest::newRow("explicit USER/PASS where CAPA does not list USER")
            << none << Pop3LoginMethod::UserPass << plainGreeting << QByteArray("+OK\r\nSASL PLAIN\r\n.\r\n")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray()
            << QByteArray("error: Login failed: the server does not offer the login method USER/PASS.");
        QTest::newRow("explicit PLAIN without TLS where USER is listed")
            << none << Pop3LoginMethod::Plain << stampGreeting << userAndPlain << QByteArray("+OK\r\n") << QByteArray()
            << plain << QByteArray("PLAIN") << ok;
        // An explicit SCRAM-SHA-1 is used even where SCRAM-SHA-256 is offered.
        QTest::newRow("explicit SCRAM-SHA-1 where SCRAM-SHA-256 is offered too")
            << none << Pop3LoginMethod::ScramSha1 << plainGreeting
            << QByteArray("+OK\r\nSASL SCRAM-SHA-256 SCRAM-SHA-1\r\n.\r\n") << refusedAuth << QByteArray()
            << QByteArray("AUTH SCRAM-SHA-1 {n,,n=ann,r=NONCE}\r\n") << QByteArray("SCRAM-SHA-1") << loginFailedAuth;
    }

    void choice()
    {
        QFETCH(Pop3Security, security);
        QFETCH(Pop3LoginMethod, requested);
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, capaReply);
        QFETCH(QByteArray, replies);
        QFETCH(QByteArray, reopened);
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, result);

        const bool startTls = security == Pop3Security::StartTls;
        auto script = std::make_shared<ServerScript>();
        // For STARTTLS, the reply to STLS comes between the greeting and the CAPA reply, matching
        // the "STLS" in the expected written bytes.
        script->replies = greeting + "\r\n" + (startTls ? "+OK Begin TLS\r\n" : "") + capaReply + replies;
        script->repliesOnReopen = reopened;
        script->closeAfterReplies = true;
        Pop3Client client(scriptedChannelFactory(script));
        Pop3ConnectionSettings settings = scriptedSettings(security);
        settings.loginMethod = requested;
        client.setSettings(settings);

        const Pop3Result<void> login = client.connectAndLogin();
        QCOMPARE(login ? QByteArray("ok") : "error: " + login.error().text().toUtf8(), result);
        QCOMPARE(readableWritten(script->written), (startTls ? "STLS\r\n" : "") + QByteArray("CAPA\r\n") + written);
        QCOMPARE(client.loginMethod(), method);
        QCOMPARE(client.isConnected(), login.ok());
        // One "open" event per connection: two only where a reopened script is given.
        QCOMPARE(script->events.filter(QStringLiteral("open ")).size(), reopened.isEmpty() ? 1 : 2);
        if (!login)
            QCOMPARE(script->events.last(), QStringLiteral("close"));
    }

    // OAuth2: OAUTHBEARER before XOAUTH2, inside TLS only; a token refused as expired is renewed
    // once; a refusal's reasons (RFC 7628) are given in words after the dummy response.
    void oauth2_data()
    {
        QTest::addColumn<Pop3Security>("security");
        QTest::addColumn<QByteArray>("capaReply");
        QTest::addColumn<QStringList>("tokens"); // what the source gives, first and when renewed; "!" fails
        QTest::addColumn<QByteArray>("replies"); // after CAPA
        QTest::addColumn<QByteArray>("written"); // after CAPA
        QTest::addColumn<QString>("sourceCalls");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("result");

        const auto tls = Pop3Security::ImplicitTls;
        const auto startTls = Pop3Security::StartTls;
        const QByteArray both = "+OK\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\n.\r\n";
        const QByteArray xoauth2Only = "+OK\r\nSASL PLAIN XOAUTH2\r\n.\r\n";
        // RFC 7628 section 3.1, written out here rather than taken from the client.
        const auto bearer = [](const QByteArray &token, int port) {
            return "AUTH OAUTHBEARER " + ("n,a=ann,\x01host=mail.example\x01port=" + QByteArray::number(port)
                                           + "\x01" "auth=Bearer " + token + "\x01\x01").toBase64() + "\r\n";
        };
        const auto xoauth2 = [](const QByteArray &token) {
            return "AUTH XOAUTH2 " + ("user=ann\x01" "auth=Bearer " + token + "\x01\x01").toBase64() + "\r\n";
        };
        // A refusal's JSON document arrives base64-encoded in a "+ " continuation.
        const auto failure = [](const QByteArray &json) { return "+ " + json.toBase64() + "\r\n"; };
        const QByteArray refused = "-ERR [AUTH] Authentication failed.\r\n";
        const QByteArray longToken(300, 't');

        QTest::newRow("OAUTHBEARER before XOAUTH2")
            << tls << both << QStringList{QStringLiteral("tok1")} << QByteArray("+OK Logged in.\r\n")
            << bearer("tok1", 995) << QStringLiteral("first") << QByteArray("OAUTHBEARER") << QByteArray("ok");
        QTest::newRow("XOAUTH2 where OAUTHBEARER is not offered, after STARTTLS")
            << startTls << xoauth2Only << QStringList{QStringLiteral("tok1")} << QByteArray("+OK\r\n")
            << xoauth2("tok1") << QStringLiteral("first") << QByteArray("XOAUTH2") << QByteArray("ok");
        // The 300-character token is too long for the AUTH line. sliced(17) drops "AUTH
        // OAUTHBEARER ", leaving the base64 response and its line end, which the client sends
        // after the empty challenge.
        QTest::newRow("a long token follows the empty challenge")
            << tls << both << QStringList{QString::fromLatin1(longToken)} << QByteArray("+ \r\n+OK\r\n")
            << "AUTH OAUTHBEARER\r\n" + bearer(longToken, 995).sliced(17) << QStringLiteral("first")
            << QByteArray("OAUTHBEARER") << QByteArray("ok");
        // The client answers the failure document with the dummy response "AQ==". After the -ERR
        // it asks the source for a renewed token and sends a second AUTH with it, which passes.
        QTest::newRow("an expired token is renewed once and passes")
            << tls << both << QStringList{QStringLiteral("old"), QStringLiteral("new")}
            << failure(R"({"status":"invalid_token","scope":"mail"})") + refused + "+OK\r\n"
            << bearer("old", 995) + "AQ==\r\n" + bearer("new", 995) << QStringLiteral("first renew")
            << QByteArray("OAUTHBEARER") << QByteArray("ok");
        // XOAUTH2 answers the failure document with an empty line instead of "AQ==". A token is
        // renewed only once, so the second refusal is final.
        QTest::newRow("XOAUTH2's 401 renewed, refused again: the second refusal is final")
            << startTls << xoauth2Only << QStringList{QStringLiteral("old"), QStringLiteral("new")}
            << failure(R"({"status":"401","schemes":"bearer"})") + refused
                   + failure(R"({"status":"401","schemes":"bearer"})") + refused
            << xoauth2("old") + "\r\n" + xoauth2("new") + "\r\n" << QStringLiteral("first renew")
            << QByteArray("XOAUTH2")
            << QByteArray("error: Login failed: the server refused the access token (invalid_token): it has expired "
                          "or was revoked (server: [AUTH] Authentication failed.)");
        // insufficient_scope is not cured by a new token, so the source is called once, and the
        // scope the server asked for appears in the error.
        QTest::newRow("insufficient scope is not renewed")
            << tls << both << QStringList{QStringLiteral("tok1")}
            << failure(R"({"status":"insufficient_scope","scope":"mail.read"})") + refused << bearer("tok1", 995)
            + "AQ==\r\n" << QStringLiteral("first") << QByteArray("OAUTHBEARER")
            << QByteArray("error: Login failed: the access token does not give access to the mailbox "
                          "(insufficient_scope); the server asks for the scope \"mail.read\" (server: [AUTH] "
                          "Authentication failed.)");
        QTest::newRow("a failure document that is not JSON")
            << tls << both << QStringList{QStringLiteral("tok1")} << failure("<html>") + refused
            << bearer("tok1", 995) + "AQ==\r\n" << QStringLiteral("first") << QByteArray("OAUTHBEARER")
            << QByteArray("error: Login failed: the server refused the access token (server: [AUTH] Authentication "
                          "failed.)");
        QTest::newRow("acceptance after a failure document is refused")
            << tls << both << QStringList{QStringLiteral("tok1")}
            << failure(R"({"status":"invalid_request"})") + "+OK\r\n" << bearer("tok1", 995) + "AQ==\r\n"
            << QStringLiteral("first") << QByteArray("OAUTHBEARER")
            << QByteArray("error: Login failed: the server accepted the login before the end of the exchange.");
        // The source is still called once ("first") although no AUTH is written: the token is
        // obtained before the mechanisms are checked.
        QTest::newRow("neither mechanism offered")
            << tls << QByteArray("+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n") << QStringList{QStringLiteral("tok1")}
            << QByteArray() << QByteArray() << QStringLiteral("first") << QByteArray()
            << QByteArray("error: Login failed: the server offers neither OAUTHBEARER nor XOAUTH2 (login method "
                          "OAuth2 (token command)).");
        // When the first token fails, the source's error is returned and no connection is opened.
        QTest::newRow("a token source that fails opens no connection")
            << tls << both << QStringList{QStringLiteral("!")} << QByteArray() << QByteArray()
            << QStringLiteral("first") << QByteArray() << QByteArray("error: Sign-in needed: no refresh token.");
        // A failed renewal returns the source's error, after the dummy response to the first
        // refusal.
        QTest::newRow("a renewal that fails ends the session")
            << tls << both << QStringList{QStringLiteral("old"), QStringLiteral("!")}
            << failure(R"({"status":"invalid_token"})") + refused << bearer("old", 995) + "AQ==\r\n"
            << QStringLiteral("first renew") << QByteArray("OAUTHBEARER")
            << QByteArray("error: Sign-in needed: no refresh token.");
    }

    void oauth2()
    {
        QFETCH(Pop3Security, security);
        QFETCH(QByteArray, capaReply);
        QFETCH(QStringList, tokens);
        QFETCH(QByteArray, replies);
        QFETCH(QByteArray, written);
        QFETCH(QString, sourceCalls);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, result);

        const bool startTls = security == Pop3Security::StartTls;
        auto script = std::make_shared<ServerScript>();
        // The test uses a fixed greeting without a time stamp.
        script->replies = "+OK ready\r\n" + QByteArray(startTls ? "+OK Begin TLS\r\n" : "") + capaReply + replies;
        script->closeAfterReplies = true;
        Pop3Client client(scriptedChannelFactory(script));
        Pop3ConnectionSettings settings = scriptedSettings(security, QStringLiteral("ann"), QString());
        settings.loginMethod = Pop3LoginMethod::OAuth2Command;
        QStringList calls;
        // Call n gets tokens[n-1]. value() gives an empty token beyond the list, and "!" makes the
        // call fail with SignInNeeded.
        settings.accessToken = [&](bool renew) -> Pop3Result<QString> {
            calls << (renew ? QStringLiteral("renew") : QStringLiteral("first"));
            const QString token = tokens.value(calls.size() - 1);
            if (token == QStringLiteral("!"))
                return Pop3Error{Pop3ErrorCode::SignInNeeded, QStringLiteral("no refresh token.")};
            return token;
        };
        client.setSettings(settings);

        const Pop3Result<void> login = client.connectAndLogin();
        QCOMPARE(login ? QByteArray("ok") : "error: " + login.error().text().toUtf8(), result);
        QCOMPARE(calls.join(u' '), sourceCalls);
        // An empty event list means no channel was ever opened.
        const bool opened = !script->events.isEmpty();
        QCOMPARE(opened, tokens.first() != QStringLiteral("!"));
        if (opened)
            QCOMPARE(script->written, (startTls ? "STLS\r\n" : "") + QByteArray("CAPA\r\n") + written);
        QCOMPARE(client.loginMethod(), method);
        QCOMPARE(client.isConnected(), login.ok());
    }

    // Without TLS the token would travel readable: refused before the token is asked for.
    void oauth2RefusedWithoutTls()
    {
        // This script sets no closeAfterReplies. It is never opened, because the refusal comes
        // before any connection.
        auto script = std::make_shared<ServerScript>();
        script->replies = "+OK ready\r\n+OK\r\nSASL OAUTHBEARER XOAUTH2\r\n.\r\n";
        Pop3Client client(scriptedChannelFactory(script));
        // The same client is reused, so the second method also shows that the first attempt left
        // nothing open.
        for (const Pop3LoginMethod method : {Pop3LoginMethod::OAuth2Browser, Pop3LoginMethod::OAuth2Command}) {
            Pop3ConnectionSettings settings = scriptedSettings(Pop3Security::None);
            settings.loginMethod = method;
            bool asked = false;
            settings.accessToken = [&](bool) -> Pop3Result<QString> {
                asked = true;
                return QStringLiteral("token");
            };
            client.setSettings(settings);
            const Pop3Result<void> login = client.connectAndLogin();
            QVERIFY(!login);
            QCOMPARE(login.error().text(), QStringLiteral("Login failed: OAuth2 logins go only over TLS: choose the "
                                                          "security SSL/TLS or STARTTLS for this account."));
            QVERIFY(!asked);
            QVERIFY(script->events.isEmpty());
        }
    }

    // Opening a channel clears its interrupt; Stop pressed just before the fallback's new connection
    // still ends the login.
    void interruptBeforeTheFallbackConnection()
    {
        const QByteArray greeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n";
        auto script = std::make_shared<ServerScript>();
        // The first connection refuses CAPA and then refuses APOP with [AUTH]. The client's "USER
        // ann" then finds the connection closed, which leads to the second open.
        script->replies = greeting + "-ERR unknown command\r\n-ERR [AUTH] Authentication failed.\r\n";
        script->repliesOnReopen = greeting + "-ERR unknown command\r\n+OK\r\n+OK\r\n";
        script->closeAfterReplies = true;
        Pop3Client client(scriptedChannelFactory(script));
        int opens = 0;
        // beforeOpen runs before each open. Interrupting on the second one checks that the
        // interrupt survives the clearing that opening does.
        script->beforeOpen = [&] {
            if (++opens == 2)
                client.interrupt();
        };
        client.setSettings(scriptedSettings());

        const Pop3Result<void> login = client.connectAndLogin();
        QVERIFY(!login);
        QCOMPARE(login.error().code, Pop3ErrorCode::Interrupted);
        QCOMPARE(opens, 2);
        QVERIFY(script->written.endsWith("USER ann\r\n")); // nothing on the second connection
        QVERIFY(!client.isConnected());
        QCOMPARE(script->events.last(), QStringLiteral("close"));
    }

    // Nothing that came before TLS is trusted after it: the greeting's time stamp came in clear text,
    // and POP3 sends no new greeting after STLS, so APOP is not used there.
    void noApopAfterStls()
    {
        auto script = std::make_shared<ServerScript>();
        script->replies = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n+OK Begin TLS\r\n"
                          "-ERR unknown command\r\n+OK\r\n+OK maildrop locked\r\n";
        script->closeAfterReplies = true;
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings(Pop3Security::StartTls, QStringLiteral("mrose"), QStringLiteral("tanstaaf")));

        QVERIFY(client.connectAndLogin().ok());
        // Only one "open" event and a "starttls": the USER/PASS login needs no second connection.
        QCOMPARE(script->events, QStringList({QStringLiteral("open mail.example:110"), QStringLiteral("starttls")}));
        // CAPA is refused after STLS, so the client has no mechanism list and uses USER and PASS
        // rather than APOP.
        QCOMPARE(script->written, QByteArray("STLS\r\nCAPA\r\nUSER mrose\r\nPASS tanstaaf\r\n"));
        QCOMPARE(client.loginMethod(), QByteArray("USER"));
    }

    // The server chooses SCRAM's iteration count, and the key derivation it sets runs in the library
    // where nothing can stop it: the server's first message is checked before the library sees it.
    void scramServerFirstMessage_data()
    {
        QTest::addColumn<QByteArray>("afterNonce");
        QTest::addColumn<QByteArray>("result");
        // Valid padded base64, used as the salt in most rows.
        const QByteArray salt = "s=W22ZaJ0SNY7soEsUEjb6gQ==";
        const QByteArray malformed = "error: Login failed: the authentication was stopped: the server's SCRAM message "
                                     "\"r=...,s=...,i=...\" is not well-formed.";
        const QByteArray tooMany = "error: Login failed: the authentication was stopped: the server asks for %1 SCRAM "
                                   "iterations, more than the 1000000 this program accepts.";
        QTest::newRow("4096 iterations log in") << salt + ",i=4096" << QByteArray("ok");
        QTest::newRow("an extension after the count is passed over") << salt + ",i=4096,x=later" << QByteArray("ok");
        QTest::newRow("4294967295 iterations are refused at once")
            << salt + ",i=4294967295" << QByteArray(tooMany).replace("%1", "4294967295");
        QTest::newRow("one above the cap") << salt + ",i=1000001" << QByteArray(tooMany).replace("%1", "1000001");
        // A count of "1" followed by 40 zeros. The error quotes only its first 12 digits, followed
        // by "...".
        QTest::newRow("more digits than any integer holds")
            << salt + ",i=1" + QByteArray(40, '0') << QByteArray(tooMany).replace("%1", "100000000000...");
        // The count must be a positive number without a leading zero or sign.
        QTest::newRow("a count of 0") << salt + ",i=0" << malformed;
        QTest::newRow("a count with a leading zero") << salt + ",i=04096" << malformed;
        QTest::newRow("a count that is no number") << salt + ",i=-4096" << malformed;
        QTest::newRow("no salt") << QByteArray("i=4096") << malformed;
        QTest::newRow("a salt without its padding") << QByteArray("s=W22ZaJ0SNY7soEsUEjb6gQ,i=4096") << malformed;
        // A trailing comma leaves an empty extension, which is rejected.
        QTest::newRow("an empty extension") << salt + ",i=4096," << malformed;
    }

    void scramServerFirstMessage()
    {
        QFETCH(QByteArray, afterNonce);
        QFETCH(QByteArray, result);

        auto script = std::make_shared<ServerScript>();
        script->replies = "+OK ready\r\n+OK\r\nSASL SCRAM-SHA-256\r\n.\r\n";
        script->closeAfterReplies = true;
        // afterNonce becomes serverFirstRest, so each row controls the text after the nonce. The
        // client-side messages start empty and are filled by the AUTH line.
        ScramServer server{afterNonce, {}, {}};
        // Each line the client writes goes to the ScramServer, which also checks the client's
        // proof on the accepted rows.
        script->answer = [&server](const QByteArray &line) { return server.answer(line); };
        Pop3Client client(scriptedChannelFactory(script));
        client.setSettings(scriptedSettings());

        const Pop3Result<void> login = client.connectAndLogin();
        QCOMPARE(login ? QByteArray("ok") : "error: " + login.error().text().toUtf8(), result);
        QCOMPARE(client.loginMethod(), QByteArray("SCRAM-SHA-256"));
        // A refused message is answered by cancelling, so the server knows the exchange ended.
        QCOMPARE(script->written.endsWith("\r\n*\r\n"), !login.ok());
    }

    void apopTimestamp_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("timestamp");
        QTest::newRow("in the text") << QByteArray("POP3 ready <1.2@host> now") << QByteArray("<1.2@host>");
        QTest::newRow("none") << QByteArray("POP3 ready") << QByteArray();
        QTest::newRow("no @") << QByteArray("<1.2.host>") << QByteArray();
        QTest::newRow("blank inside") << QByteArray("<1 2@host>") << QByteArray();
        QTest::newRow("not closed") << QByteArray("<1.2@host") << QByteArray();
        QTest::newRow("control character") << QByteArray("<1.2@ho\x01st>") << QByteArray();
        // The stamp is 1 + 300 + 6 = 307 bytes long, which exceeds the bound.
        QTest::newRow("beyond its bound") << "<" + QByteArray(300, 'a') + "@host>" << QByteArray();
    }

    void apopTimestamp()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, timestamp);
        // value_or maps "no time stamp" to an empty array. The :: prefix picks the free function
        // over this slot of the same name.
        QCOMPARE(::apopTimestamp(greeting).value_or(QByteArray()), timestamp);
    }
};

QTEST_GUILESS_MAIN(TestPop3Login)
#include "tst_pop3login.moc"
