#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace rfenzo
{
/** A shared pointer to an immutable snapshot that writers replace and any thread copies.

    Stands in for std::atomic<std::shared_ptr<T>>: the standard library of this toolchain (GCC 12)
    releases that type's internal lock with relaxed ordering after a load, so a load and a later
    store race by the language's memory model, and ThreadSanitizer says so. Here a mutex is held
    only while the pointer is copied or swapped; the snapshot a store replaces is released after
    the mutex. Not for the audio thread, which takes no lock.

    Threading: load and store from any thread except the audio thread.
*/
template <typename T>
class FenzoSharedSnapshot
{
public:
    explicit FenzoSharedSnapshot (std::shared_ptr<T> initial = {}) : pointer (std::move (initial)) {}

    std::shared_ptr<T> load() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return pointer;
    }

    void store (std::shared_ptr<T> newPointer)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            std::swap (pointer, newPointer);
        }

        newPointer.reset();
    }

private:
    mutable std::mutex mutex;
    std::shared_ptr<T> pointer;
};
} // namespace rfenzo
