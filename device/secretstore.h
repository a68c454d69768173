#pragma once
// Credentials (service accounts, client secret, session cookie, camera and embedded passwords,
// the administrator access code) live here and never in the ordinary settings file: a JSON
// object in a file readable by its owner only (mode 0600) in the user's configuration folder.
// Callers pass the default that applies when nothing is stored.
#include <QString>

namespace SecretStore {

// The stored value of key, else defaultValue.
QString value(const QString& key, const QString& defaultValue = {});
// The value of key in the bytes of a store as the file holds them, as value() reads it: else
// defaultValue, also when the bytes are no JSON object.
QString valueIn(const QByteArray& store, const QString& key, const QString& defaultValue = {});
// Stores (or replaces) one value; false when the file could not be written.
bool setValue(const QString& key, const QString& value);
// Forgets one value; false when the file could not be written.
bool remove(const QString& key);
// Where the values live: "QUORVEX/QUORVEX Control App.secrets" in the configuration folder.
QString filePath();

} // namespace SecretStore
