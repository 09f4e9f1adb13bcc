#pragma once
// The transport's platform calls: the loop's wake-up descriptor and the socket options of
// the session and tunnel sockets. One implementation per platform (wakeup_<platform>.cpp).

namespace orben::sshloop {

// A descriptor that poll() sees readable after signal(), until drain(). Any thread may
// signal; only the loop drains.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    [[nodiscard]] int fd() const { return m_read_fd; }
    void signal();
    void drain();

private:
    int m_read_fd = -1;
    int m_write_fd = -1;
};

// Non-blocking and close-on-exec; TCP_NODELAY when nodelay (small requests must not wait
// for the acknowledgement of the previous packet).
void prepare_socket(int fd, bool nodelay);

} // namespace orben::sshloop
