#include "oauth/oauth2provider.h"

const QList<OAuth2Preset> &oauth2Presets()
{
    // offline_access asks Microsoft for a refresh token; Google gives one for access_type=offline,
    // which the sign-in always asks for.
    static const QList<OAuth2Preset> presets = {
        {QStringLiteral("Google"),
         {QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")),
          QUrl(QStringLiteral("https://oauth2.googleapis.com/token")), QStringLiteral("https://mail.google.com/"), {}, {}}},
        {QStringLiteral("Microsoft"),
         {QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize")),
          QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token")),
          QStringLiteral("https://outlook.office.com/POP.AccessAsUser.All offline_access"), {}, {}}},
    };
    return presets;
}
