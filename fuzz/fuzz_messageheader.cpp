// A message header as a server sends it after "TOP n 0" or "TOP n 100": every field the list and the
// preview show, decoded.

#include "pop3/messageheader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const MessageHeader header =
        MessageHeader::parse(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    (void)header.from();
    (void)header.to();
    (void)header.cc();
    (void)header.subject();
    (void)header.date();
    (void)header.contentType();
    (void)header.headerValue("To");
    (void)header.headerValue("envelope-to");
    (void)header.bodyLines();
    return 0;
}
