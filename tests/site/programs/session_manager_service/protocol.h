#pragma once
// The signed messages the service accepts:
//   "<40 lowercase hex MAC> <timestamp> <COMMAND> <uid>[ <parameters>]"
// The MAC is SHA-1 over the secret's bytes 0..31, the message, the secret's bytes 33..63.
#include <optional>
#include <string>
#include <string_view>

namespace smservice {

struct Message {
    std::string mac;  // as sent
    std::string text; // everything after the MAC and its blank: the signed bytes
    long long timestamp = 0;
    std::string command;
    std::string uid;        // decimal digits
    std::string parameters; // may be empty
};

// Splits a received message; nothing when it does not have the form above (yet).
std::optional<Message> parse_message(std::string_view raw);

// The MAC of data under secret, as 40 lowercase hexadecimal digits.
std::string mac_of(std::string_view secret, std::string_view data);

// Whether mac is the MAC of the message's text under secret (constant-time comparison).
bool mac_matches(const Message& message, std::string_view secret);

} // namespace smservice
