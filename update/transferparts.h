#pragma once
// What the download service's sources (downloads, uploads, the bearer token) share; not part of
// the service's interface.
#include "update/downloadmanager.h"

#include <QString>

#include <cstddef>
#include <string>

namespace quorvex::transfer {

std::string text(const QString& s);

// The URL's scheme in lower case (schemes are compared without regard to case: "HTTPS://" is
// https); empty when the URL names none.
QString schemeOf(const QString& url);

// A URL lies below base when it names base's scheme, host and port exactly and its path is
// base's or goes on from it after a '/': a host or a port that merely begins like the
// configured one is another server and gets no credentials. Paths are judged as the server
// resolves them, with their dot segments removed, both as written and with percent-encoded
// characters (dots, slashes) taken for what they stand for: ".../web/../../ok" lies outside
// ".../web". relative receives the rest of the path, normalised and still percent-encoded.
bool isBelow(const QString& url, const QString& base, QString* relative = nullptr);

// Whether a download of url goes out with the document library's bearer token: only one below
// the library's API.
bool carriesBearer(const QString& url);

// Calls the completion callback once, with ok, and deletes it; a null one is skipped.
void callOnce(DoneCallback*& onDone, bool ok);

// libcurl write function of answers kept in memory (the context's body): refused, and the
// transfer failed, once they grow beyond ServiceSettings::kMemoryBodyLimit.
size_t appendCapped(char* data, size_t size, size_t count, void* context);

} // namespace quorvex::transfer
