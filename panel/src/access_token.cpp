// The panel's token: making it and finding it in a request.
#include "access_token.h"

#include <sys/random.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace xelpanel {

// Makes the panel's secret and picks a caller's copy of it out of request headers. One function
// draws the secret, two parse a Cookie or Authorization value and give an empty string when
// nothing fits, and one compares two texts. Nothing is kept between calls.
std::string randomToken() {
    unsigned char bytes[24];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked, so each round continues behind those
        // already filled.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) throw std::runtime_error("cannot read the system's random source for the panel's token");
        got += static_cast<std::size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool sameSecret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    // No early exit: differ gathers the unequal bits of all positions, so the work depends on the
    // length alone.
    for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

std::string cookieValue(const std::string &header, const std::string &name) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::size_t a = pos;
        while (a < end && header[a] == ' ') ++a;
        const std::size_t eq = header.find('=', a);
        // The search for = runs past this part: in "x; b=2" the part x would otherwise borrow the
        // = of b, hence eq < end.
        if (eq != std::string::npos && eq < end && header.compare(a, eq - a, name) == 0) {
            std::size_t b = end;
            while (b > eq + 1 && header[b - 1] == ' ') --b;
            return header.substr(eq + 1, b - eq - 1);
        }
        pos = end + 1;
    }
    return "";
}

std::string authorizationToken(const std::string &header) {
    const std::size_t space = header.find(' ');
    if (space == std::string::npos) return "";
    std::string scheme = header.substr(0, space);
    for (char &ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (scheme != "token" && scheme != "bearer") return "";
    std::size_t start = space;
    while (start < header.size() && header[start] == ' ') ++start;
    // With only spaces after the scheme, start equals the size and substr gives an empty string.
    return header.substr(start);
}

}  // namespace xelpanel
