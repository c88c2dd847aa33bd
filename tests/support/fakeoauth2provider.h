#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>

class QObject;
class QThread;
class QTcpServer;

// A small OAuth2 token service on 127.0.0.1 for tests, on a thread of its own (so a test may block
// in a login while Dovecot asks it about a token):
//   GET  /authorize  answers with a redirect to redirect_uri carrying a code and the state; it
//                    insists on response_type=code, the client id and a PKCE S256 challenge;
//   POST /token      grant_type=authorization_code (the code once, the same redirect_uri and a
//                    code_verifier that matches the challenge) or refresh_token; answers with
//                    an access token, its lifetime and a refresh token, or 400 {"error": ...};
//                    with rotation on, a refresh also hands out a new refresh token and refuses
//                    the one it used from then on;
//   POST /introspect token=... (RFC 7662) answers {"active": true, "username": USER} for an access
//                    token it issued that has not expired, {"active": false} otherwise.
// Every refusal is also recorded in errors(), so a test can show why a flow stopped.
class FakeOAuth2Provider
{
public:
    FakeOAuth2Provider(const QString &clientId, const QString &user);
    ~FakeOAuth2Provider();

    bool start(); // false when it cannot listen
    QUrl url(const QString &path) const; // http://127.0.0.1:PORT/path

    // Lifetime of the access tokens issued from now on.
    void setAccessTokenLifetime(int seconds);
    // Every access token issued so far is expired from now on.
    void expireAccessTokens();
    // Every refresh token issued so far is refused from now on (invalid_grant).
    void revokeRefreshTokens();
    // Each refresh from now on replaces the refresh token it used.
    void setRotateRefreshTokens(bool rotate);
    // An access token for user, issued without a sign-in, with a refresh token.
    struct Issued
    {
        QString accessToken;
        QString refreshToken;
    };
    Issued issueTokens();

    int signIns() const;   // codes exchanged
    int refreshes() const; // refresh tokens used successfully
    QStringList errors() const;

    struct State; // shared with the connections it serves

private:
    std::shared_ptr<State> m_state;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr; // lives on m_thread
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
};
