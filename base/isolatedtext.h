#pragma once

#include <QString>

// What kind of untrusted text a field holds, for IsolatedText.
enum class FieldKind {
    Text,    // a subject, an account name, an error text: right-to-left text keeps its own direction
    Address, // senders, recipients, file names: always read left to right, no direction controls obeyed
};

// An untrusted field (a subject, a sender, an address) made fit to show beside other text: whatever
// it holds cannot change the order of anything outside it. Display only; the stored text stays as it
// came.
//
// - The field is wrapped as an isolate: FSI ... PDI for Text (its own first strong character sets its
//   direction), LRI ... PDI for Address.
// - Line and paragraph breaks and tabs become blanks (a paragraph break would end the isolate).
// - The direction overrides LRO and RLO, which reverse the characters after them (a file name
//   "gnp.exe" after RLO reads "exe.png"), become visible marks such as "[RLO]". In an Address every
//   embedding, override and isolate character (U+202A-U+202E, U+2066-U+2069) becomes such a mark.
// - In Text the embeddings (LRE, RLE) and isolates (LRI, RLI, FSI) are kept, but balanced: a PDF or
//   PDI with nothing of its own to close is dropped, so it cannot close the outer isolate, and those
//   left open at the end are closed there. Nesting deeper than 16 is shown as marks.
//
// Any thread; a plain function.
QString IsolatedText(const QString &field, FieldKind kind = FieldKind::Text);
