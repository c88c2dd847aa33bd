#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// Where an account signs in: the token service's endpoints, the scope that gives POP3 access, and
// the client the user registered there (the program ships none). Plain value.
struct OAuth2Settings
{
    QUrl authorizationUrl;
    QUrl tokenUrl;
    QString scope;        // blank-separated
    QString clientId;
    QString clientSecret; // only where the provider issues one to installed programs; often empty
};

// The presets the account dialog offers: the endpoints and scope of a large provider, without a
// client id.
struct OAuth2Preset
{
    QString name;
    OAuth2Settings settings;
};
[[nodiscard]] const QList<OAuth2Preset> &oauth2Presets();
