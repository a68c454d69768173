#include "app/adminaccess.h"

#include "device/secretstore.h"

namespace AdminAccess {
namespace {

constexpr int kCodeLength = 4;

bool isWellFormed(const QString& code)
{
    if (code.size() != kCodeLength)
        return false;
    for (const QChar c : code)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

bool codeMatches(const QString& entry)
{
    if (entry.isEmpty())
        return false;
    const QString code = SecretStore::value(QString::fromLatin1(kSecretKey));
    if (!isWellFormed(code) || entry.size() != code.size())
        return false;
    // Every character is compared, so the time taken says nothing about how much was right.
    ushort difference = 0;
    for (qsizetype i = 0; i < code.size(); ++i)
        difference |= ushort(entry.at(i).unicode() ^ code.at(i).unicode());
    return difference == 0;
}

} // namespace AdminAccess
