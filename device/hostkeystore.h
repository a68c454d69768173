#pragma once
// The record of SSH host keys the application has met, kept per device serial and address.
// All cameras answer at the same link-local address, so the address alone cannot tell one
// camera's key from another's: each device serial gets its own entry for that address.
// The record is a known-hosts file read and written with libssh2's known-hosts functions;
// the store itself reads the "@revoked" marker, and refuses every other marker and host
// pattern, which libssh2 would take for a host name.
#include <QByteArray>
#include <QString>

#include <cstdint>

class HostKeyStore {
public:
    // The record in the user's configuration folder (beside the application's settings).
    static QString defaultPath();

    explicit HostKeyStore(QString path = defaultPath());

    enum class Verdict {
        Known,    // the offered key is the one recorded
        Recorded, // nothing was recorded for this device and address: the key is now
        Changed,  // another key is recorded: the connection must not go on
        Revoked,  // the record marks the offered key revoked for this device: as for Changed
        Failed,   // the record could not be read or written, holds a line the store cannot
                  // honour, or the key is of no known type
    };
    struct Result {
        Verdict verdict = Verdict::Failed;
        QString message; // what happened, for all but Known; names no secret
    };

    // Checks the server's key (the raw key blob and the libssh2 host key type) for one
    // device at one address and port, and records it when none is recorded yet.
    // Thread safe; the file is replaced atomically, so an interrupted write loses nothing.
    Result check(const QString& deviceSerial, const QString& address, uint16_t port, const QByteArray& key,
        int hostKeyType) const;
    // The same verdict on the bytes of a record, touching no file: for a key met for the first
    // time it is Recorded, and lineToAdd receives the line that check() appends to record it.
    Result judge(const QByteArray& record, const QString& deviceSerial, const QString& address, uint16_t port,
        const QByteArray& key, int hostKeyType, QByteArray* lineToAdd = nullptr) const;

    // The name under which a device's key at an address is recorded.
    static QString entryName(const QString& deviceSerial, const QString& address, uint16_t port);
    // "SHA256:" and the unpadded base64 digest, as OpenSSH shows fingerprints.
    static QString fingerprint(const QByteArray& key);

    const QString& path() const { return path_; }

private:
    Result judgeLocked(const QByteArray& record, const QString& deviceSerial, const QString& address, uint16_t port,
        const QByteArray& key, int hostKeyType, QByteArray* lineToAdd) const;

    QString path_;
};
