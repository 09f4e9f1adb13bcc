#pragma once
// Private parts of SftpClient shared by its source files.
#include "client/connection/sftp/sftp_client.h"
#include "client/connection/sftp/sftp_errors.h"

namespace orben {

// One request waiting for its reply.
struct SftpClient::Pending {
    std::condition_variable cv;
    std::optional<sftp::Reply> reply;
    bool abandoned = false;    // the caller gave up; a late HANDLE reply is closed
    bool opens_handle = false; // OPEN or OPENDIR
    bool consumed = false;     // the waiter took the reply
};

// What a call does, for its error texts, and its cancel mark.
struct SftpClient::Op {
    QString what;
    QString path;
    const SftpCancel* cancel = nullptr;

    [[nodiscard]] QString prefix() const { return path.isEmpty() ? what : what + QLatin1Char(' ') + path; }
    // The status in the client's words, and the server's own text where it says more
    // (a plain FAILURE says nothing by itself).
    [[noreturn]] void fail_status(std::uint32_t status, const std::string& message = {}) const {
        QString text = sftp_status_text(status);
        const QString server = QString::fromUtf8(message).trimmed();
        if (!server.isEmpty() && server.compare(text, Qt::CaseInsensitive) != 0)
            text += QStringLiteral(" (the server says: %1)").arg(server);
        throw SftpError((prefix() + QStringLiteral(": ") + text).toStdString(), status);
    }
    [[noreturn]] void fail_timeout() const {
        throw SftpError((prefix() + QStringLiteral(": no answer from the server in time")).toStdString(), 0,
                        SftpError::kTimeoutCode);
    }
    [[noreturn]] void fail_cancelled() const {
        throw SftpCancelledError((prefix() + QStringLiteral(": cancelled")).toStdString());
    }
    [[noreturn]] void fail_malformed(const char* detail) const {
        throw SftpError((prefix() + QStringLiteral(": malformed reply from the server (%1)").arg(QLatin1String(detail)))
                            .toStdString(),
                        0);
    }
    // The code of a STATUS reply; throws for any other reply.
    [[nodiscard]] std::uint32_t status_of(const sftp::Reply& r) const {
        if (r.type != sftp::FXP_STATUS)
            fail_malformed("expected a status");
        try {
            return sftp::parse_status(r.body()).code;
        } catch (const sftp::SftpProtocolError& e) {
            fail_malformed(e.what());
        }
    }
    // The error for a reply that is not what the request wanted: a failure status as
    // itself, anything else as malformed.
    [[noreturn]] void fail_reply(const sftp::Reply& r) const {
        const std::uint32_t code = status_of(r);
        if (code == sftp::FX_OK)
            fail_malformed("a success status where data was due");
        std::string message;
        try {
            message = sftp::parse_status(r.body()).message;
        } catch (const sftp::SftpProtocolError&) {
        }
        fail_status(code, message);
    }
    // parse(body) of a reply of the wanted type; a failure status, another reply or a
    // body that does not parse throws.
    template <typename Parse>
    auto expect(const sftp::Reply& r, std::uint8_t type, Parse parse) const {
        if (r.type != type)
            fail_reply(r);
        try {
            return parse(r.body());
        } catch (const sftp::SftpProtocolError& e) {
            fail_malformed(e.what());
        }
    }
    [[noreturn]] void fail_local(const QString& text) const { throw SftpError(text.toStdString(), 0); }
};

// A sent request: owns its place in the pending table and the bytes it reserved of the
// in-flight budget; destroying it unconsumed abandons the request.
class SftpClient::Ticket {
public:
    Ticket(SftpClient* client, std::uint32_t id, std::shared_ptr<Pending> pending, std::size_t reserved, bool write)
        : m_client(client), m_id(id), m_pending(std::move(pending)), m_reserved(reserved), m_write(write) {}
    Ticket(Ticket&& o) noexcept
        : m_client(std::exchange(o.m_client, nullptr)), m_id(o.m_id), m_pending(std::move(o.m_pending)),
          m_reserved(o.m_reserved), m_write(o.m_write) {}
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    ~Ticket() {
        if (m_client)
            m_client->forget(*this);
    }
    [[nodiscard]] std::uint32_t id() const { return m_id; }
    [[nodiscard]] Pending& pending() const { return *m_pending; }
    [[nodiscard]] std::size_t reserved() const { return m_reserved; }
    [[nodiscard]] bool reserved_write() const { return m_write; }

private:
    SftpClient* m_client;
    std::uint32_t m_id;
    std::shared_ptr<Pending> m_pending;
    std::size_t m_reserved;
    bool m_write; // the reserved bytes are write data
};

// A read or write of a transfer in flight.
struct SftpClient::Slot {
    Ticket ticket;
    std::uint64_t offset;
    std::size_t length;
};

} // namespace orben
