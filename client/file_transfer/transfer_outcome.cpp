/*
 * Turns the entries that ended in one run of the queue, or the result of a delete, into one
 * translated text for the status line. transfer_outcome() splits the run by direction,
 * direction_outcome() sums up each part and picks its wording from that direction's Verbs, and the
 * parts are joined with a semicolon. No state is kept between calls.
 */
#include "client/file_transfer/transfer_outcome.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>

namespace orben {

namespace {
constexpr const char* kContext = "TransferOutcome";

struct Verbs {
    const char* done;     // "Downloaded %n file(s)"
    const char* failed;   // "Download failed: %1"
    const char* canceled; // "Download canceled."
    const char* skipped;  // "Download skipped: %1"
};

// The tables hold source texts that the NOOP macros only mark for the translation tools.
// Translation happens on use, in translated() or counted(), so the static tables do not freeze a
// language.
const Verbs& verbs(Direction d) {
    static const Verbs upload{QT_TRANSLATE_N_NOOP("TransferOutcome", "Uploaded %n file(s)"),
                              QT_TRANSLATE_NOOP("TransferOutcome", "Upload failed: %1"),
                              QT_TRANSLATE_NOOP("TransferOutcome", "Upload canceled."),
                              QT_TRANSLATE_NOOP("TransferOutcome", "Upload skipped: %1")};
    static const Verbs download{QT_TRANSLATE_N_NOOP("TransferOutcome", "Downloaded %n file(s)"),
                                QT_TRANSLATE_NOOP("TransferOutcome", "Download failed: %1"),
                                QT_TRANSLATE_NOOP("TransferOutcome", "Download canceled."),
                                QT_TRANSLATE_NOOP("TransferOutcome", "Download skipped: %1")};
    return d == Direction::Upload ? upload : download;
}

// A text of the tables above, translated.
QString translated(const char* text) { return QCoreApplication::translate(kContext, text); }

// One direction's part of the outcome.
QString direction_outcome(Direction d, const std::vector<const TransferEntry*>& entries, qint64 elapsed_ms) {
    const Verbs& v = verbs(d);
    int files = 0;
    std::uint64_t bytes = 0;
    const TransferEntry* failed = nullptr;
    const TransferEntry* canceled = nullptr;
    QString skip_note;
    for (const TransferEntry* e : entries) {
        // Bytes of entries that stopped halfway count as well, while files counts only those that
        // arrived.
        files += e->files_done;
        bytes += e->done;
        // The first failure and the first cancellation are kept. Other entries can leave a note,
        // but it is read only when neither was found.
        if (e->state == EntryState::Failed && !failed)
            failed = e;
        else if (e->state == EntryState::Canceled && !canceled)
            canceled = e;
        else if (!e->result.isEmpty() && skip_note.isEmpty())
            skip_note = e->state == EntryState::Skipped
                            ? QCoreApplication::translate("TransferOutcome", "skipped %1").arg(e->result)
                            : e->result;
    }
    const QString moved = counted(kContext, v.done, files) + QStringLiteral(", ") + short_size_text(bytes);
    // A failure outranks a cancellation, and a cancellation outranks a skip. What was moved is
    // added only when at least one file arrived.
    if (failed) {
        const QString text = translated(v.failed).arg(failed->result);
        // Both values go into one arg() call, so a "%2" inside the failure text is not taken for a
        // placeholder.
        return files > 0 ? QCoreApplication::translate("TransferOutcome", "%1 (%2)").arg(text, moved) : text;
    }
    if (canceled)
        return files > 0 ? QCoreApplication::translate("TransferOutcome", "%1 %2 before that.")
                               .arg(translated(v.canceled), moved)
                         : translated(v.canceled);
    // Only a lone skipped entry gets this sentence; among several entries a skip becomes the note
    // at the end.
    if (files == 0 && entries.size() == 1 && entries.front()->state == EntryState::Skipped)
        return translated(v.skipped).arg(entries.front()->result);
    const QString text =
        QCoreApplication::translate("TransferOutcome", "%1 in %2").arg(moved, duration_text(elapsed_ms));
    return skip_note.isEmpty() ? text : text + QStringLiteral("; ") + skip_note;
}
} // namespace

QString short_size_text(std::uint64_t bytes) { return QLocale().formattedDataSize(qint64(bytes), 1); }

QString duration_text(qint64 ms) {
    if (ms < 60'000)
        return QCoreApplication::translate("TransferOutcome", "%1 s")
            .arg(QLocale().toString(double(ms) / 1000.0, 'f', 1));
    // Rounding comes before the split, so the seconds stay below 60: 125,400 ms gives "2 min 05 s"
    // and 119,700 ms gives "2 min 00 s".
    const qint64 s = (ms + 500) / 1000;
    return QCoreApplication::translate("TransferOutcome", "%1 min %2 s")
        .arg(s / 60)
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Uploads come first, whatever finished first, and a time named in either part is that of the
// whole run. An empty list gives an empty text.
QString transfer_outcome(const std::vector<TransferEntry>& finished, qint64 elapsed_ms) {
    QStringList parts;
    for (const Direction d : {Direction::Upload, Direction::Download}) {
        std::vector<const TransferEntry*> of_d;
        for (const TransferEntry& e : finished)
            if (e.direction == d)
                of_d.push_back(&e);
        if (!of_d.empty())
            parts << direction_outcome(d, of_d, elapsed_ms);
    }
    return parts.join(QStringLiteral("; "));
}

QString delete_outcome(const QStringList& deleted, const QString& first_error, bool remote) {
    // A failure replaces the whole report, even when deleted is not empty.
    if (!first_error.isEmpty())
        return QCoreApplication::translate("TransferOutcome", "Delete failed: %1").arg(first_error);
    if (deleted.size() == 1)
        return (remote ? QCoreApplication::translate("TransferOutcome", "Deleted %1 (remote)")
                       : QCoreApplication::translate("TransferOutcome", "Deleted %1 (local)"))
            .arg(deleted.front());
    return remote ? counted(kContext, QT_TRANSLATE_N_NOOP("TransferOutcome", "Deleted %n item(s) (remote)"),
                            int(deleted.size()))
                  : counted(kContext, QT_TRANSLATE_N_NOOP("TransferOutcome", "Deleted %n item(s) (local)"),
                            int(deleted.size()));
}

} // namespace orben
