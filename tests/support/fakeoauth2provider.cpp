#include "support/fakeoauth2provider.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>
#include <QUuid>

// Held by shared_ptr, so the connection handlers that capture it keep it alive even after the
// provider itself is gone.
struct FakeOAuth2Provider::State
{
    QString clientId;
    QString user;
    // Mutable so that the const getters can lock it too.
    mutable std::mutex mutex;
    int lifetimeSeconds = 3600;
    bool rotateRefreshTokens = false;
    // Keyed by the code value. Each entry keeps the challenge and redirect_uri given at
    // /authorize, and /token checks them before it erases the entry.
    struct Code
    {
        QString challenge;
        QString redirectUri;
    };
    QHash<QString, Code> codes;
    // Introspection treats a token as active only while the current UTC time is before this
    // expiry; expireAccessTokens() rewrites these values.
    QHash<QString, QDateTime> accessTokens; // token -> expiry
    // Membership is the only check a refresh gets; rotation removes a used token and
    // revokeRefreshTokens() empties the set.
    QSet<QString> refreshTokens;
    int signIns = 0;
    int refreshes = 0;
    QStringList errors;

    // The prefix plus the 32 hex digits of a random UUID without braces or dashes, e.g. "at-"
    // followed by 32 hex characters.
    QString newToken(const char *prefix) const
    {
        return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128);
    }

    // The caller must hold the mutex; handle() and issueTokens() both do. The expiry is now plus
    // lifetimeSeconds, and expires_in reports that same lifetime to the client.
    QJsonObject issue(bool withRefreshToken)
    {
        const QString access = newToken("at-");
        accessTokens.insert(access, QDateTime::currentDateTimeUtc().addSecs(lifetimeSeconds));
        QJsonObject answer{{QStringLiteral("access_token"), access},
                           {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                           {QStringLiteral("expires_in"), lifetimeSeconds}};
        if (withRefreshToken) {
            const QString refresh = newToken("rt-");
            refreshTokens.insert(refresh);
            answer.insert(QStringLiteral("refresh_token"), refresh);
        }
        return answer;
    }

    // One request: status, content type and body of the answer, or a redirect.
    struct Answer
    {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        QByteArray location;
    };
    // The reason goes only into errors() for the test; the client sees just the OAuth error code,
    // with status 400.
    Answer refuse(const QString &error, const QString &why)
    {
        errors << why;
        return {400, "application/json", QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(), {}};
    }

    // Takes its parameters from the query string for GET and from the form-encoded body for POST.
    // Any method and path other than the three routes gives 404 and an entry in errors().
    Answer handle(const QByteArray &method, const QUrl &target, const QByteArray &body)
    {
        std::lock_guard lock(mutex);
        const QUrlQuery query = method == "GET" ? QUrlQuery(target) : QUrlQuery(QString::fromUtf8(body));
        const auto value = [&](const char *name) {
            return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
        };
        const QString path = target.path();
        if (method == "GET" && path == QStringLiteral("/authorize")) {
            if (value("response_type") != QStringLiteral("code") || value("client_id") != clientId)
                return refuse(QStringLiteral("invalid_request"), QStringLiteral("authorize: response type or client"));
            // 43 characters is the length of a 32-byte SHA-256 digest in unpadded base64url: 32 ×
            // 4 / 3 rounded up.
            if (value("code_challenge_method") != QStringLiteral("S256") || value("code_challenge").size() != 43)
                return refuse(QStringLiteral("invalid_request"), QStringLiteral("authorize: no S256 challenge"));
            const QUrl redirect(value("redirect_uri"));
            // QUrl::port() is -1 when no port is given, so "<= 0" also refuses a loopback redirect
            // without an explicit port.
            if (redirect.host() != QStringLiteral("127.0.0.1") || redirect.port() <= 0)
                return refuse(QStringLiteral("invalid_request"), QStringLiteral("authorize: redirect not on loopback"));
            const QString code = newToken("code-");
            // Stores the raw redirect_uri string, not the parsed URL, so /token must send exactly
            // the same text.
            codes.insert(code, {value("code_challenge"), value("redirect_uri")});
            QUrl back = redirect;
            QUrlQuery backQuery;
            backQuery.addQueryItem(QStringLiteral("code"), code);
            backQuery.addQueryItem(QStringLiteral("state"), value("state"));
            back.setQuery(backQuery);
            // The code and the state go back as query items of the redirect; state is echoed as
            // given, even when empty.
            return {302, "text/plain", {}, back.toEncoded()};
        }
        if (method == "POST" && path == QStringLiteral("/token")) {
            if (value("client_id") != clientId)
                return refuse(QStringLiteral("invalid_client"), QStringLiteral("token: client"));
            if (value("grant_type") == QStringLiteral("authorization_code")) {
                const auto code = codes.constFind(value("code"));
                if (code == codes.cend())
                    return refuse(QStringLiteral("invalid_grant"), QStringLiteral("token: unknown code"));
                // Recomputes S256 as the unpadded base64url encoding of the SHA-256 of the
                // verifier, which must equal the stored challenge.
                const QByteArray challenge =
                    QCryptographicHash::hash(value("code_verifier").toLatin1(), QCryptographicHash::Sha256)
                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
                if (QString::fromLatin1(challenge) != code->challenge)
                    return refuse(QStringLiteral("invalid_grant"), QStringLiteral("token: verifier does not match"));
                if (value("redirect_uri") != code->redirectUri)
                    return refuse(QStringLiteral("invalid_grant"), QStringLiteral("token: other redirect_uri ")
                                                                        + value("redirect_uri"));
                // The code is erased only after every check has passed, so a failed attempt leaves
                // it usable while a successful exchange makes it single-use.
                codes.erase(code);
                ++signIns;
                return {200, "application/json", QJsonDocument(issue(true)).toJson(), {}};
            }
            if (value("grant_type") == QStringLiteral("refresh_token")) {
                if (!refreshTokens.contains(value("refresh_token")))
                    return refuse(QStringLiteral("invalid_grant"), QStringLiteral("token: refresh token refused"));
                ++refreshes;
                // With rotation off, issue(false) hands out no new refresh token and the client
                // keeps using its old one.
                if (rotateRefreshTokens)
                    refreshTokens.remove(value("refresh_token"));
                return {200, "application/json", QJsonDocument(issue(rotateRefreshTokens)).toJson(), {}};
            }
            return refuse(QStringLiteral("unsupported_grant_type"), QStringLiteral("token: grant type"));
        }
        if (method == "POST" && path == QStringLiteral("/introspect")) {
            const auto expiry = accessTokens.constFind(value("token"));
            // A token that was never issued counts as inactive, just like an expired one.
            const bool active = expiry != accessTokens.cend() && QDateTime::currentDateTimeUtc() < *expiry;
            QJsonObject answer{{QStringLiteral("active"), active}};
            if (active)
                answer.insert(QStringLiteral("username"), user);
            return {200, "application/json", QJsonDocument(answer).toJson(QJsonDocument::Compact), {}};
        }
        errors << QStringLiteral("unknown request %1 %2").arg(QString::fromLatin1(method), path);
        return {404, "text/plain", "not found", {}};
    }
};

namespace {
// Reads one HTTP/1.x request from the socket as it arrives and answers it; the connection closes.
void serveConnection(QTcpSocket *socket, const std::shared_ptr<FakeOAuth2Provider::State> &state)
{
    // Shared by pointer so that successive readyRead calls append to the same buffer until a full
    // request has arrived.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, state, buffer] {
        buffer->append(socket->readAll());
        // Until the blank line that ends the headers is present, the handler returns and waits for
        // more data.
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Splitting on LF leaves a trailing CR on each line; trimmed() removes it from the request
        // line and from the header value below.
        const QList<QByteArray> lines = buffer->first(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        qsizetype length = 0;
        for (const QByteArray &line : lines) {
            // Header names are matched after lowercasing, and mid(15) skips the 15 characters of
            // "content-length:". Without that header the body length is 0.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // Waits for the whole body: with headerEnd 100 and length 20, the buffer needs 124 bytes.
        if (buffer->size() < headerEnd + 4 + length)
            return;
        const QByteArray body = buffer->mid(headerEnd + 4, length);
        const FakeOAuth2Provider::State::Answer answer =
            state->handle(requestLine.value(0), QUrl(QString::fromLatin1(requestLine.value(1))), body);
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status)
                         + (answer.status == 302 ? " Found" : answer.status == 200 ? " OK" : " Error") + "\r\n";
        if (!answer.location.isEmpty())
            reply += "Location: " + answer.location + "\r\n";
        reply += "Content-Type: " + answer.contentType + "\r\nContent-Length: " + QByteArray::number(answer.body.size())
               + "\r\nConnection: close\r\n\r\n" + answer.body;
        socket->write(reply);
        // Each connection answers exactly one request; disconnectFromHost lets the written reply
        // drain before it closes.
        socket->disconnectFromHost();
    });
    // The socket deletes itself once the peer is gone.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}
} // namespace

FakeOAuth2Provider::FakeOAuth2Provider(const QString &clientId, const QString &user)
    : m_state(std::make_shared<State>())
{
    m_state->clientId = clientId;
    m_state->user = user;
}

// Does anything only after start(). The server lives on the worker thread, so it is deleted there
// through a blocking call before that thread is stopped.
FakeOAuth2Provider::~FakeOAuth2Provider()
{
    if (m_thread) {
        QMetaObject::invokeMethod(m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_context->deleteLater();
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

// The context object is moved to the new thread, so the lambda runs there. The blocking call
// returns only after listen(), which makes m_port final here. Port 0 lets the system pick a free
// port, and m_port stays 0 when listening fails.
bool FakeOAuth2Provider::start()
{
    m_thread = new QThread;
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    m_thread->start();
    QMetaObject::invokeMethod(m_context, [this] {
        m_server = new QTcpServer;
        if (m_server->listen(QHostAddress::LocalHost, 0))
            m_port = m_server->serverPort();
        // One newConnection signal may stand for several pending sockets, so the loop drains them
        // all.
        QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                serveConnection(socket, m_state);
        });
    }, Qt::BlockingQueuedConnection);
    return m_port != 0;
}

QUrl FakeOAuth2Provider::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void FakeOAuth2Provider::setAccessTokenLifetime(int seconds)
{
    std::lock_guard lock(m_state->mutex);
    m_state->lifetimeSeconds = seconds;
}

void FakeOAuth2Provider::expireAccessTokens()
{
    std::lock_guard lock(m_state->mutex);
    // Sets every expiry to one second ago. Tokens issued later still get the full lifetime.
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-1);
    for (auto it = m_state->accessTokens.begin(); it != m_state->accessTokens.end(); ++it)
        it.value() = past;
}

void FakeOAuth2Provider::revokeRefreshTokens()
{
    std::lock_guard lock(m_state->mutex);
    m_state->refreshTokens.clear();
}

void FakeOAuth2Provider::setRotateRefreshTokens(bool rotate)
{
    std::lock_guard lock(m_state->mutex);
    m_state->rotateRefreshTokens = rotate;
}

FakeOAuth2Provider::Issued FakeOAuth2Provider::issueTokens()
{
    std::lock_guard lock(m_state->mutex);
    // Goes through the same issue() as /token, so introspection accepts the token; signIns is not
    // counted.
    const QJsonObject answer = m_state->issue(true);
    return {answer.value(QStringLiteral("access_token")).toString(), answer.value(QStringLiteral("refresh_token")).toString()};
}

int FakeOAuth2Provider::signIns() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->signIns;
}

int FakeOAuth2Provider::refreshes() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->refreshes;
}

QStringList FakeOAuth2Provider::errors() const
{
    std::lock_guard lock(m_state->mutex);
    // Returns a copy taken under the lock.
    return m_state->errors;
}
