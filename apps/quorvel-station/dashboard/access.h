// Who may read the endpoint: the optional access token of --http-token-file, checked on every
// resource but /healthz, and whether an address is reachable from this machine only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::station::dashboard {

// The token: the first line of `file`, without its line end and surrounding blanks. False
// with the reason in `error` for a file that cannot be read or a line that is empty or holds
// a character a header cannot carry.
bool ReadTokenFile(const std::filesystem::path& file, std::string& token, std::string& error);

// Whether an Authorization header carries `token` as "Bearer TOKEN". Compares in a time that
// does not depend on where the texts first differ.
bool BearerMatches(std::string_view header, std::string_view token);

// Whether a numeric IPv4 or IPv6 address is one of this machine's loopback addresses.
bool IsLoopback(const std::string& address);

}  // namespace quorvel::station::dashboard
