#pragma once
// The shared desktops the service knows, kept in <state>/shares.txt so that they survive a
// restart of the service. A SHARE replaces a desktop's whole share list; one without pairs
// withdraws the desktop.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace smservice {

struct Desktop {
    std::string owner_uid;
    std::string display;
    std::string geometry;
    std::string created;
    std::string host;
    long port = 0;
    std::vector<std::pair<std::string, std::string>> shares; // (uid, letter)
};

// Reads SHARE parameters: display geometry created host port, then "uid letter" pairs;
// blanks of any number separate the fields, an incomplete last pair is ignored.
std::optional<Desktop> parse_share(const std::string& owner_uid, const std::string& parameters);

class ShareStore {
public:
    explicit ShareStore(std::string path);

    std::vector<Desktop> desktops() const;
    // Replaces the owner's desktop of that display (or removes it when it has no shares).
    void apply(const Desktop& desktop);
    // Whether uid may have a one-time password for display: it owns a desktop of that
    // display, or one of that display is shared with it.
    bool may_view(const std::string& uid, const std::string& display) const;

private:
    void load();
    void save() const;

    std::string m_path;
    mutable std::mutex m_mutex;
    std::vector<Desktop> m_desktops;
};

} // namespace smservice
