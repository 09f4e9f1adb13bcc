#pragma once
// Version texts in the form Python packaging uses (PEP 440): parsing, the normalised form
// and the ordering ([N!]N(.N)*[{a|b|rc}N][.postN][.devN][+local]).
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orben::pep440 {

// Numbers are kept as digit strings without leading zeros, so any length compares right.
struct Version {
    std::string epoch = "0";
    std::vector<std::string> release;
    std::optional<std::string> pre_label; // "a", "b" or "rc"
    std::string pre_number;
    std::optional<std::string> post;
    std::optional<std::string> dev;
    std::vector<std::string> local; // lower case; numeric parts without leading zeros

    std::string normalized() const;
};

// Parses a version text (surrounding white space ignored, any letter case); nullopt when the
// text is not a PEP 440 version.
std::optional<Version> parse(std::string_view text);
std::optional<Version> parse(const QString& text);

// <0, 0 or >0 as a sorts before, equal to or after b.
int compare(const Version& a, const Version& b);

// True when `a` is older than `b`; a text that is not a version is older than every text
// that is, and two such texts are not ordered.
bool is_older(const QString& a, const QString& b);

// The normalised form, or the text itself (trimmed) when it is not a version.
QString normalized(const QString& text);

} // namespace orben::pep440
