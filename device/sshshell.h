#pragma once
// Placeholder until the SSH shell lands: a shell that is never connected.
#include <QString>

class SshShell {
public:
    bool isConnected() const { return false; }
    void disconnect() {}
};
