/*
 * Parses version texts into Version, writes them back in normalised form and orders them. parse()
 * moves one Reader over the lower-cased text and runs the part parsers in a fixed order; those for
 * pre, post and dev put the cursor back when their part is absent, and text left over at the end
 * makes the whole parse fail. compare() takes the parts in order of weight and stops at the first
 * difference. is_older() and normalized() add the handling of texts that do not parse.
 */
#include "client/update/pep440.h"

#include <algorithm>
#include <array>

namespace orben::pep440 {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); }
bool is_sep(char c) { return c == '-' || c == '_' || c == '.'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string strip_zeros(std::string_view digits) {
    const size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

// With no leading zeros the longer number is the larger, so "10" beats "9"; at equal length text
// order is number order.
int compare_numbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// A cursor over the lower-cased text.
class Reader {
public:
    explicit Reader(std::string text) : s(std::move(text)) {}

    bool at_end() const { return pos == s.size(); }
    char peek(size_t ahead = 0) const { return pos + ahead < s.size() ? s[pos + ahead] : '\0'; }
    bool take(char c) {
        if (peek() != c)
            return false;
        ++pos;
        return true;
    }
    // compare() throws if pos is beyond the end; pos stays within it because the cursor advances
    // only over characters already seen. Near the end a shorter remainder just compares unequal.
    bool take_word(std::string_view w) {
        if (s.compare(pos, w.size(), w) != 0)
            return false;
        pos += w.size();
        return true;
    }
    std::optional<std::string> digits() {
        const size_t start = pos;
        while (is_digit(peek()))
            ++pos;
        if (pos == start)
            return std::nullopt;
        return strip_zeros(std::string_view(s).substr(start, pos - start));
    }
    // [sep]digits, consumed only when the digits are there.
    std::optional<std::string> sep_digits() {
        if (is_sep(peek()) && is_digit(peek(1)))
            ++pos;
        return digits();
    }

    std::string s;
    size_t pos = 0;
};

bool parse_pre(Reader& r, Version& v) {
    // Longer words come before their own beginnings: with "a" first, "alpha1" would leave "lpha1"
    // unread and fail the parse. "1.0-beta.2" gives label "b" and number "2"; a missing number is
    // "0".
    static const std::array<std::pair<std::string_view, const char*>, 8> labels = {{
        {"preview", "rc"},
        {"alpha", "a"},
        {"beta", "b"},
        {"pre", "rc"},
        {"rc", "rc"},
        {"a", "a"},
        {"b", "b"},
        {"c", "rc"},
    }};
    const size_t start = r.pos;
    if (is_sep(r.peek()))
        ++r.pos;
    for (const auto& [word, label] : labels) {
        if (r.take_word(word)) {
            v.pre_label = label;
            v.pre_number = r.sep_digits().value_or("0");
            return true;
        }
    }
    // The separator is given back, because parse_post() recognises "1.0-1" by its hyphen.
    r.pos = start;
    return false;
}

void parse_post(Reader& r, Version& v) {
    const size_t start = r.pos;
    // A bare number after a hyphen is a post-release, so "1.0-1" equals "1.0.post1". Other
    // separators do not work this way: "1.0_1" is rejected.
    if (r.peek() == '-' && is_digit(r.peek(1))) {
        ++r.pos;
        v.post = r.digits();
        return;
    }
    if (is_sep(r.peek()))
        ++r.pos;
    for (std::string_view word : {"post", "rev", "r"}) {
        if (r.take_word(word)) {
            v.post = r.sep_digits().value_or("0");
            return;
        }
    }
    r.pos = start;
}

void parse_dev(Reader& r, Version& v) {
    const size_t start = r.pos;
    if (is_sep(r.peek()))
        ++r.pos;
    if (r.take_word("dev")) {
        v.dev = r.sep_digits().value_or("0");
        return;
    }
    r.pos = start;
}

bool parse_local(Reader& r, Version& v) {
    if (!r.take('+'))
        return true;
    // Each round needs at least one character, so "1.0+" and "1.0+a..b" fail. "1.0+Ubuntu_01"
    // yields "ubuntu" and "1": the zero is dropped so that equal numbers compare equal.
    do {
        const size_t start = r.pos;
        while (is_alnum(r.peek()))
            ++r.pos;
        if (r.pos == start)
            return false;
        std::string part = r.s.substr(start, r.pos - start);
        if (std::all_of(part.begin(), part.end(), is_digit))
            part = strip_zeros(part);
        v.local.push_back(std::move(part));
    } while (is_sep(r.peek()) && (++r.pos, true));
    return true;
}

bool is_numeric(const std::string& s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Ranks for the parts whose absence sorts before or after every present value.
enum Rank { BEFORE = -1, VALUE = 0, AFTER = 1 };

int compare_ranked(Rank ra, Rank rb) { return ra < rb ? -1 : (ra > rb ? 1 : 0); }

int compare_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Trailing zeros do not count: 1.0 == 1.0.0.
    auto significant = [](const std::vector<std::string>& r) {
        size_t n = r.size();
        while (n > 0 && r[n - 1] == "0")
            --n;
        return n;
    };
    const size_t na = significant(a), nb = significant(b);
    for (size_t i = 0; i < std::min(na, nb); ++i) {
        if (int c = compare_numbers(a[i], b[i]))
            return c;
    }
    // The shared parts are equal here and the last counted part is non-zero, so the longer list is
    // larger: 1.2 sorts before 1.2.0.1.
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

// For the same release this gives 1.0.dev1 < 1.0a1 < 1.0. Two versions of rank VALUE go on to
// label and number; 1.0 and 1.0.post1 tie here and are separated later by their post parts.
int compare_pre(const Version& a, const Version& b) {
    // A development release without pre- or post-release sorts before every pre-release.
    auto rank = [](const Version& v) {
        if (!v.pre_label && !v.post && v.dev)
            return BEFORE;
        return v.pre_label ? VALUE : AFTER;
    };
    const Rank ra = rank(a), rb = rank(b);
    if (ra != VALUE || rb != VALUE)
        return compare_ranked(ra, rb);
    if (int c = a.pre_label->compare(*b.pre_label))
        return c < 0 ? -1 : 1; // "a" < "b" < "rc"
    return compare_numbers(a.pre_number, b.pre_number);
}

// The caller chooses where absence sorts: BEFORE for post, so 1.0 < 1.0.post1, and AFTER for dev,
// so 1.0a1.dev1 < 1.0a1. Two absent parts tie.
int compare_optional(const std::optional<std::string>& a, const std::optional<std::string>& b, Rank absent) {
    if (a && b)
        return compare_numbers(*a, *b);
    return compare_ranked(a ? VALUE : absent, b ? VALUE : absent);
}

// No local part sorts first, and when the shared parts are equal the longer list is later: 1.0 <
// 1.0+a < 1.0+1 < 1.0+1.1.
int compare_local(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty())
        return compare_ranked(a.empty() ? BEFORE : VALUE, b.empty() ? BEFORE : VALUE);
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const bool na = is_numeric(a[i]), nb = is_numeric(b[i]);
        int c = 0;
        if (na && nb)
            c = compare_numbers(a[i], b[i]);
        else if (na != nb)
            c = na ? 1 : -1; // numbers sort after words
        else
            c = a[i] < b[i] ? -1 : (a[i] == b[i] ? 0 : 1);
        if (c)
            return c;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

std::optional<Version> parse(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin]))
        ++begin;
    while (end > begin && is_space(text[end - 1]))
        --end;
    std::string lower(text.substr(begin, end - begin));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    Reader r(std::move(lower));
    Version v;
    r.take('v');
    const size_t start = r.pos;
    // The first digits may be an epoch or the first release number; the "!" decides. "1!2.0" has
    // epoch 1, while for "2.0" the cursor goes back so that 2 is read again as release.
    if (auto e = r.digits(); e && r.take('!'))
        v.epoch = *e;
    else
        r.pos = start;
    auto first = r.digits();
    if (!first)
        return std::nullopt;
    v.release.push_back(*first);
    // The dot is consumed only before a digit, leaving ".dev1" or ".post1" to the parsers below.
    while (r.peek() == '.' && is_digit(r.peek(1))) {
        ++r.pos;
        v.release.push_back(*r.digits());
    }
    // Each part is tried once in this order, so "1.0.dev1.post2" leaves ".post2" unread and is
    // rejected by at_end().
    parse_pre(r, v);
    parse_post(r, v);
    parse_dev(r, v);
    if (!parse_local(r, v) || !r.at_end())
        return std::nullopt;
    return v;
}

std::optional<Version> parse(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return parse(std::string_view(utf8.constData(), size_t(utf8.size())));
}

std::string Version::normalized() const {
    std::string out;
    if (epoch != "0")
        out += epoch + "!";
    for (size_t i = 0; i < release.size(); ++i)
        out += (i ? "." : "") + release[i];
    if (pre_label)
        out += *pre_label + pre_number;
    if (post)
        out += ".post" + *post;
    if (dev)
        out += ".dev" + *dev;
    for (size_t i = 0; i < local.size(); ++i)
        out += (i ? "." : "+") + local[i];
    return out;
}

int compare(const Version& a, const Version& b) {
    if (int c = compare_numbers(a.epoch, b.epoch))
        return c;
    if (int c = compare_release(a.release, b.release))
        return c;
    if (int c = compare_pre(a, b))
        return c;
    if (int c = compare_optional(a.post, b.post, BEFORE))
        return c;
    if (int c = compare_optional(a.dev, b.dev, AFTER))
        return c;
    return compare_local(a.local, b.local);
}

bool is_older(const QString& a, const QString& b) {
    const auto va = parse(a), vb = parse(b);
    // b is tested first so that two unreadable texts give false instead of each counting as older
    // than the other.
    if (!vb)
        return false;
    if (!va)
        return true;
    return compare(*va, *vb) < 0;
}

QString normalized(const QString& text) {
    const auto v = parse(text);
    return v ? QString::fromStdString(v->normalized()) : text.trimmed();
}

} // namespace orben::pep440
