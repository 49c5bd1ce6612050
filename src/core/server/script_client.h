// The HTTP dialogue with the script on the user's web site.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace listora {

struct ScriptAccess {
    std::string url, login, password, profileId;
};

enum class ScriptStep { QuantIn, ReadIn, DeleteIn, QuantOut, ReadOut, DeleteOut };
std::string_view StepWord(ScriptStep step);

// Percent-encodes every byte but the unreserved characters (letters, digits, "-", ".", "_", "~").
std::string PercentEncode(std::string_view value);
// Percent-encodes the bytes that may not stand in a URL at all (blanks, controls, non-ASCII,
// quotes, angle brackets, …) and keeps everything else, "?", "&", "=", "%" and "/" included.
std::string EncodeUrlText(std::string_view url);

// The URL of one request: the script URL as stored, "?step=" and the step word, then
// "&&account=", "&&password=", "&&profile=" and, for read and delete steps, "&&quant=10"; each
// value percent-encoded.
std::string ScriptRequestUrl(const ScriptAccess& access, ScriptStep step);

struct HttpLimits {
    long connectSeconds = 30;              // cannot connect within this: failed
    long stallSeconds = 120;               // receives nothing for this long: failed
    std::size_t maxBody = 64u << 20;       // a longer reply: failed
};

// Sends the requests of one check over one connection. Any failure (no connection, name not
// found, an HTTP error status, a broken or stalled transfer, an oversized reply) is the reply
// "noconnection".
class ScriptClient {
public:
    explicit ScriptClient(ScriptAccess access, HttpLimits limits = {});
    ~ScriptClient();
    ScriptClient(const ScriptClient&) = delete;
    ScriptClient& operator=(const ScriptClient&) = delete;

    std::string request(ScriptStep step);
    // Connections opened so far (a reused connection counts once).
    long connectionsOpened() const { return connections_; }
    const std::string& lastError() const { return lastError_; }

private:
    ScriptAccess access_;
    HttpLimits limits_;
    void* curl_ = nullptr;
    void* headers_ = nullptr;
    long connections_ = 0;
    std::string lastError_;
};

inline constexpr std::string_view kNoConnection = "noconnection";
inline constexpr std::string_view kNoAuthorization = "noauthorization";

}  // namespace listora
