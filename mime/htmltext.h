#pragma once

#include <QString>
#include <QStringView>

// HTML made into plain text to read, from untrusted input. Nothing is fetched or run: the text of
// scripts, styles, the document head and embedded objects is dropped, an image shows as its
// alternative text ("[image: Logo]"), and a link shows its text followed by its target in angle
// brackets ("Offer <https://example.org/x>") unless the text already is the target. Block elements
// (paragraphs, headings, list items, table rows, line breaks) begin new lines, runs of white space
// outside <pre> become one blank, and the common character references are decoded (a numeric one
// that names no character becomes U+FFFD). A tag cut off by the end of the input is dropped.
//
// Runs in time linear in the input's length and gives at most about as many characters as it got.
// Any thread; a plain function.
QString htmlToPlainText(QStringView html);
