/*
 * Runs a browser sign-in with the authorization code flow, and a refresh of stored tokens without
 * a browser, both on QOAuth2AuthorizationCodeFlow. start() wires the flow: a loopback listener
 * catches the redirect, the parameter hook adds PKCE and drops an empty secret, and handlers on
 * the flow and its network manager route every failure into fail(). The granted handler, fail()
 * and cancel() share m_done, so at most one of succeeded and failed is emitted.
 * refreshOAuth2Tokens builds a flow on its own stack and runs a local event loop until the flow
 * grants, the token reply fails or a timer fires.
 */
#include "oauth/oauth2flow.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QOAuthOobReplyHandler>
#include <QRandomGenerator>
#include <QTimer>

#include <mutex>

namespace {
const char *const SignInNoListener = "the program could not listen on 127.0.0.1 for the browser's answer (%1).";
const char *const SignInNoBrowser = "no web browser could be opened.";
const char *const SignInRefused = "the sign-in was refused (%1).";
const char *const SignInStateMismatch = "the browser's answer does not belong to this sign-in (its state differs).";
const char *const TokenServiceError = "the token service answered: %1";
const char *const TokenServiceUnreachable = "the token service could not be reached (%1).";
const char *const TokenServiceTimeout = "the token service did not answer within %1 seconds.";
const char *const NoRefreshToken = "the account has no stored sign-in; sign in from the account dialog.";
const char *const RefreshRefused = "the token service refused the stored sign-in (%1); sign in again from the account dialog.";
const char *const CallbackPage = "Signed in. You can close this page and return to the mail checker.";
// Caps how many characters of a service's text can reach an error message.
constexpr qsizetype MaxShownServiceText = 200;

// Guards the opener; the sign-in copies it under the lock and calls the copy unlocked.
std::mutex openerMutex;
// A function-local static, so it is constructed on first use and shared by every sign-in.
OAuth2SignIn::BrowserOpener &browserOpener()
{
    static OAuth2SignIn::BrowserOpener opener;
    return opener;
}

// Keeps the first 200 characters and replaces each unprintable one with '?', so "bad\ncode"
// becomes "bad?code".
QString shown(const QString &text)
{
    QString cleaned;
    for (const QChar c : text.left(MaxShownServiceText))
        cleaned += c.isPrint() ? c : QChar(u'?');
    return cleaned;
}

// The token service's refusal: the "error" (and its description) of its JSON answer (RFC 6749
// section 5.2), or the HTTP status.
struct ServiceError
{
    QString code;
    QString text;
};
ServiceError serviceError(QNetworkReply *reply)
{
    // Reads at most 64 KiB; a body that is not a JSON object gives an empty object, so both fields
    // come out empty and the HTTP status is used instead.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll().left(64 * 1024)).object();
    ServiceError error;
    error.code = shown(answer.value(QStringLiteral("error")).toString());
    const QString description = shown(answer.value(QStringLiteral("error_description")).toString());
    // For {"error":"invalid_grant"} the text is "invalid_grant"; with an error_description of
    // "Token expired" it becomes "invalid_grant: Token expired".
    if (!error.code.isEmpty())
        error.text = description.isEmpty() ? error.code : QStringLiteral("%1: %2").arg(error.code, description);
    else
        error.text = QStringLiteral("HTTP %1").arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    return error;
}

// A reply of the token endpoint that Qt's reply handler dropped: Qt 6.4 only logs a failed token
// request, and the flow then waits for ever.
bool isFailedTokenReply(QNetworkReply *reply, const QUrl &tokenUrl)
{
    // The query is stripped from both URLs, so a token URL configured with query parameters still
    // matches. Successful replies return false and are left to the flow.
    return reply->error() != QNetworkReply::NoError && reply->url().adjusted(QUrl::RemoveQuery) == tokenUrl.adjusted(QUrl::RemoveQuery);
}

// Qt sends client_secret even when empty; a service refuses a public client that presents one.
void withoutEmptySecret(QMultiMap<QString, QVariant> *parameters)
{
    // A missing key gives an invalid QVariant whose string is empty, so the remove is then a
    // no-op.
    if (parameters->value(QStringLiteral("client_secret")).toString().isEmpty())
        parameters->remove(QStringLiteral("client_secret"));
}

OAuth2Tokens tokensOf(const QOAuth2AuthorizationCodeFlow &flow)
{
    return {flow.token(), flow.refreshToken(), flow.expirationAt()};
}
} // namespace

QByteArray newPkceCodeVerifier()
{
    // The 32 bytes are filled as eight quint32 words; base64url without padding turns them into 43
    // characters.
    QByteArray random(32, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(random.data()),
                                         reinterpret_cast<quint32 *>(random.data() + random.size()));
    return random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray pkceS256Challenge(const QByteArray &codeVerifier)
{
    // SHA-256 gives 32 bytes, so the challenge is also 43 characters.
    return QCryptographicHash::hash(codeVerifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

void OAuth2SignIn::setBrowserOpener(BrowserOpener opener)
{
    std::lock_guard lock(openerMutex);
    // An empty function makes the check in the authorizeWithBrowser handler fall back to
    // QDesktopServices.
    browserOpener() = std::move(opener);
}

// The network manager and the flow are children of this object; the flow sends its token requests
// through m_network, which is why start() watches m_network's finished signal.
OAuth2SignIn::OAuth2SignIn(const OAuth2Settings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_network(new QNetworkAccessManager(this)),
      m_flow(new QOAuth2AuthorizationCodeFlow(m_network, this))
{
}

OAuth2SignIn::~OAuth2SignIn() = default;

void OAuth2SignIn::start(const QString &loginHint)
{
    // RFC 8252 section 7.3: the loopback address itself, never "localhost", at a port of the moment.
    // The handler listens from its construction on.
    m_replyHandler = new QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, 0, this);
    // The page the browser shows once the redirect has reached the listener.
    m_replyHandler->setCallbackText(QString::fromLatin1(CallbackPage));
    // Port 0 lets the system pick a free port. On failure nothing further is wired and grant() is
    // never called.
    if (!m_replyHandler->isListening()) {
        fail(QString::fromLatin1(SignInNoListener).arg(QStringLiteral("no free port")));
        return;
    }
    m_flow->setReplyHandler(m_replyHandler);
    m_flow->setAuthorizationUrl(m_settings.authorizationUrl);
    m_flow->setAccessTokenUrl(m_settings.tokenUrl);
    m_flow->setScope(m_settings.scope);
    m_flow->setClientIdentifier(m_settings.clientId);
    // An empty secret is still set here; the token-stage hook removes it from the request.
    m_flow->setClientIdentifierSharedKey(m_settings.clientSecret);
    // A new verifier for each start. The hook captures a copy, so both stages use the same value.
    m_codeVerifier = newPkceCodeVerifier();
    // Qt 6.4's flow knows no PKCE: its parameter hook adds the challenge to the authorization
    // request and the verifier to the token request.
    m_flow->setModifyParametersFunction(
        [verifier = m_codeVerifier, loginHint](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant> *parameters) {
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                parameters->insert(QStringLiteral("code_challenge"), pkceS256Challenge(verifier));
                parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
                parameters->insert(QStringLiteral("access_type"), QStringLiteral("offline"));
                if (!loginHint.isEmpty())
                    parameters->insert(QStringLiteral("login_hint"), loginHint);
            } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                withoutEmptySecret(parameters);
                parameters->insert(QStringLiteral("code_verifier"), verifier);
                // The flow hands the code on as the redirect carried it, percent-encoded.
                const QByteArray code = parameters->value(QStringLiteral("code")).toByteArray();
                // For example, a redirect code "a%2Fb" is replaced by "a/b" before the token
                // request encodes it again.
                parameters->replace(QStringLiteral("code"), QUrl::fromPercentEncoding(code));
            }
        });
    connect(m_flow, &QAbstractOAuth::authorizeWithBrowser, this, [this](const QUrl &url) {
        // Calling the copy outside the lock lets an opener call setBrowserOpener without
        // deadlocking on the non-recursive mutex.
        BrowserOpener opener;
        {
            std::lock_guard lock(openerMutex);
            opener = browserOpener();
        }
        const bool opened = opener ? opener(url) : QDesktopServices::openUrl(url);
        // A browser that cannot be opened ends the sign-in: m_done is set and the listener is
        // closed.
        if (!opened)
            fail(QString::fromLatin1(SignInNoBrowser));
    });
    // The flow drops a redirect of another state with a log line only: it is reported.
    connect(m_flow, &QAbstractOAuth2::authorizationCallbackReceived, this, [this](const QVariantMap &data) {
        // The redirect's state is percent-decoded before it is compared with the flow's own state.
        // A redirect that carries "error" is left to the error signal, so it is reported as a
        // refusal rather than as a state mismatch.
        const QString state = QUrl::fromPercentEncoding(data.value(QStringLiteral("state")).toByteArray());
        if (!data.contains(QStringLiteral("error")) && state != m_flow->state())
            fail(QString::fromLatin1(SignInStateMismatch));
    });
    connect(m_flow, &QAbstractOAuth2::error, this, [this](const QString &error, const QString &description) {
        // The description is preferred over the bare error code.
        fail(QString::fromLatin1(SignInRefused).arg(shown(description.isEmpty() ? error : description)));
    });
    connect(m_network, &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
        // Every reply from m_network passes through here; only a failed reply from the token
        // endpoint ends the sign-in.
        if (isFailedTokenReply(reply, m_settings.tokenUrl))
            fail(QString::fromLatin1(TokenServiceError).arg(serviceError(reply).text));
    });
    connect(m_flow, &QAbstractOAuth::granted, this, [this] {
        // exchange returns the previous m_done, so a grant that arrives after fail() or cancel()
        // emits nothing.
        if (std::exchange(m_done, true))
            return;
        // Closing frees the port before the tokens are handed on.
        m_replyHandler->close();
        emit succeeded(tokensOf(*m_flow));
    });
    // grant() emits authorizeWithBrowser, which opens the browser.
    m_flow->grant();
}

void OAuth2SignIn::cancel()
{
    // Sets m_done without emitting anything, so later grants and failures are swallowed by the
    // exchange checks. m_replyHandler is null if start() never ran.
    m_done = true;
    if (m_replyHandler)
        m_replyHandler->close();
}

void OAuth2SignIn::fail(const QString &error)
{
    // The first outcome wins: a second failure, or a failure after success, is dropped.
    if (std::exchange(m_done, true))
        return;
    if (m_replyHandler)
        m_replyHandler->close();
    emit failed(error);
}

Pop3Result<OAuth2Tokens> refreshOAuth2Tokens(const OAuth2Settings &settings, const QString &refreshToken,
                                             int timeoutMs)
{
    // With no token, nothing is sent and the caller is asked to sign in.
    if (refreshToken.isEmpty())
        return Pop3Error{Pop3ErrorCode::SignInNeeded, QString::fromLatin1(NoRefreshToken)};
    QNetworkAccessManager network;
    QOAuth2AuthorizationCodeFlow flow(&network);
    // The out-of-band handler opens no listener; a refresh needs no redirect. All three objects
    // are destroyed when the function returns.
    QOAuthOobReplyHandler replyHandler;
    flow.setReplyHandler(&replyHandler);
    flow.setAccessTokenUrl(settings.tokenUrl);
    flow.setClientIdentifier(settings.clientId);
    flow.setClientIdentifierSharedKey(settings.clientSecret);
    flow.setRefreshToken(refreshToken);
    // A refresh names no redirect (RFC 6749 section 6); Qt would send its handler's "oob".
    flow.setModifyParametersFunction([](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant> *parameters) {
        if (stage != QAbstractOAuth::Stage::RefreshingAccessToken)
            return;
        withoutEmptySecret(parameters);
        parameters->remove(QStringLiteral("redirect_uri"));
    });

    // Set by the reply handler or the timer; the status check further down covers a loop that ends
    // through granted.
    std::optional<Pop3Error> error;
    QEventLoop loop;
    QObject::connect(&flow, &QAbstractOAuth::granted, &loop, &QEventLoop::quit);
    // The loop is the context object, so this connection dies with it.
    QObject::connect(&network, &QNetworkAccessManager::finished, &loop, [&](QNetworkReply *reply) {
        if (!isFailedTokenReply(reply, settings.tokenUrl))
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const ServiceError refused = serviceError(reply);
        // invalid_grant or HTTP 401 means the stored sign-in is dead (SignInNeeded). Any other
        // HTTP status is a service error. Status 0 means no HTTP answer arrived, so Qt's error
        // string is shown.
        if (refused.code == QStringLiteral("invalid_grant") || status == 401)
            error = Pop3Error{Pop3ErrorCode::SignInNeeded, QString::fromLatin1(RefreshRefused).arg(refused.text)};
        else if (status > 0)
            error = Pop3Error{Pop3ErrorCode::AccessTokenFailed, QString::fromLatin1(TokenServiceError).arg(refused.text)};
        else
            error = Pop3Error{Pop3ErrorCode::AccessTokenFailed,
                              QString::fromLatin1(TokenServiceUnreachable).arg(shown(reply->errorString()))};
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        error = Pop3Error{Pop3ErrorCode::AccessTokenFailed,
                          QString::fromLatin1(TokenServiceTimeout).arg(timeoutMs / 1000.0)};
        loop.quit();
    });
    // The timer starts before the request, so the whole refresh is bounded by timeoutMs.
    timer.start(timeoutMs);
    flow.refreshAccessToken();
    // Returns once granted, a failed token reply or the timeout calls quit().
    loop.exec();
    if (error)
        return *error;
    // Catches a loop that ended without an error but also without a granted status or an access
    // token.
    if (flow.status() != QAbstractOAuth::Status::Granted || flow.token().isEmpty())
        return Pop3Error{Pop3ErrorCode::AccessTokenFailed,
                         QString::fromLatin1(TokenServiceError).arg(QStringLiteral("no access token"))};
    OAuth2Tokens tokens = tokensOf(flow);
    // An unchanged refresh token is cleared, so empty means "keep the stored one", as OAuth2Tokens
    // documents.
    if (tokens.refreshToken == refreshToken)
        tokens.refreshToken.clear();
    return tokens;
}
