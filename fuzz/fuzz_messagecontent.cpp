// A message, or its first lines, as a server sends it after "TOP n 100" or "RETR n": decoded for the
// preview (MIME structure, transfer encodings, charsets, HTML made into plain text).

#include "mime/htmltext.h"
#include "mime/messagecontent.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // The first byte, when there is one, says whether the lines end before the message does.
    const bool cut = size > 0 && (data[0] & 1);
    const MessageContent content = MessageContent::decode(lines, cut);
    (void)content.text.size();
    (void)htmlToPlainText(QString::fromUtf8(bytes));
    return 0;
}
