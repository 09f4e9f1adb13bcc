// A program with two deliberate data races of the kind the client could have, for checking
// that the ThreadSanitizer suppression list does not hide the client's own races:
//  - a task on Qt's thread pool and the main thread (inside the event loop) write one
//    plain integer;
//  - a plain std::thread and the main thread (inside the event loop) write another.
// Every stack passes through Qt's own libraries, as in the client. scripts/sanitize thread
// runs this with the project's suppressions and fails unless both races are reported.
#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>

#include <thread>

namespace {
int pool_counter = 0;
int thread_counter = 0;

void bump(int& counter) {
    for (int i = 0; i < 1000; ++i)
        counter = counter + 1;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QSemaphore pool_started;
    QSemaphore thread_started;
    std::thread plain;
    QTimer::singleShot(0, &app, [&] {
        QThreadPool::globalInstance()->start([&] {
            pool_started.release();
            bump(pool_counter);
        });
        plain = std::thread([&] {
            thread_started.release();
            bump(thread_counter);
        });
        pool_started.acquire();
        thread_started.acquire();
        bump(pool_counter);
        bump(thread_counter);
        QThreadPool::globalInstance()->waitForDone();
        plain.join();
        app.quit();
    });
    app.exec();
    return pool_counter > 0 && thread_counter > 0 ? 0 : 1;
}
