#pragma once

// The login method a session asks for. Automatic lets the client choose from what the server offers
// (planLogin() in pop3login.h); any other is used alone, or the login fails.
enum class Pop3LoginMethod {
    Automatic,
    ScramSha256, // SASL SCRAM-SHA-256 (RFC 7677)
    ScramSha1,   // SASL SCRAM-SHA-1 (RFC 5802)
    CramMd5,     // SASL CRAM-MD5 (RFC 2195)
    Apop,        // APOP (RFC 1939)
    Plain,       // SASL PLAIN (RFC 4616)
    UserPass,    // USER and PASS (RFC 1939)
    // An OAuth2 access token (SASL OAUTHBEARER, RFC 7628, or XOAUTH2), inside TLS only. The two differ
    // in where the token comes from: a sign-in in the browser, or a command the user names.
    OAuth2Browser,
    OAuth2Command,
};

// Every login method, in the order the account dialog lists them.
inline constexpr Pop3LoginMethod Pop3LoginMethods[] = {
    Pop3LoginMethod::Automatic, Pop3LoginMethod::ScramSha256, Pop3LoginMethod::ScramSha1, Pop3LoginMethod::CramMd5,
    Pop3LoginMethod::Apop,      Pop3LoginMethod::Plain,       Pop3LoginMethod::UserPass,
    Pop3LoginMethod::OAuth2Browser, Pop3LoginMethod::OAuth2Command,
};

// Whether the method logs in with an OAuth2 access token rather than a password.
constexpr bool isOAuth2(Pop3LoginMethod method)
{
    return method == Pop3LoginMethod::OAuth2Browser || method == Pop3LoginMethod::OAuth2Command;
}
