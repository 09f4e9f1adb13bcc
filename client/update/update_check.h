#pragma once
// Whether a newer client version has been published, and the notice that says so.
#include <QString>

#include <optional>

namespace orben {

struct UpdateCheckInputs {
    bool source_checkout = false; // a checkout never asks the update host
    QString program_version;
    QString version_url;   // the plain-HTTP /VERSION file
    QString support_url;   // the link in the notice
    int timeout_ms = 1000; // connecting and each wait for data
};

// The notice text (rich text with a link) when the published version is newer.
std::optional<QString> check_if_update_available(const UpdateCheckInputs& inputs);
// The same for the running program and the installation's update host.
std::optional<QString> check_if_update_available();

} // namespace orben
