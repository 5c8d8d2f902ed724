#pragma once

#include <QString>
#include <QUrl>

// E-mail documents are served from a scheme of ours under one fixed host
// in the reserved ".invalid" domain: a fixed origin that is neither a file
// nor any site on the network.
inline constexpr char emailSchemeName[] = "mirl-mail";
inline constexpr char emailDocumentHost[] = "documents.mirl-mail.invalid";

// Registers the scheme with the web engine. Must run before the
// QApplication is made (the engine reads its schemes once, at start).
void registerEmailScheme();

// The address of a document file of the current process.
QUrl emailDocumentUrl(const QString& fileName);
