#pragma once

// How a connection to a POP3 server is secured.
enum class Pop3Security {
    None,        // plain text
    StartTls,    // STLS on the plain port, then login
    ImplicitTls, // TLS from the first byte (usually port 995)
};
