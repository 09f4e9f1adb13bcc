/*
 * Holds bytes in a deque of non-empty pieces: append() fills the back, take() copies from the
 * front and leaves the removal to drop(). m_front_offset belongs to the first piece alone and
 * stays below its size, so the front piece has an unread byte whenever the queue holds any.
 */
#include "client/connection/ssh/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace orben::sshloop {

void ByteQueue::append(const char* data, qsizetype size) {
    if (size <= 0)
        return;
    if (!m_pieces.empty() && m_pieces.back().size() + size <= kJoinBelow)
        m_pieces.back().append(data, size);
    else
        m_pieces.emplace_back(data, size);
    m_size += size;
}

void ByteQueue::prepend(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    if (m_front_offset > 0) {
        // The offset would otherwise apply to the new first piece, hiding its start and bringing
        // back bytes already taken.
        m_pieces.front().remove(0, m_front_offset);
        m_front_offset = 0;
    }
    m_pieces.push_front(bytes);
    m_size += bytes.size();
}

qsizetype ByteQueue::take(char* dest, qsizetype size) {
    qsizetype done = 0;
    while (done < size && !m_pieces.empty()) {
        const QByteArray& piece = m_pieces.front();
        const qsizetype n = std::min(size - done, piece.size() - m_front_offset);
        std::memcpy(dest + done, piece.constData() + m_front_offset, std::size_t(n));
        done += n;
        // This may free the piece referred to above, so n is worked out before it.
        drop(n);
    }
    return done;
}

void ByteQueue::drop(qsizetype size) {
    size = std::min(size, m_size);
    m_size -= size;
    while (size > 0) {
        const qsizetype left = m_pieces.front().size() - m_front_offset;
        if (size < left) {
            m_front_offset += size;
            return;
        }
        size -= left;
        m_pieces.pop_front();
        m_front_offset = 0;
    }
}

qsizetype ByteQueue::index_of(char c) const {
    qsizetype before = 0, offset = m_front_offset;
    for (const QByteArray& piece : m_pieces) {
        const qsizetype at = piece.indexOf(c, offset);
        if (at >= 0)
            return before + at - offset;
        // With "abc" at offset 1 followed by "d\n", a search for the line feed passes 2 bytes,
        // finds it at 1 and returns 3.
        before += piece.size() - offset;
        offset = 0;
    }
    return -1;
}

} // namespace orben::sshloop
