#pragma once
// The bytes a channel received and its reader has not taken yet (internal to the transport).
//
// A single QByteArray used as a queue (append at the end, remove from the front) slides its
// data through its block: the front moves on as the reader takes, the end as data arrives,
// and the block grows once it is two thirds full. Under a reader that falls behind, the
// block of a bulk channel grew to 16 MiB and every page of it became resident, though it
// held a few MiB at a time. Here the bytes are kept in pieces of about one SSH packet each,
// so what is resident follows what is held, and a piece taken goes back to the allocator,
// which hands it to the next one of the same size.
#include <QByteArray>

#include <deque>

namespace orben::sshloop {

class ByteQueue {
public:
    void append(const char* data, qsizetype size);
    // Puts bytes before everything held (a note at the front of standard error).
    void prepend(const QByteArray& bytes);
    // Copies up to size bytes from the front to dest and removes them; returns how many.
    qsizetype take(char* dest, qsizetype size);
    // Removes up to size bytes from the front.
    void drop(qsizetype size);
    // The position of the first byte equal to c, or -1.
    [[nodiscard]] qsizetype index_of(char c) const;
    [[nodiscard]] qsizetype size() const { return m_size; }
    [[nodiscard]] bool isEmpty() const { return m_size == 0; }

private:
    // Bytes that arrive in small writes join the last piece up to this size.
    static constexpr qsizetype kJoinBelow = 16 * 1024;
    std::deque<QByteArray> m_pieces;
    qsizetype m_front_offset = 0; // bytes of the first piece already taken
    qsizetype m_size = 0;
};

} // namespace orben::sshloop
