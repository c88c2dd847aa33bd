#include "pop3/saslclient.h"

#include "pop3/pop3login.h"

#include <gsasl.h>

#include <algorithm>

namespace {
const char *const ServiceName = "pop";
const char *const ScramMalformed = "the server's SCRAM message \"r=...,s=...,i=...\" is not well-formed";
const char *const ScramTooManyIterations =
    "the server asks for %1 SCRAM iterations, more than the %2 this program accepts";
// A count of more digits is shown cut in the error.
constexpr qsizetype MaxShownDigits = 12;

QString libraryError(int rc)
{
    return QString::fromUtf8(gsasl_strerror(rc));
}

// RFC 5802's attr-val: one letter, "=", and a value of at least one byte (the comma is the separator).
bool isAttribute(QByteArrayView field)
{
    return field.size() > 2 && ((field[0] >= 'a' && field[0] <= 'z') || (field[0] >= 'A' && field[0] <= 'Z'))
        && field[1] == '=';
}

// Checks a server-first-message (RFC 5802 section 7):
//   "r=" printable "," "s=" base64 "," "i=" posit-number *("," ALPHA "=" value)
// so the reserved "m=" and a missing, empty or unpadded part are refused. Empty when it may go to the
// library; the reason otherwise.
QString checkScramServerFirst(QByteArrayView message)
{
    const QString malformed = QString::fromLatin1(ScramMalformed);
    if (message.contains('\0'))
        return malformed;
    const QList<QByteArray> fields = message.toByteArray().split(',');
    if (fields.size() < 3 || !fields[0].startsWith("r=") || !fields[1].startsWith("s=") || !fields[2].startsWith("i=")
        || !std::all_of(fields.begin(), fields.end(), isAttribute))
        return malformed;
    const QByteArray nonce = fields[0].sliced(2);
    if (!std::all_of(nonce.begin(), nonce.end(), [](char c) { return c >= '!' && c <= '~'; }))
        return malformed;
    if (!decodeStrictBase64(fields[1].sliced(2)))
        return malformed;
    const QByteArray digits = fields[2].sliced(2);
    if (digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return malformed;
    // The length first: the server may send more digits than any integer holds.
    constexpr quint32 cap = SaslClient::MaxScramIterations;
    if (digits.size() > QByteArray::number(cap).size() || digits.toULongLong() > cap) {
        const QString shown = digits.size() > MaxShownDigits
            ? QString::fromLatin1(digits.first(MaxShownDigits)) + QStringLiteral("...")
            : QString::fromLatin1(digits);
        return QString::fromLatin1(ScramTooManyIterations).arg(shown).arg(cap);
    }
    return {};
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
    m_scram = mechanism.startsWith("SCRAM-");
    m_steps = 0;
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
    // The second step takes the server-first-message, whose iteration count sets the time of the
    // library's key derivation: untrusted, so checked before the library sees it.
    if (++m_steps == 2 && m_scram) {
        if (m_error = checkScramServerFirst(challenge); !m_error.isEmpty())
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
