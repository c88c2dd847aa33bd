#include "pop3/saslclient.h"

#include <gsasl.h>

namespace {
const char *const ServiceName = "pop";

QString libraryError(int rc)
{
    return QString::fromUtf8(gsasl_strerror(rc));
}
} // namespace

struct SaslClient::Context
{
    Gsasl *library = nullptr;
    Gsasl_session *session = nullptr;

    ~Context()
    {
        if (session)
            gsasl_finish(session);
        if (library)
            gsasl_done(library);
    }
};

SaslClient::SaslClient() : m_context(std::make_unique<Context>()) {}

SaslClient::~SaslClient() = default;

bool SaslClient::supports(const QByteArray &mechanism)
{
    Gsasl *library = nullptr;
    if (gsasl_init(&library) != GSASL_OK)
        return false;
    const bool supported = gsasl_client_support_p(library, mechanism.constData()) != 0;
    gsasl_done(library);
    return supported;
}

bool SaslClient::start(const QByteArray &mechanism, const QString &user, const QString &password, const QString &host)
{
    m_context = std::make_unique<Context>();
    m_complete = false;
    m_error.clear();
    int rc = gsasl_init(&m_context->library);
    if (rc == GSASL_OK)
        rc = gsasl_client_start(m_context->library, mechanism.constData(), &m_context->session);
    if (rc != GSASL_OK) {
        m_error = libraryError(rc);
        return false;
    }
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    const QByteArray hostBytes = host.toUtf8();
    for (const auto &[property, value] : {std::pair{GSASL_AUTHID, userBytes.constData()},
                                          std::pair{GSASL_PASSWORD, passwordBytes.constData()},
                                          std::pair{GSASL_SERVICE, ServiceName},
                                          std::pair{GSASL_HOSTNAME, hostBytes.constData()}}) {
        if (rc = gsasl_property_set(m_context->session, property, value); rc != GSASL_OK) {
            m_error = libraryError(rc);
            return false;
        }
    }
    return true;
}

SaslClient::StepResult SaslClient::step(const QByteArray &challenge)
{
    StepResult result;
    if (!m_context->session || m_complete) {
        m_error = QStringLiteral("the server sent more data after the login was complete");
        return result;
    }
    char *output = nullptr;
    size_t outputLength = 0;
    const int rc = gsasl_step(m_context->session, challenge.constData(), size_t(challenge.size()), &output,
                              &outputLength);
    if (rc == GSASL_OK || rc == GSASL_NEEDS_MORE) {
        result.output = QByteArray(output, qsizetype(outputLength));
        result.status = rc == GSASL_OK ? StepStatus::Complete : StepStatus::NeedsMore;
        m_complete = rc == GSASL_OK;
    } else {
        m_error = libraryError(rc);
    }
    gsasl_free(output);
    return result;
}
