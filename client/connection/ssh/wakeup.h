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

// What an open descriptor refers to, to tell later whether its number still names the
// same socket (a library may have closed it meanwhile and the number been reused).
struct DescriptorId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
};
[[nodiscard]] DescriptorId descriptor_id(int fd);
// Closes fd when it still refers to what id was taken of; otherwise leaves it alone.
void close_if_same(int fd, DescriptorId id);

// Non-blocking and close-on-exec; TCP_NODELAY when nodelay (small requests must not wait
// for the acknowledgement of the previous packet).
void prepare_socket(int fd, bool nodelay);

} // namespace orben::sshloop
