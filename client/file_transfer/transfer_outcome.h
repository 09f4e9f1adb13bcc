#pragma once
// The status line's last word on a piece of work: what a run of the transfer queue came to
// ("Downloaded 1 file, 1.0 GiB in 3.9 s", "Upload failed: REASON") and what a remote
// delete did ("Deleted newdir (remote)"). Counts go through tr() with %n, so that a
// translation can give every language its plural forms.
#include "client/counted_text.h"
#include "client/file_transfer/transfer_entry.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace orben {

// Sizes and times as the status line gives them: "12.4 MiB", "3.9 s", "2 min 05 s".
[[nodiscard]] QString short_size_text(std::uint64_t bytes);
[[nodiscard]] QString duration_text(qint64 ms);

// The entries finished in one run of the queue (from the moment it had work until it had
// none), in the order they finished, and how long the run took.
[[nodiscard]] QString transfer_outcome(const std::vector<TransferEntry>& finished, qint64 elapsed_ms);

// A delete (of remote entries, or of local ones): names of the selected entries it
// removed, the first failure (empty when none).
[[nodiscard]] QString delete_outcome(const QStringList& deleted, const QString& first_error, bool remote = true);

} // namespace orben
