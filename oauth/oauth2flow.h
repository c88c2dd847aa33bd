#pragma once

#include "oauth/oauth2provider.h"
#include "pop3/pop3result.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QOAuth2AuthorizationCodeFlow;
class QOAuthHttpServerReplyHandler;

// What the token service gave. expiresAt is invalid when it named no lifetime.
struct OAuth2Tokens
{
    QString accessToken;
    QString refreshToken; // empty when the service gave none (a refresh keeps the one it had)
    QDateTime expiresAt;
};
Q_DECLARE_METATYPE(OAuth2Tokens)

// One sign-in in the user's browser (RFC 8252): the authorization code flow of Qt's
// QOAuth2AuthorizationCodeFlow, with the redirect to a loopback listener on 127.0.0.1 at a port the
// system picks, the state parameter checked, and PKCE (RFC 7636, S256) added through the flow's
// parameter hook. The browser is opened by the desktop's opener (QDesktopServices), or by the test
// hook setBrowserOpener().
//
// GUI thread (an event loop). Emits exactly one of succeeded and failed, unless cancelled; the
// tokens are never logged. Untrusted input: the browser's redirect and the token service's answers.
class OAuth2SignIn : public QObject
{
    Q_OBJECT

public:
    using BrowserOpener = std::function<bool(const QUrl &url)>;
    // Replaces the desktop's opener for every later sign-in; an empty function restores it.
    static void setBrowserOpener(BrowserOpener opener);

    explicit OAuth2SignIn(const OAuth2Settings &settings, QObject *parent = nullptr);
    ~OAuth2SignIn() override;

    // Starts listening and opens the browser at the authorization page; loginHint (the account's
    // user name) preselects the account there.
    void start(const QString &loginHint = {});
    // Stops listening; nothing is emitted afterwards.
    void cancel();

signals:
    void succeeded(const OAuth2Tokens &tokens);
    void failed(const QString &error);

private:
    void fail(const QString &error);

    OAuth2Settings m_settings;
    QNetworkAccessManager *m_network = nullptr;
    QOAuth2AuthorizationCodeFlow *m_flow = nullptr;
    QOAuthHttpServerReplyHandler *m_replyHandler = nullptr;
    QByteArray m_codeVerifier;
    bool m_done = false;
};

// A new access token for refreshToken. Blocks the calling thread (any thread; it runs an event loop
// of its own) for timeoutMs at most. Errors: SignInNeeded when there is no refresh token or the token
// service refuses it (invalid_grant: revoked, expired), AccessTokenFailed when the service cannot be
// reached or answers otherwise.
[[nodiscard]] Pop3Result<OAuth2Tokens> refreshOAuth2Tokens(const OAuth2Settings &settings, const QString &refreshToken,
                                                           int timeoutMs = 30000);

// PKCE (RFC 7636): a code verifier of 43 characters from 32 random bytes, and its S256 challenge.
[[nodiscard]] QByteArray newPkceCodeVerifier();
[[nodiscard]] QByteArray pkceS256Challenge(const QByteArray &codeVerifier);
