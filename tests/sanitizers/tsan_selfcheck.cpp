// A program with one deliberate data race of the kind the client could have, for checking
// that the ThreadSanitizer settings and suppression list do not hide the client's own races:
//   tsan_selfcheck pool    a task on Qt's thread pool and the main thread (inside the event
//                          loop) write one plain integer;
//   tsan_selfcheck thread  a plain std::thread and the main thread (inside the event loop)
//                          do the same.
// Every stack passes through Qt's own libraries, as in the client. The ThreadSanitizer build
// runs both as tests that pass only when ThreadSanitizer reports the race.
#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>

#include <cstring>
#include <thread>

namespace {
int counter = 0;

void bump() {
    for (int i = 0; i < 1000; ++i)
        counter = counter + 1;
}

void race_with_pool() {
    QSemaphore started;
    QThreadPool::globalInstance()->start([&] {
        started.release();
        bump();
    });
    started.acquire();
    bump();
    QThreadPool::globalInstance()->waitForDone();
}

void race_with_thread() {
    QSemaphore started;
    std::thread plain([&] {
        started.release();
        bump();
    });
    started.acquire();
    bump();
    plain.join();
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool pool = argc > 1 && std::strcmp(argv[1], "pool") == 0;
    QTimer::singleShot(0, &app, [&] {
        if (pool)
            race_with_pool();
        else
            race_with_thread();
        app.quit();
    });
    app.exec();
    return counter > 0 ? 0 : 1;
}
