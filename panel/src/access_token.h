// The panel's token: a random secret printed in the panel's address, which
// every request must carry (in the address's query, in the cookie the
// first visit sets, or in an Authorization header), so that another user of
// the machine cannot drive the panel through its loopback port.
#pragma once

#include <string>

namespace xelpanel {

// 48 hexadecimal digits from the system's random source (getrandom).
std::string randomToken();

// Whether two texts are equal, in a time that does not tell where they differ.
bool sameSecret(const std::string &a, const std::string &b);

// The value of a cookie in a Cookie header's value ("a=1; b=2"), or "".
std::string cookieValue(const std::string &header, const std::string &name);

// The token of an Authorization header value ("Token X" or "Bearer X"), or "".
std::string authorizationToken(const std::string &header);

}  // namespace xelpanel
