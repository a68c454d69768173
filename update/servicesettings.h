#pragma once
// The download service's endpoints, accounts and TLS trust, read at run time (through
// AppSettings for ordinary values, SecretStore for credentials) so that a deployment, or a
// test, points the service elsewhere without a rebuild. Defaults for the maker's own hosts are
// placeholders to be configured, like the vendor ids.
#include <QString>
#include <QStringList>

#include <cstddef>

namespace ServiceSettings {

// Host name of the firmware server (FTP with explicit TLS); also the reachability check.
QString firmwareServerHost();
// "ftp://" + host (+ ":" + port when a port is configured), no trailing slash.
QString firmwareServerUrl();
QString firmwareServerUser();     // secret store
QString firmwareServerPassword(); // secret store

// The document library that mirrors the firmware server.
QString documentLibraryHost();
// "https://" + host (+ port) + "/sites/Production/_api/web".
QString documentLibraryApiUrl();

// The token service of the document library.
QString tokenServiceHost();
// "https://" + host (+ port) + "/" + tenant + "/tokens/OAuth/2/".
QString tokenServiceUrl();
QString sharepointTenantId();
QString sharepointClientId();
QString sharepointClientSecret();  // secret store
QString sharepointSessionCookie(); // secret store

// PEM file of the CAs that TLS peers are verified against (a regular file, links followed);
// empty: the system's CAs.
QString caBundle();
// A transfer that cannot connect within this many seconds (1 to 3600) fails.
long connectTimeoutSeconds();
// A transfer that moves fewer than lowSpeedLimitBytesPerSecond() bytes per second for
// lowSpeedTimeSeconds() seconds fails (defaults 1024 and 30): a peer that trickles cannot
// hold a transfer for ever.
long lowSpeedLimitBytesPerSecond();
long lowSpeedTimeSeconds();
// The token request (with its redirects) and the connectivity check end within this many
// seconds (default 30), whatever the peer or the name service does.
long requestDeadlineSeconds();
// Every download and upload ends within this many seconds (default 1800), however its peer
// answers: a body that streams on without end, or that trickles just fast enough for the
// low-speed rule, cannot hold a transfer, or the device that waits for it, for ever.
long transferDeadlineSeconds();
// Answers read into memory (the token service's, an upload's) are refused beyond this size.
inline constexpr size_t kMemoryBodyLimit = 1024 * 1024;

// The cameras' update endpoint ("/update" at their link-local address), by scheme.
QString cameraUpdateUrl(bool https);
inline constexpr const char* kCameraUpdateUser = "admin";
QString cameraUpdatePassword(); // secret store, default "zorbe"

// The public key (curl's "sha256//<base64>" form) recorded for a camera's serial number on
// its first HTTPS upload; empty when none is recorded.
QString cameraPinnedKey(const QString& serial);
void setCameraPinnedKey(const QString& serial, const QString& key);

// One log line for each of these settings that is set but refused (a host that is no host name,
// a port beyond 65535, a time-out that is no number, a CA bundle that is no file...), naming
// it, its value and what is used instead. Each accessor above uses the fallback for it.
QStringList refusals();

// Setting and secret names, for configuration and tests.
namespace Key {
inline constexpr const char* firmwareServerHost = "service/firmwareServerHost";
inline constexpr const char* firmwareServerPort = "service/firmwareServerPort";
inline constexpr const char* documentLibraryHost = "service/documentLibraryHost";
inline constexpr const char* documentLibraryPort = "service/documentLibraryPort";
inline constexpr const char* tokenServiceHost = "service/tokenServiceHost";
inline constexpr const char* tokenServicePort = "service/tokenServicePort";
inline constexpr const char* sharepointTenantId = "service/sharepointTenantId";
inline constexpr const char* sharepointClientId = "service/sharepointClientId";
inline constexpr const char* caBundle = "service/caBundle";
inline constexpr const char* connectTimeoutSeconds = "service/connectTimeoutSeconds";
inline constexpr const char* lowSpeedLimitBytesPerSecond = "service/lowSpeedLimitBytesPerSecond";
inline constexpr const char* lowSpeedTimeSeconds = "service/lowSpeedTimeSeconds";
inline constexpr const char* requestDeadlineSeconds = "service/requestDeadlineSeconds";
inline constexpr const char* transferDeadlineSeconds = "service/transferDeadlineSeconds";
inline constexpr const char* cameraUpdateUrlHttps = "camera/updateUrlHttps";
inline constexpr const char* cameraUpdateUrlHttp = "camera/updateUrlHttp";
inline constexpr const char* cameraPinnedKeys = "camera/pinnedKeys";
// Names in the secret store.
inline constexpr const char* firmwareServerUser = "firmwareServerUser";
inline constexpr const char* firmwareServerPassword = "firmwareServerPassword";
inline constexpr const char* sharepointClientSecret = "sharepointClientSecret";
inline constexpr const char* sharepointSessionCookie = "sharepointSessionCookie";
inline constexpr const char* cameraUpdatePassword = "cameraUpdatePassword";
} // namespace Key

} // namespace ServiceSettings
