// The shared threads of the protocol client.
#include "platform/velto/io_pool.h"

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/velto/io_service.h"
#include "platform/velto/thread_start.h"

namespace velto {
namespace client {

namespace {

typedef asio::executor_work_guard<asio::io_context::executor_type> WorkGuard;

thread_local bool t_ioThread = false;

// The running pool; guarded by g_mutex.
std::mutex g_mutex;
int g_leases = 0;
std::shared_ptr<IoService> g_service;
std::unique_ptr<WorkGuard> g_work;
std::vector<std::thread> g_threads;

// Runs the handlers until no work is left. A handler that throws loses its exception, never the
// thread.
void Serve(const std::shared_ptr<IoService>& service) {
    t_ioThread = true;
    for (;;) {
        try {
            service->io.run();
            return;
        } catch (...) {
        }
    }
}

}  // namespace

IoLease::IoLease() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_leases == 0) {
        std::shared_ptr<IoService> service = std::make_shared<IoService>();
        std::unique_ptr<WorkGuard> work(new WorkGuard(asio::make_work_guard(service->io)));
        std::vector<std::thread> threads;
        try {
            threads.reserve(kIoThreads);
            for (int i = 0; i < kIoThreads; ++i) {
                threads.push_back(StartThread([service] { Serve(service); }));
            }
        } catch (...) {
            // The threads that did start find no work and end.
            work.reset();
            for (std::thread& thread : threads) thread.join();
            throw;
        }
        g_service = std::move(service);
        g_work = std::move(work);
        g_threads = std::move(threads);
    }
    ++g_leases;
    service_ = g_service;
}

IoLease::~IoLease() {
    std::unique_ptr<WorkGuard> work;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (--g_leases != 0) return;
        work = std::move(g_work);
        threads = std::move(g_threads);
        g_service.reset();
    }
    work.reset();
    // A shared thread cannot wait for itself, nor for the other, which may be waiting for it.
    const bool detach = t_ioThread;
    for (std::thread& thread : threads) {
        if (detach) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

bool OnIoThread() { return t_ioThread; }

bool IoThreadsRunning() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_leases > 0;
}

void PostToIo(const std::shared_ptr<IoService>& service, std::function<void()> task) {
    asio::post(service->io, [task = std::move(task)] {
        try {
            task();
        } catch (...) {
        }
    });
}

struct IoTimer::Impl {
    explicit Impl(std::shared_ptr<IoService> s) : service(std::move(s)), timer(service->io) {}
    // Declared first: the I/O context outlives the timer.
    const std::shared_ptr<IoService> service;
    asio::steady_timer timer;
};

IoTimer::IoTimer(std::shared_ptr<IoService> service) : impl_(new Impl(std::move(service))) {}

IoTimer::~IoTimer() = default;

void IoTimer::wakeAt(std::chrono::steady_clock::time_point when, std::function<void()> wake) {
    impl_->timer.expires_at(when);
    impl_->timer.async_wait([wake = std::move(wake)](const asio::error_code& error) {
        if (error) return;
        try {
            wake();
        } catch (...) {
        }
    });
}

void IoTimer::cancel() { impl_->timer.cancel(); }

}  // namespace client
}  // namespace velto
