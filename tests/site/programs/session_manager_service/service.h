#pragma once
// What the service does with one received message: find the sender's secret, check the
// MAC and the timestamp, answer the command, and write one log line.
#include "protocol.h"
#include "store.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <string>

namespace smservice {

enum class System { Pallix, Zorvin };

struct Settings {
    System system = System::Pallix;
    std::string shared_secret; // the one-byte secret of systems other than Pallix
    std::string state_dir;     // shares.txt and otp.log
    std::string log_path;
    long long timestamp_window = 300; // seconds either side of the service's clock
};

class Service {
public:
    explicit Service(Settings settings);

    // The secret that signs uid's messages: on Pallix the bytes of the user's
    // ~/.sessionManager, elsewhere the shared byte. Nothing when there is none.
    std::optional<std::string> secret_for(const std::string& uid) const;

    // The reply to a message whose MAC matched, or "FAILED MAC" when the timestamp is
    // outside the window; `verdict` gets a short word for the log.
    std::string answer(const Message& message, const std::string& secret, std::string& verdict);

    // One line in the log file; never a secret, a MAC or a password.
    void log(const std::string& peer, const std::string& uid, const std::string& command, const std::string& verdict,
             size_t reply_size);

private:
    std::string one_time_password(const Message& message, const std::string& secret, std::string& verdict);
    std::string share(const Message& message, std::string& verdict);

    Settings m_settings;
    ShareStore m_store;
    std::mutex m_log_mutex;
    std::ofstream m_log;
    std::mutex m_otp_mutex;
};

} // namespace smservice
