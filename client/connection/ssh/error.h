#pragma once
// Errors of the SSH transport. The connect sequence tells three kinds apart, so they are
// separate types:
//   SshNetworkError  - the operating system or the network failed (refused, unreachable,
//                      name not resolvable); SshTimeoutError when nothing answered in time;
//   SshError         - the SSH protocol failed (handshake, authentication, host key,
//                      channel refused, connection closed); subclasses for the cases that
//                      callers handle on their own;
//   SftpError        - an SFTP request failed (the I/O errors of file transfer).
// Texts never contain a password or any other secret.
#include <stdexcept>
#include <string>

namespace orben {

class SshNetworkError : public std::runtime_error {
public:
    SshNetworkError(const std::string& what, int os_error = 0) : std::runtime_error(what), m_os_error(os_error) {}
    // errno of the failing call, 0 when there is none (name resolution, timeouts).
    [[nodiscard]] int os_error() const { return m_os_error; }

private:
    int m_os_error;
};

class SshTimeoutError : public SshNetworkError {
public:
    using SshNetworkError::SshNetworkError;
};

// The host did not answer the TCP connection at all within the connect timeout: nothing
// about the account can be concluded.
class SshUnreachableError : public SshTimeoutError {
public:
    SshUnreachableError(const std::string& host, int port)
        : SshTimeoutError("Connection to " + host + ":" + std::to_string(port) + " timed out"), m_host(host),
          m_port(port) {}
    [[nodiscard]] const std::string& host() const { return m_host; }
    [[nodiscard]] int port() const { return m_port; }

private:
    std::string m_host;
    int m_port;
};

class SshError : public std::runtime_error {
public:
    SshError(const std::string& what, int code = 0) : std::runtime_error(what), m_code(code) {}
    // A code of the failure (kTimeoutCode for an SFTP timeout), 0 when there is none.
    [[nodiscard]] int code() const { return m_code; }

private:
    int m_code;
};

// The server refused the username and password.
class SshAuthenticationError : public SshError {
public:
    using SshError::SshError;
};

// The host key is not the one on record, or the user declined an unknown host.
class SshHostKeyError : public SshError {
public:
    using SshError::SshError;
};

// The connection was closed (by close() or by the peer) before or during the call.
class SshClosedError : public SshError {
public:
    using SshError::SshError;
};

class SftpError : public SshError {
public:
    // fx_status: the server's SSH_FX_* status; 0 when the failure is not a status reply
    // (a timeout, a closed session).
    SftpError(const std::string& what, unsigned long fx_status, int code = 0)
        : SshError(what, code), m_fx_status(fx_status) {}
    [[nodiscard]] unsigned long fx_status() const { return m_fx_status; }
    // The server did not answer within the session's timeout (code kTimeoutCode).
    [[nodiscard]] bool is_timeout() const { return m_fx_status == 0 && code() == kTimeoutCode; }
    static constexpr int kTimeoutCode = -9;

private:
    unsigned long m_fx_status;
};

} // namespace orben
