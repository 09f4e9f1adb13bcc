/*
 * Keeps the list of shared desktops in memory and mirrors it to a text file. Loading passes each
 * line back through parse_share, the parser for SHARE parameters, so both inputs meet the same
 * checks. The public methods lock m_mutex before they touch the list. load and save take no lock
 * themselves: the constructor runs load before anyone else can hold the object, and apply calls
 * save while it has the lock.
 */
#include "store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace smservice {
namespace {

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The digit limit also keeps std::stol in parse_share from overflowing: five digits reach at most
// 99999, which the port range check then refuses.
bool is_number(const std::string& s, size_t max_digits) {
    return !s.empty() && s.size() <= max_digits &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// One line per desktop: its fields, then the pairs, separated by single blanks; no field
// holds a blank because every field was read as a word.
std::string to_line(const Desktop& d) {
    std::string line = d.owner_uid + ' ' + d.display + ' ' + d.geometry + ' ' + d.created + ' ' + d.host + ' ' +
                       std::to_string(d.port);
    for (const auto& [uid, letter] : d.shares)
        line += ' ' + uid + ' ' + letter;
    return line;
}

} // namespace

std::optional<Desktop> parse_share(const std::string& owner_uid, const std::string& parameters) {
    const std::vector<std::string> w = words(parameters);
    if (w.size() < 5 || !is_number(w[4], 5))
        return std::nullopt;
    Desktop d{owner_uid, w[0], w[1], w[2], w[3], std::stol(w[4]), {}};
    if (d.port < 1 || d.port > 65535)
        return std::nullopt;
    // With 8 words, i = 5 takes w[5] and w[6]; i = 7 stops the loop because 8 < 8 is false, so the
    // lone last word is dropped.
    for (size_t i = 5; i + 1 < w.size(); i += 2) {
        if (!is_number(w[i], 10) || w[i + 1].size() != 1)
            return std::nullopt;
        d.shares.emplace_back(w[i], w[i + 1]);
    }
    return d;
}

ShareStore::ShareStore(std::string path) : m_path(std::move(path)) { load(); }

std::vector<Desktop> ShareStore::desktops() const {
    std::lock_guard lock(m_mutex);
    return m_desktops;
}

void ShareStore::apply(const Desktop& desktop) {
    std::lock_guard lock(m_mutex);
    // Removing the old entry first keeps one entry per owner and display.
    std::erase_if(m_desktops,
                  [&](const Desktop& d) { return d.owner_uid == desktop.owner_uid && d.display == desktop.display; });
    if (!desktop.shares.empty())
        m_desktops.push_back(desktop);
    save();
}

bool ShareStore::may_view(const std::string& uid, const std::string& display) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_desktops.begin(), m_desktops.end(), [&](const Desktop& d) {
        if (d.display != display)
            return false;
        if (d.owner_uid == uid)
            return true;
        return std::any_of(d.shares.begin(), d.shares.end(), [&](const auto& share) {
            return share.first == uid && (share.second == "V" || share.second == "F");
        });
    });
}

void ShareStore::load() {
    std::ifstream in(m_path);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = words(line);
        // Six words are the owner plus the five fields parse_share needs.
        if (w.size() < 6)
            continue;
        std::string rest;
        for (size_t i = 1; i < w.size(); ++i)
            rest += w[i] + ' ';
        if (auto d = parse_share(w[0], rest))
            m_desktops.push_back(*d);
    }
}

// Written to a new file that replaces the old one, so a crash never leaves half a list.
void ShareStore::save() const {
    const std::string tmp = m_path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const Desktop& d : m_desktops)
            out << to_line(d) << '\n';
        // Buffered data may fail only when it is written out, so the flush comes before the check
        // that guards the rename.
        out.flush();
        if (!out)
            throw std::runtime_error("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), m_path.c_str()) != 0)
        throw std::runtime_error("cannot replace " + m_path);
}

} // namespace smservice
