/*
 * Splits a device address such as Device@host:port into its device, host and port, or throws
 * std::invalid_argument saying what is wrong. ParseDeviceAddress() cuts the text at the '@',
 * checks the device name, lets StripScheme() remove an accepted scheme or refuse others, then
 * separates host from port, with brackets around IPv6 literals. The helpers get the whole text
 * besides their own piece so that Refuse() can quote it. They work on views into the caller's
 * text, and strings are copied only into the result.
 */
#include "address.h"

#include <cctype>
#include <stdexcept>
#include <string>

#include "printable_text.h"
#include "wire.h"

namespace halvic::vrpn {

namespace {

// Real peers refuse descriptions of longer names, so no server can offer
// such a device.
constexpr std::size_t kMaxDeviceName = wire::kMaxDescribedName;

// The unsigned cast matters: where char is signed, bytes from 0x80 up would be negative and count
// as control characters.
bool IsControlOrSpace(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == ' ';
}

// std::tolower is undefined for negative values other than EOF, hence the inner cast.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Only `text` is lowered, so `prefix` must be given in lower case or it will not match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool ContainsNoCase(std::string_view text, std::string_view needle) {
    // Written as a sum because text.size() - needle.size() would wrap around when the needle is
    // the longer one.
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (StartsWithNoCase(text.substr(i), needle)) {
            return true;
        }
    }
    return false;
}

// Does not return, so callers go on after it as if the check had passed.
[[noreturn]] void Refuse(std::string_view text, const std::string &reason) {
    throw std::invalid_argument("invalid device address '" + PrintableText(text) + "': " + reason);
}

// Length of a leading URI-style scheme name ("tcp" in "tcp://h"), 0 if the
// text does not start with letters followed by letters, digits, '+', '-', '.'.
std::size_t SchemeNameLength(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return 0;
    }
    std::size_t i = 1;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            break;
        }
        ++i;
    }
    return i;
}

// Leading zeros are accepted: "03883" gives 3883. Signs and blanks are refused as non-digits.
std::uint16_t ParsePort(std::string_view whole, std::string_view digits) {
    if (digits.empty()) {
        Refuse(whole, "empty port after ':'");
    }
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            Refuse(whole, "port '" + PrintableText(digits) + "' is not a decimal number");
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested at each digit, so the value is at most 65535 before the next step and 655359
        // after it, and a long run of digits cannot overflow.
        if (value > 65535) {
            Refuse(whole, "port '" + PrintableText(digits) + "' is outside 1..65535");
        }
    }
    if (value == 0) {
        Refuse(whole, "port 0 is outside 1..65535");
    }
    return static_cast<std::uint16_t>(value);
}

// Refuses locations that start with a scheme we do not speak; returns the
// location with an accepted scheme prefix removed.
std::string_view StripScheme(std::string_view whole, std::string_view location) {
    // Log playback, and forms that real clients either do not implement or
    // serve only in-process.
    if (StartsWithNoCase(location, "file:")) {
        Refuse(whole, "log-file playback (file:) is not supported");
    }
    if (StartsWithNoCase(location, "mpi:")) {
        Refuse(whole, "mpi: connections are not supported");
    }
    if (StartsWithNoCase(location, "loopback:")) {
        Refuse(whole, "loopback: connections are not supported");
    }
    for (std::string_view accepted : {"tcp://", "tcp:", "x-vrpn://", "x-vrpn:"}) {
        if (StartsWithNoCase(location, accepted)) {
            return location.substr(accepted.size());
        }
    }
    // For "udp:host" the length is 3 and a ':' follows, so it is looked at as a scheme.
    // "localhost" has no colon and "[::1]:3883" starts with no letter, so both are returned as
    // they are.
    const std::size_t nameLength = SchemeNameLength(location);
    // Dotted names are host names ("example.org:port"), never schemes here.
    if (nameLength == 0 || nameLength >= location.size() || location[nameLength] != ':' ||
        location.substr(0, nameLength).find('.') != std::string_view::npos) {
        return location;
    }
    // Can be quoted as it is, since it holds just letters, digits, '+' and '-'; `rest` may hold
    // anything and goes through PrintableText().
    const std::string scheme(location.substr(0, nameLength));
    const std::string_view rest = location.substr(nameLength + 1);
    if (rest.substr(0, 2) == "//") {
        Refuse(whole, "unsupported scheme '" + scheme + "://'");
    }
    // "name:" followed by a letter reads as a scheme ("udp:host"); anything
    // else ("name:12x", "name:", "name: 1") is left to the port check.
    if (!rest.empty() && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        Refuse(whole, "unsupported scheme '" + scheme + ":' (or non-numeric port '" +
                          PrintableText(rest) + "')");
    }
    return location;
}

// Runs on bracketed hosts too: "[[::1]" gives the host "[::1", which is refused here. An empty
// host would pass, so the caller checks for that first.
void CheckHostCharacters(std::string_view whole, std::string_view host) {
    for (char c : host) {
        if (IsControlOrSpace(c)) {
            Refuse(whole, "host contains whitespace or a control character");
        }
        if (c == '/') {
            Refuse(whole, "host contains '/'");
        }
        if (c == '[' || c == ']') {
            Refuse(whole, "brackets are allowed only around a whole IPv6 literal");
        }
    }
}

}  // namespace

// The order of the checks decides which reason is reported when several apply.
DeviceAddress ParseDeviceAddress(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) {
        Refuse(text, "missing '@' between device and host (expected Device@host[:port])");
    }
    DeviceAddress address;
    const std::string_view device = text.substr(0, at);
    std::string_view location = text.substr(at + 1);
    if (device.empty()) {
        Refuse(text, "empty device name before '@'");
    }
    if (device.size() > kMaxDeviceName) {
        Refuse(text, "device name longer than " + std::to_string(kMaxDeviceName) + " characters");
    }
    // Spaces are allowed in a device name, unlike in a host.
    for (char c : device) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            Refuse(text, "device name contains a control character");
        }
    }
    // The split was at the first '@', so a second one can only be in the location.
    if (location.find('@') != std::string_view::npos) {
        Refuse(text, "more than one '@'");
    }
    // Remote-shell addresses run commands on other machines; refuse the
    // form wherever it appears, as real clients detect it anywhere.
    if (ContainsNoCase(text, "x-vrsh")) {
        Refuse(text, "remote-shell (x-vrsh) addresses are not supported");
    }
    location = StripScheme(text, location);

    std::string_view host;
    std::string_view portText;
    // Tells "host:" from "host": both leave portText empty, but the first is an error and the
    // second means no port was given.
    bool hasPort = false;
    if (!location.empty() && location[0] == '[') {
        const std::size_t close = location.find(']');
        if (close == std::string_view::npos) {
            Refuse(text, "unclosed '[' in IPv6 literal");
        }
        // For "[::1]:3883" the bracket closes at 4, so the host is the 3 characters "::1" and
        // ":3883" is left over.
        host = location.substr(1, close - 1);
        const std::string_view after = location.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                Refuse(text, "unexpected text after ']' (expected ':port')");
            }
            hasPort = true;
            portText = after.substr(1);
        }
        if (host.empty()) {
            Refuse(text, "empty IPv6 literal '[]'");
        }
        if (host.find(':') == std::string_view::npos) {
            Refuse(text, "brackets are allowed only around an IPv6 literal");
        }
    } else {
        // One colon separates host and port; two or more can only be a bare IPv6 literal, where
        // the port could not be told from the last group.
        const std::size_t firstColon = location.find(':');
        if (firstColon != std::string_view::npos &&
            location.find(':', firstColon + 1) != std::string_view::npos) {
            Refuse(text, "IPv6 literal must be written in brackets, e.g. Device@[::1]:3883");
        }
        // Without a colon firstColon is npos, and substr() then takes the whole location.
        host = location.substr(0, firstColon);
        if (firstColon != std::string_view::npos) {
            hasPort = true;
            portText = location.substr(firstColon + 1);
        }
    }
    // Catches locations such as ":3883", or nothing at all after the '@' or the scheme.
    if (host.empty()) {
        Refuse(text, "empty host");
    }
    CheckHostCharacters(text, host);
    // Without a port in the text, address.port keeps the value DeviceAddress starts with.
    if (hasPort) {
        address.port = ParsePort(text, portText);
    }
    address.device = std::string(device);
    address.host = std::string(host);
    return address;
}

}  // namespace halvic::vrpn
