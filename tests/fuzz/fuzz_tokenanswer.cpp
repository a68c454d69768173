// Any bytes as the token service's answer: the reader gives a token only from a JSON object's
// string member "access_token", and never one that could break out of its header line.
#include "update/downloadmanager.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string token = bearerTokenFromAnswer(body);
    for (const char c : token)
        require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    // Whatever a token holds, the answer held it as the text of "access_token".
    require(token.empty() || body.find("access_token") != std::string::npos);
    require(token.size() <= kMaxBearerTokenLength);
    return 0;
}
