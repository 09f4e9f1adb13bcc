#pragma once
// Names that come from the server end up in local paths during a download. A crafted
// listing could name an entry "..", "../x" or "a/b"; such a name must never be joined to a
// local directory, or a download could write outside its destination.
#include "client/platform/find_exe.h" // Platform

#include <QString>

#include <optional>

namespace orben {

// True for a name that platform's file system takes as one plain component: see
// unusable_name_reason() in local_names.h for the rules and the reasons of a refusal. On
// Linux and macOS a backslash is an ordinary character of a name; on Windows it separates.
[[nodiscard]] bool is_safe_entry_name(const QString& name, Platform platform = current_platform());

// dir joined with name, or nullopt when name is not a safe single component or the joined
// path would not lie inside dir.
[[nodiscard]] std::optional<QString> safe_local_child(const QString& dir, const QString& name,
                                                      Platform platform = current_platform());

// Where a download puts a remote entry: local_dir (the chosen folder or a folder the download
// made below it) joined with the entry's name, provided the name is usable on platform and
// the joined path lies inside chosen_folder (an absolute path). Otherwise path is empty and
// refusal says why, in words for the transfer queue.
struct LocalTarget {
    std::optional<QString> path;
    QString refusal;
};
[[nodiscard]] LocalTarget download_target(const QString& chosen_folder, const QString& local_dir, const QString& name,
                                          Platform platform = current_platform());

// The name under which a transfer writes name's content until every byte has arrived:
// beside the destination, hidden, and recognisable as this client's own partial file
// (".NAME.orben-part"; for a name too long for that, ".orben-part-" and a hash of the name,
// so that it still fits the 255 bytes of a file name). The names below are made alike.
[[nodiscard]] QString partial_name(const QString& name);
// Where an upload over several sessions at once writes until it is complete: its chunks
// arrive out of order, so only when it could be cut to a clean prefix does it become the
// partial file above (which Resume trusts by its size).
[[nodiscard]] QString segments_name(const QString& name);
// Beside the partial file: the record of its source (see resume_check.h).
[[nodiscard]] QString record_name(const QString& name);

// The last component of a '/'-separated remote path ("a/b/" -> "b"; "/" -> "").
[[nodiscard]] QString remote_basename(const QString& path);

// Remote dir joined with name by '/' (no doubled separator after "/").
[[nodiscard]] QString remote_join(const QString& dir, const QString& name);

// The parent of an absolute remote path ("/a/b" -> "/a", "/a" -> "/", "/" -> "/").
[[nodiscard]] QString remote_parent(const QString& path);

// Walks stop this many directory levels below a selected entry; deeper trees (only link
// loops make them in practice) are skipped with an error status.
inline constexpr int MAX_WALK_DEPTH = 64;

} // namespace orben
