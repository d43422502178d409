// Calls that must not wait on a FIFO: the call runs on a thread, and if it is still inside after
// a few seconds (stuck opening or reading the FIFO), a writer opens and closes the FIFO so that it
// returns, and the call counts as blocked.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

inline bool returns_without_a_writer(const std::string& fifo, const std::function<void()>& call) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    runner.join();
    return returned;
}
