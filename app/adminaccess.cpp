/*
 * Holds no copy of the code itself: each function asks the secret store again. One format test
 * decides for all callers whether the stored value counts. A missing code produces no refusal text
 * and a malformed one does, but in both cases codeMatches returns false.
 */
#include "app/adminaccess.h"

#include "device/secretstore.h"

namespace AdminAccess {
namespace {

constexpr int kCodeLength = 4;

bool isWellFormed(const QString& code)
{
    if (code.size() != kCodeLength)
        return false;
    // The range test admits ASCII digits alone; QChar::isDigit would also accept digits of other
    // scripts.
    for (const QChar c : code)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString storedCode() { return SecretStore::value(QString::fromLatin1(kSecretKey)); }

} // namespace

bool codeConfigured() { return isWellFormed(storedCode()); }

QString noCodeText()
{
    return QStringLiteral("No valid administrator access code is set: put four digits as \"%1\" in %2 (see the README).")
        .arg(QLatin1String(kSecretKey), SecretStore::filePath());
}

QString refusal()
{
    const QString code = storedCode();
    if (code.isEmpty() || isWellFormed(code))
        return {};
    // A secret: its value never reaches a log.
    return QStringLiteral("Secret %1 in %2 refused: not four decimal digits (its value is not logged); no entry opens the "
                          "administrator mode")
        .arg(QLatin1String(kSecretKey), SecretStore::filePath());
}

bool codeMatches(const QString& entry)
{
    if (entry.isEmpty())
        return false;
    const QString code = storedCode();
    // Equal lengths also keep entry.at(i) in range in the loop below.
    if (!isWellFormed(code) || entry.size() != code.size())
        return false;
    // Every character is compared, so the time taken says nothing about how much was right.
    ushort difference = 0;
    // A mismatch leaves bits set for good: '4' against '5' gives 0x34 ^ 0x35 = 1.
    for (qsizetype i = 0; i < code.size(); ++i)
        difference |= ushort(entry.at(i).unicode() ^ code.at(i).unicode());
    return difference == 0;
}

} // namespace AdminAccess
