#pragma once
// The administrator access code that F10 asks for when administrator mode is not given by the
// environment. It is a secret setting ("adminAccessCode" in the secret store) of exactly four
// decimal digits with no default: while it is unset or malformed no entry opens administrator
// mode. It is never written to a log.
#include <QString>

namespace AdminAccess {

inline constexpr const char* kSecretKey = "adminAccessCode";

// True when the entry equals the configured code exactly (case and length included); false for
// an empty entry and whenever no valid code is configured.
bool codeMatches(const QString& entry);

// Whether a valid code is configured at all.
bool codeConfigured();

// What the user is told (status line and log) when F10 finds no valid code configured: that
// none is set, and where it goes.
QString noCodeText();

// The log line at start-up for a code that is set but malformed (never its value); empty
// otherwise.
QString refusal();

} // namespace AdminAccess
